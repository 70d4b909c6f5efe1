/*
 * Turns calls on a SQLite handle into results that carry a value or an error text, and ties each
 * SQLite resource to the lifetime of an object. Opening a connection looks up the write lock and
 * change counter for its path key; SQL then runs directly or through prepared statements that are
 * bound, stepped, read and handed back. Statements used often stay in the connection's cache, and
 * a statement object borrows one through its slot. Immediate transactions and savepoints take the
 * write lock before their first SQL and drop it after their last. They point at the connection
 * object itself, so it must neither move nor close while one is active.
 */
#include "db/sqlite_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <unordered_map>

#include "base/ascii.h"
#include "db/registry.h"

namespace zentrova::db {
namespace {

// Statements kept per connection; beyond this a statement is finalized after use.
constexpr std::size_t kStatementCacheSize = 48;

// The connection's own message is the more specific one, but it is used only while the connection
// records an error. With no handle, or none recorded, the generic text for `rc` stands in.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr && *msg != '\0') return msg;
  }
  return sqlite3_errstr(rc);
}

const char* kind_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Together with std::equal_to<> this lets the cache be searched with a string_view, so a hit
// builds no temporary std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Lives inside a node of the cache map, whose address survives rehashing, so a borrowing Statement
// can keep a plain pointer to it.
struct Statement::CacheSlot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct Connection::Impl {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  std::string key;
  std::shared_ptr<std::recursive_mutex> write_mutex;
  // The commit hook holds only the raw pointer. This member keeps the counter alive until the
  // destructor body has closed the handle, since members are destroyed after the body.
  std::shared_ptr<std::atomic<std::uint64_t>> change_generation;
  std::unordered_map<std::string, Statement::CacheSlot, StringHash, std::equal_to<>> cache;
  int busy_timeout = 0;
  int savepoint_depth = 0;  // savepoints of this connection now open (they nest strictly)
  bool registered = false;

  // The order matters: statements are finalized first because sqlite3_close_v2 defers the real
  // close while any remain, and the path is unregistered only after the close, once the inner
  // block has dropped the lock. A failed open also ends here, with whatever handle SQLite left.
  ~Impl() {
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
};

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : m_stmt(other.m_stmt), m_db(other.m_db), m_slot(other.m_slot) {
  // Emptying the source makes its destructor's release() return at once, so the statement is
  // handed back only once.
  other.m_stmt = nullptr;
  other.m_db = nullptr;
  other.m_slot = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Gives back the statement held so far; otherwise its slot would stay marked in use, or an
    // uncached statement would leak.
    release();
    m_stmt = other.m_stmt;
    m_db = other.m_db;
    m_slot = other.m_slot;
    other.m_stmt = nullptr;
    other.m_db = nullptr;
    other.m_slot = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (m_stmt == nullptr) return;
  if (m_slot != nullptr) {
    // The reset ends a run stopped halfway, and with it the read it may hold open. It keeps
    // bindings, so they are cleared separately: the next borrower finds unbound parameters NULL,
    // not the last caller's values.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_slot->in_use = false;
  } else {
    sqlite3_finalize(m_stmt);
  }
  m_stmt = nullptr;
  m_slot = nullptr;
}

std::string Statement::error_text(int rc) const { return message_of(m_db, rc); }

// As with the other overloads, SQLite refuses an index outside the statement's parameters, and
// also a statement that was stepped and not reset since.
Status Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) return fail(error_text(rc));
  return {};
}

Status Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(m_stmt, index, value);
  if (rc != SQLITE_OK) return fail(error_text(rc));
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  // An empty view may carry no pointer at all, which SQLite would store as NULL instead of "".
  const char* data = value.data() != nullptr ? value.data() : "";
  // The explicit length means the view needs no terminator and embedded NUL characters are kept.
  int rc = sqlite3_bind_text64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error_text(rc));
  return {};
}

Status Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) return fail(error_text(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The text is taken before the reset so that it describes this step. The reset then leaves the
  // statement ready to bind and run again; after a normal end the caller must call reset() first.
  std::string text = error_text(rc);
  sqlite3_reset(m_stmt);
  return fail(std::move(text));
}

// A plain INSERT ends on the first step, while a statement yielding three rows takes four. The
// statement is not reset at the end; for a cached one, release() does that.
Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

// The result code is dropped because it only repeats a failure that step() has already reported.
void Statement::reset() { sqlite3_reset(m_stmt); }

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kReal;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

// This read and the next convert instead of failing: a NULL gives 0 and the text '12' gives 12.
// Use the read_ methods where the stored kind matters.
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string Statement::column_text(int column) const {
  const unsigned char* p = sqlite3_column_text(m_stmt, column);
  if (p == nullptr) return {};
  // The byte count is asked for after sqlite3_column_text, since that call may convert the value
  // and change its length. Passing the count keeps embedded NUL characters.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(m_stmt, column);
  return name != nullptr ? name : "";
}

// A text in column 2 named "qty" gives "invalid column type Text at index: 2, name: qty". It must
// run before any converting read, after which SQLite no longer defines the column's type.
std::string Statement::type_error(int column) const {
  return fmt::format("invalid column type {} at index: {}, name: {}", kind_name(sqlite3_column_type(m_stmt, column)),
                     column, column_name(column));
}

Result<std::int64_t> Statement::read_integer(int column) const {
  if (sqlite3_column_type(m_stmt, column) != SQLITE_INTEGER) return fail(type_error(column));
  return column_int64(column);
}

Result<double> Statement::read_real(int column) const {
  int type = sqlite3_column_type(m_stmt, column);
  // An integer passes because SQLite converts it, so a stored 3 reads as 3.0; text is refused even
  // when it looks like a number.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(column));
  return column_double(column);
}

Result<std::string> Statement::read_text(int column) const {
  // Checked first because column_text would otherwise turn a number into text without complaint.
  if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT) return fail(type_error(column));
  return column_text(column);
}

Result<std::optional<std::int64_t>> Statement::read_optional_integer(int column) const {
  // NULL is answered here because the strict read below would reject it as kind "Null"; any other
  // mismatch still fails there.
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = read_integer(column);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<double>> Statement::read_optional_real(int column) const {
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<double>();
  auto v = read_real(column);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::optional<std::string>();
  auto v = read_text(column);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection() = default;
Connection::Connection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// Destroying the Impl does the closing. Afterwards m_impl is null, and the methods that reach
// through it must not be called until another connection is moved in.
void Connection::close() noexcept { m_impl.reset(); }

namespace {
// Process-wide library settings, made once before the first connection (the library refuses them,
// harmlessly, once it is up). Allocation statistics are off: nothing here reads them, and keeping
// them takes one global mutex per allocation, which serialised connections reading on several
// threads at once (the parallel metrics pass ran at a third of its speed).
void configure_library_once() {
  // A function-local static is initialized once even when several threads arrive together; the
  // later ones wait until the setting is made.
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
  // On failure the error_code overload answers an empty path, so the path as given is put back.
  if (ec) impl->path = path;
  impl->key = portfolio_path_key(impl->path);
  impl->write_mutex = write_mutex_for_key(impl->key);
  impl->change_generation = change_generation_for_key(impl->key);
  // Done before the file is opened, so the count already covers the handle when it exists. From
  // here on an early return undoes it through the Impl destructor.
  register_connection(impl->key);
  impl->registered = true;

  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::kReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::kReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::kReadOnly: flags |= SQLITE_OPEN_READONLY; break;
  }
  // Never SQLITE_OPEN_URI; the path is absolute, so even a build that reads URIs by default sees a
  // plain file name.
  int rc = sqlite3_open_v2(impl->path.c_str(), &impl->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails; the message is read from it before
    // the return destroys `impl` and closes it.
    std::string text = message_of(impl->db, rc);
    return fail(std::move(text));
  }
  // Result codes now carry detail above the low byte, so code comparing them with a primary code
  // must mask them, as Backup::step does.
  sqlite3_extended_result_codes(impl->db, 1);
  // The hook runs while a write transaction is committing, so a changed counter tells that a
  // commit was attempted, not that it succeeded.
  sqlite3_commit_hook(
      impl->db,
      [](void* generation) {
        static_cast<std::atomic<std::uint64_t>*>(generation)->fetch_add(1);
        return 0;  // let the commit go on
      },
      impl->change_generation.get());
  return Connection(std::move(impl));
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec takes no length, and a view need not end in NUL, hence the copy.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(m_impl->db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? std::string(err) : message_of(m_impl->db, rc);
    // SQLite allocated this text, so SQLite must free it, and only after it was copied; freeing a
    // null pointer does nothing.
    sqlite3_free(err);
    return fail(std::move(msg));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_impl->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(message_of(m_impl->db, rc));
  }
  // Blank text or a lone comment prepares without error but yields no statement. Failing here
  // keeps callers from stepping a null one.
  if (stmt == nullptr) return fail("empty statement");
  // The null slot is what tells release() to finalize this statement instead of returning it to
  // the cache.
  return Statement(stmt, m_impl->db, nullptr);
}

// The key is the exact SQL text, so a difference in spacing makes a separate entry. Entries stay
// until the connection closes: once 48 texts are held, a 49th is prepared afresh on each call.
Result<Statement> Connection::cached(std::string_view sql) {
  auto it = m_impl->cache.find(sql);
  if (it != m_impl->cache.end()) {
    if (!it->second.in_use) {
      it->second.in_use = true;
      return Statement(it->second.stmt, m_impl->db, &it->second);
    }
    // The same SQL may be wanted again while its rows are still being read; sharing the statement
    // would disturb the outer run.
    return prepare(sql);
  }
  if (m_impl->cache.size() >= kStatementCacheSize) return prepare(sql);
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, so it avoids
  // spending its small lookaside memory on it.
  int rc = sqlite3_prepare_v3(m_impl->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(message_of(m_impl->db, rc));
  }
  if (stmt == nullptr) return fail("empty statement");
  auto [pos, inserted] = m_impl->cache.emplace(std::string(sql), Statement::CacheSlot{stmt, true});
  return Statement(stmt, m_impl->db, &pos->second);
}

Status Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(m_impl->db, milliseconds);
  if (rc != SQLITE_OK) return fail(message_of(m_impl->db, rc));
  m_impl->busy_timeout = milliseconds;
  return {};
}

int Connection::busy_timeout() const { return m_impl->busy_timeout; }
std::int64_t Connection::changes() const { return sqlite3_changes64(m_impl->db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_impl->db); }
// Asks SQLite instead of keeping a flag, because some errors make SQLite roll a transaction back
// by itself.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_impl->db) == 0; }

void Connection::set_checkpoint_on_close(bool on) {
  // SQLite's switch has the opposite sense: it disables the checkpoint, so `on` passes 0.
  sqlite3_db_config(m_impl->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

Result<bool> Connection::sync(SyncTarget target) {
  sqlite3_file* file = nullptr;
  int op = target == SyncTarget::kDatabase ? SQLITE_FCNTL_FILE_POINTER : SQLITE_FCNTL_JOURNAL_POINTER;
  int rc = sqlite3_file_control(m_impl->db, "main", op, &file);
  if (rc != SQLITE_OK) return fail(message_of(m_impl->db, rc));
  // Without methods the file object is not open, as for a write-ahead log that this connection has
  // not opened.
  if (file == nullptr || file->pMethods == nullptr) return false;
  rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
  // xSync bypasses the connection, which records no error for it, so the text comes from the code
  // alone.
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return true;
}

std::string Connection::error_message() const { return sqlite3_errmsg(m_impl->db); }
const std::filesystem::path& Connection::path() const { return m_impl->path; }
const std::string& Connection::path_key() const { return m_impl->key; }
std::recursive_mutex& Connection::write_mutex() const { return *m_impl->write_mutex; }

// ---- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  std::unique_lock<std::recursive_mutex> lock;
  // Taken before BEGIN IMMEDIATE, so threads of this process queue on the mutex instead of meeting
  // SQLITE_BUSY. A failed BEGIN drops it on return. A mutex must be unlocked by the thread that
  // locked it, so the transaction has to end on that thread.
  if (kind == Kind::kImmediate) lock = std::unique_lock(connection.write_mutex());
  auto r = connection.exec(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return fail(r.error());
  return Transaction(connection, std::move(lock));
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(other.m_connection), m_lock(std::move(other.m_lock)) {
  other.m_connection = nullptr;
}

Transaction::~Transaction() {
  if (m_connection != nullptr) (void)rollback();
}

Status Transaction::commit() {
  if (m_connection == nullptr) return fail("transaction is not active");
  auto r = m_connection->exec("COMMIT");
  if (!r) return r;  // still active: the destructor rolls back
  m_connection = nullptr;
  // The next writer gets in only after COMMIT has finished. A deferred transaction owns no lock,
  // and unlocking then would throw.
  if (m_lock.owns_lock()) m_lock.unlock();
  return {};
}

Status Transaction::rollback() {
  if (m_connection == nullptr) return {};
  Status r;
  // After an error on which SQLite already rolled back, ROLLBACK would itself fail, so it is
  // skipped. The object becomes inactive and drops its lock whatever the outcome.
  if (m_connection->in_transaction()) r = m_connection->exec("ROLLBACK");
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return r;
}

// ---- Savepoint -------------------------------------------------------------------------------

Result<Savepoint> Savepoint::begin(Connection& connection) {
  std::unique_lock lock(connection.write_mutex());
  if (!connection.in_transaction()) {
    auto r = connection.exec("BEGIN IMMEDIATE");
    if (!r) return fail(r.error());
    // The empty name marks a savepoint that owns the whole transaction: it ends with COMMIT or
    // ROLLBACK and is not counted in savepoint_depth.
    return Savepoint(connection, std::move(lock), std::string());
  }
  // Named by nesting depth, so the few statements involved are prepared once per connection: a bulk
  // store opens one savepoint per row.
  std::string name = "zentrova_sp_" + std::to_string(connection.m_impl->savepoint_depth + 1);
  auto stmt = connection.cached("SAVEPOINT " + name);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  // Counted only once SAVEPOINT has run, so a failure leaves the numbering as it was.
  ++connection.m_impl->savepoint_depth;
  return Savepoint(connection, std::move(lock), std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : m_connection(other.m_connection), m_lock(std::move(other.m_lock)), m_name(std::move(other.m_name)) {
  other.m_connection = nullptr;
}

Savepoint::~Savepoint() {
  if (m_connection != nullptr) (void)rollback();
}

// Savepoints must end innermost first, because RELEASE of an outer one also ends those inside it
// while the depth falls by just one. Released writes still depend on the enclosing transaction's
// COMMIT.
Status Savepoint::release() {
  if (m_connection == nullptr) return fail("savepoint is not active");
  Status r;
  if (m_name.empty()) {
    r = m_connection->exec("COMMIT");
  } else {
    auto stmt = m_connection->cached("RELEASE " + m_name);
    r = stmt ? stmt->run() : Status(fail(stmt.error()));
  }
  // On failure the savepoint stays active and keeps its lock, so the caller can retry or let the
  // destructor roll back.
  if (!r) return r;
  if (!m_name.empty()) --m_connection->m_impl->savepoint_depth;
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return {};
}

Status Savepoint::rollback() {
  if (m_connection == nullptr) return {};
  Status r;
  if (m_connection->in_transaction()) {
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE must follow to
    // remove it.
    r = m_connection->exec(m_name.empty() ? std::string("ROLLBACK")
                                          : "ROLLBACK TO " + m_name + "; RELEASE " + m_name);
  }
  // Lowered even if SQLite had already ended the transaction, since its savepoints went with it.
  if (!m_name.empty()) --m_connection->m_impl->savepoint_depth;
  m_connection = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
  return r;
}

// ---- Backup ----------------------------------------------------------------------------------

Result<Backup> Backup::start(Connection& destination, Connection& source) {
  sqlite3_backup* b = sqlite3_backup_init(destination.m_impl->db, "main", source.m_impl->db, "main");
  // SQLite records a failed start on the destination handle, whichever side caused it.
  if (b == nullptr) return fail(sqlite3_errmsg(destination.m_impl->db));
  return Backup(b);
}

Backup::Backup(Backup&& other) noexcept : m_backup(other.m_backup) { other.m_backup = nullptr; }

Backup::~Backup() {
  // Finishing before the last page was copied rolls back the destination's unfinished write.
  if (m_backup != nullptr) sqlite3_backup_finish(m_backup);
}

Result<Backup::Step> Backup::step(int pages) {
  int rc = sqlite3_backup_step(m_backup, pages);
  // The low byte holds the primary code: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5,
  // SQLITE_BUSY. Without the mask such retryable cases would end up as errors.
  switch (rc & 0xff) {
    case SQLITE_OK: return Step::kMore;
    case SQLITE_DONE: return Step::kDone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Step::kBusy;
    default: return fail(sqlite3_errstr(rc));
  }
}

// ---- helpers ---------------------------------------------------------------------------------

Result<std::string> query_text(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("query returned no rows");
  // The text is copied out before the statement is finalized on return; any further rows are left
  // unread.
  return stmt->column_text(0);
}

bool has_integer_affinity(std::string_view declared_type) {
  // This is a substring test, as in SQLite's own affinity rule: "bigint" matches, and so does
  // "POINT", while "REAL" does not.
  return ascii_upper(declared_type).find("INT") != std::string::npos;
}

}  // namespace zentrova::db
