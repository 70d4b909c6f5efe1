#include "db/connection.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/ascii.h"
#include "db/registry.h"
#include "db/sqlite_internal.h"

namespace zentrova::db {
namespace {

// Statements kept per connection; beyond this a statement is finalized after use.
constexpr std::size_t kStatementCacheSize = 48;

std::int64_t steady_now_ns() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// The busy handler of every connection (SQLite calls it with the number of calls so far in this wait;
// answering 0 ends the wait with SQLITE_BUSY). Waits as SQLite's own timeout does, in steps of 1, 2,
// 5, 10, 15, 20, 25, 25, 25, 50, 50 and then 100 ms up to the busy timeout; a read of a file known to
// be held by another program gives up at once, and a read that gives up marks the file held.
// `waits` counts the connection's sleeps.
int wait_while_busy(BusyState& file, BusyWait wait, int timeout_ms, std::uint64_t& waits, int count) {
  static constexpr std::array<int, 12> kDelays = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr std::array<int, 12> kTotals = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  const bool read = wait == BusyWait::kBriefWhileHeld;
  const std::int64_t now = steady_now_ns();
  if (read) {
    const std::int64_t held_at = file.held_at_ns.load(std::memory_order_relaxed);
    if (held_at != 0 && now - held_at < std::chrono::nanoseconds(kHeldFileSpan).count()) {
      file.held_at_ns.store(now, std::memory_order_relaxed);
      file.fast_failures.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
  }
  const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(count), kDelays.size() - 1);
  const std::int64_t prior = kTotals[step] +
                             static_cast<std::int64_t>(kDelays.back()) * (count - static_cast<std::int64_t>(step));
  const std::int64_t delay = std::min<std::int64_t>(kDelays[step], timeout_ms - prior);
  if (delay <= 0) {
    if (read) file.held_at_ns.store(now, std::memory_order_relaxed);
    return 0;
  }
  ++waits;
  file.waits.fetch_add(1, std::memory_order_relaxed);
  sqlite3_sleep(static_cast<int>(delay));
  return 1;
}

// The URI of an immutable read-only open of a path: every byte but the unreserved ones and "/"
// percent-encoded, so no part of the path reads as a query or a fragment.
std::string immutable_uri(const std::filesystem::path& path) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char ch : path.string()) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '.' || ch == '_' || ch == '~' || ch == '/';
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0x0f];
    }
  }
  return out + "?immutable=1";
}

}  // namespace

Connection::Impl::~Impl() {
  for (auto& [sql, slot] : cache) sqlite3_finalize(slot.stmt);
  cache.clear();
  if (db != nullptr) {
    // Closing a WAL connection probes for an exclusive lock on the file (the last one to close
    // checkpoints): done under the file's write lock, the probe never meets a writer of this process.
    std::unique_lock<std::recursive_mutex> lock;
    if (write_mutex) lock = std::unique_lock(*write_mutex);
    sqlite3_close_v2(db);
  }
  if (registered) unregister_connection(key);
}

Connection::Connection() = default;
Connection::Connection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

void Connection::close() noexcept { m_impl.reset(); }

namespace {
// Process-wide library settings, made once before the first connection (the library refuses them,
// harmlessly, once it is up). Allocation statistics are off: nothing here reads them, and keeping
// them takes one global mutex per allocation, which serialised connections reading on several
// threads at once (the parallel metrics pass ran at a third of its speed).
void configure_library_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}
}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  configure_library_once();
  auto impl = std::make_unique<Impl>();
  std::error_code ec;
  impl->path = std::filesystem::absolute(path, ec);
  if (ec) impl->path = path;
  impl->key = database_path_key(impl->path);
  impl->write_mutex = write_mutex_for_key(impl->key);
  impl->change_generation = change_generation_for_key(impl->key);
  impl->busy_state = busy_state_for_key(impl->key);
  register_connection(impl->key);
  impl->registered = true;

  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = impl->path.string();
  switch (mode) {
    case OpenMode::kReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::kReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::kReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::kImmutable:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = immutable_uri(impl->path);
      break;
  }
  // Otherwise never SQLITE_OPEN_URI; the path is absolute, so even a build that reads URIs by
  // default sees a plain file name.
  int rc = sqlite3_open_v2(name.c_str(), &impl->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_of(impl->db, rc);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(impl->db, 1);
  // Every commit that changed rows advances the file's change generation. Impl is heap-held, so
  // the pointer stays valid across moves of the Connection and until the handle is closed.
  sqlite3_commit_hook(
      impl->db,
      [](void* state) {
        auto* self = static_cast<Impl*>(state);
        const std::int64_t total = sqlite3_total_changes64(self->db);
        if (total != self->changes_at_last_commit) {
          self->changes_at_last_commit = total;
          self->change_generation->fetch_add(1);
        }
        return 0;  // let the commit go on
      },
      impl.get());
  return Connection(std::move(impl));
}

Status Connection::exec(std::string_view sql) {
  if (!m_impl) return fail(closed_connection());
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(m_impl->db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error error = err != nullptr && (rc & 0xff) != SQLITE_READONLY ? sqlite_error(rc, err) : error_of(m_impl->db, rc);
    sqlite3_free(err);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!m_impl) return fail(closed_connection());
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_impl->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(m_impl->db, rc));
  }
  if (stmt == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "empty statement"));
  return Statement(stmt, m_impl->db, nullptr, &m_impl->busy_state->held_at_ns);
}

Result<Statement> Connection::cached(std::string_view sql) {
  if (!m_impl) return fail(closed_connection());
  auto it = m_impl->cache.find(sql);
  if (it != m_impl->cache.end()) {
    if (!it->second.in_use) {
      it->second.in_use = true;
      return Statement(it->second.stmt, m_impl->db, &it->second, &m_impl->busy_state->held_at_ns);
    }
    return prepare(sql);
  }
  if (m_impl->cache.size() >= kStatementCacheSize) return prepare(sql);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(m_impl->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(m_impl->db, rc));
  }
  if (stmt == nullptr) return fail(Error(ErrorKind::kMisuse, 0, "empty statement"));
  auto [pos, inserted] = m_impl->cache.emplace(std::string(sql), Statement::CacheSlot{stmt, true});
  return Statement(stmt, m_impl->db, &pos->second, &m_impl->busy_state->held_at_ns);
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (!m_impl) return fail(closed_connection());
  auto handler = [](void* state, int count) {
    auto& self = *static_cast<Impl*>(state);
    return wait_while_busy(*self.busy_state, self.busy_wait, self.busy_timeout, self.busy_waits, count);
  };
  int rc = milliseconds > 0 ? sqlite3_busy_handler(m_impl->db, handler, m_impl.get())
                            : sqlite3_busy_handler(m_impl->db, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error_of(m_impl->db, rc));
  m_impl->busy_timeout = std::max(milliseconds, 0);
  return {};
}

int Connection::busy_timeout() const { return m_impl ? m_impl->busy_timeout : 0; }
void Connection::set_busy_wait(BusyWait wait) {
  if (m_impl) m_impl->busy_wait = wait;
}
std::uint64_t Connection::busy_waits() const { return m_impl ? m_impl->busy_waits : 0; }
int Connection::set_length_limit(int bytes) { return m_impl ? sqlite3_limit(m_impl->db, SQLITE_LIMIT_LENGTH, bytes) : -1; }
std::int64_t Connection::changes() const { return m_impl ? sqlite3_changes64(m_impl->db) : 0; }
std::int64_t Connection::last_insert_rowid() const { return m_impl ? sqlite3_last_insert_rowid(m_impl->db) : 0; }
bool Connection::in_transaction() const { return m_impl && sqlite3_get_autocommit(m_impl->db) == 0; }
bool Connection::read_only() const { return m_impl && sqlite3_db_readonly(m_impl->db, "main") == 1; }

void Connection::set_checkpoint_on_close(bool on) {
  if (!m_impl) return;
  sqlite3_db_config(m_impl->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

Status Connection::set_defensive() {
  if (!m_impl) return fail(closed_connection());
  int on = 0;
  int rc = sqlite3_db_config(m_impl->db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  if (rc != SQLITE_OK || on != 1) return fail(error_of(m_impl->db, rc == SQLITE_OK ? SQLITE_ERROR : rc));
  rc = sqlite3_db_config(m_impl->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on);
  if (rc != SQLITE_OK || on != 0) return fail(error_of(m_impl->db, rc == SQLITE_OK ? SQLITE_ERROR : rc));
  return {};
}

Result<bool> Connection::sync(SyncTarget target) {
  if (!m_impl) return fail(closed_connection());
  sqlite3_file* file = nullptr;
  int op = target == SyncTarget::kDatabase ? SQLITE_FCNTL_FILE_POINTER : SQLITE_FCNTL_JOURNAL_POINTER;
  int rc = sqlite3_file_control(m_impl->db, "main", op, &file);
  if (rc != SQLITE_OK) return fail(error_of(m_impl->db, rc));
  if (file == nullptr || file->pMethods == nullptr) return false;
  rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
  if (rc != SQLITE_OK) return fail(sqlite_error(rc, sqlite3_errstr(rc)));
  return true;
}

std::string Connection::error_message() const { return m_impl ? sqlite3_errmsg(m_impl->db) : closed_connection().text(); }

const std::filesystem::path& Connection::path() const {
  static const std::filesystem::path kNone;
  return m_impl ? m_impl->path : kNone;
}

std::recursive_mutex& Connection::write_mutex() const {
  // A closed connection writes nothing; its lock guards nothing either.
  static std::recursive_mutex unused;
  return m_impl ? *m_impl->write_mutex : unused;
}

Result<std::string> query_text(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("query returned no rows");
  return stmt->column_text(0);
}

bool has_integer_affinity(std::string_view declared_type) {
  return ascii_upper(declared_type).find("INT") != std::string::npos;
}

}  // namespace zentrova::db
