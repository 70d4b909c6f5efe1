// Flush and compaction of a portfolio file.
#include <fmt/format.h>

#include <array>
#include <system_error>

#include "base/clock.h"
#include "base/files.h"
#include "base/logging.h"
#include "db/recovery.h"
#include "db/store.h"

namespace zentrova::db {
namespace {

constexpr std::string_view kLogTarget = "app_lib::db_store";
constexpr std::array<std::string_view, 3> kCheckpointModes = {"TRUNCATE", "FULL", "PASSIVE"};

struct CheckpointRow {
  std::int64_t busy = 0;
  std::int64_t log = 0;
  std::int64_t checkpointed = 0;
};

// Restores a connection's busy timeout when the scope ends.
class BusyTimeoutScope {
 public:
  BusyTimeoutScope(Connection& c, int milliseconds) : m_connection(c), m_previous(c.busy_timeout()) {
    (void)c.set_busy_timeout(milliseconds);
  }
  ~BusyTimeoutScope() { (void)m_connection.set_busy_timeout(m_previous); }
  BusyTimeoutScope(const BusyTimeoutScope&) = delete;
  BusyTimeoutScope& operator=(const BusyTimeoutScope&) = delete;

 private:
  Connection& m_connection;
  int m_previous;
};

Result<CheckpointRow> run_checkpoint(Connection& c, std::string_view mode) {
  // TRUNCATE and FULL wait for readers through the busy handler; bound that wait so that PASSIVE,
  // which never waits, is reached quickly.
  std::optional<BusyTimeoutScope> bounded;
  if (mode != "PASSIVE") bounded.emplace(c, std::min(kCheckpointBusyWaitMs, c.busy_timeout()));
  auto stmt = c.prepare(fmt::format("PRAGMA wal_checkpoint({});", mode));
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("query returned no rows");
  return CheckpointRow{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2)};
}

enum class CascadeEnd { kComplete, kAllBusy };

// Tries TRUNCATE, FULL and PASSIVE in turn until one completes, under the file's write lock. The
// callbacks write the warn lines of an incomplete or busy mode. Error: a failure that is not busy.
template <class OnIncomplete, class OnBusy>
Result<CascadeEnd> checkpoint_cascade(Connection& c, OnIncomplete on_incomplete, OnBusy on_busy) {
  DatabaseWriteLock lock(c);
  for (std::string_view mode : kCheckpointModes) {
    auto row = run_checkpoint(c, mode);
    if (row) {
      if (row->busy <= 0) return CascadeEnd::kComplete;
      on_incomplete(mode, *row);
      continue;
    }
    if (sqlite_error_is_busy_or_locked(row.error())) {
      on_busy(mode, row.error());
      continue;
    }
    return fail(row.error());
  }
  return CascadeEnd::kAllBusy;
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - start).count();
}

}  // namespace

bool sqlite_error_is_busy_or_locked(const Error& error) { return error.kind == ErrorKind::kBusyOrLocked; }

Status flush_database_file(Connection& connection, std::string_view path) {
  auto log = log::get(kLogTarget);
  const auto start = zentrova::clock().steady_now();
  log->trace("flush_portfolio_db: start path={}", path);
  // A file opened read only holds nothing of this program's to flush.
  if (connection.read_only()) return {};
  auto failed = [&](const Error& error) -> Status {
    log->info("flush_portfolio_db: failed path={} duration_ms={} error={}", path, elapsed_ms(start), error.text());
    return fail(with_prefix("failed to flush SQLite state to portfolio DB: ", error));
  };

  if (auto r = connection.exec("PRAGMA synchronous=FULL"); !r) return failed(r.error());
  std::unique_lock write_lock(connection.write_mutex());
  auto cascade = checkpoint_cascade(
      connection,
      [&](std::string_view mode, const CheckpointRow& row) {
        log->warn("flush_portfolio_db: wal checkpoint mode={} incomplete: busy={} log={} checkpointed={} path={}", mode,
                  row.busy, row.log, row.checkpointed, path);
      },
      [&](std::string_view mode, const Error& error) {
        log->warn("flush_portfolio_db: wal checkpoint mode={} busy/locked path={} error={}", mode, path, error);
      });
  if (!cascade) return failed(cascade.error());
  if (*cascade == CascadeEnd::kAllBusy) {
    log->info("flush_portfolio_db: failed path={} duration_ms={} error=all checkpoint modes busy/locked", path,
              elapsed_ms(start));
    return fail(Error(ErrorKind::kBusyOrLocked, 0,
                      "failed to flush SQLite state to portfolio DB: all checkpoint modes were busy/locked"));
  }

  if (auto r = connection.exec("PRAGMA optimize;"); !r) {
    log->warn("flush_portfolio_db: optimize failed path={} error={}", path, r.error());
  }
  write_lock.unlock();

  // The database file and its log are synced through SQLite's own descriptors: closing a descriptor
  // of our own would drop the POSIX locks SQLite holds on them for this process. The shared-memory
  // index is not synced: it holds nothing that is not rebuilt from the log, and SQLite locks it.
  const std::string base(path);
  for (std::string_view suffix : {"", "-wal"}) {
    const std::string target = base + std::string(suffix);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(target, ec))) continue;
    auto synced = connection.sync(suffix.empty() ? SyncTarget::kDatabase : SyncTarget::kWriteAheadLog);
    if (!synced) {
      log->warn("flush_portfolio_db: failed syncing target={} duration_ms={} error={}", target, elapsed_ms(start),
                synced.error());
      return fail(Error(synced.error().kind, synced.error().code,
                        fmt::format("failed to sync {}: {}", target, synced.error().text())));
    }
    if (*synced) continue;
    // SQLite holds no descriptor for it (and no lock on a log file): sync through one of our own.
    auto file = open_for_sync(target);
    if (!file) {
      const std::string& error = file.error();
      log->warn("flush_portfolio_db: failed opening sync target={} duration_ms={} error={}", target, elapsed_ms(start),
                error);
      return fail(fmt::format("failed to open {} for sync: {}", target, error));
    }
    if (auto synced_here = sync_file(*file); !synced_here) {
      const std::string& error = synced_here.error();
      log->warn("flush_portfolio_db: failed syncing target={} duration_ms={} error={}", target, elapsed_ms(start), error);
      return fail(fmt::format("failed to sync {}: {}", target, error));
    }
  }
  log->info("flush_portfolio_db: complete path={} duration_ms={}", path, elapsed_ms(start));
  return {};
}

Status compact_database_file(Connection& connection) {
  auto log = log::get(kLogTarget);
  DatabaseWriteLock lock(connection);
  auto cascade = checkpoint_cascade(
      connection,
      [&](std::string_view mode, const CheckpointRow& row) {
        log->warn("compact_portfolio_db: wal checkpoint mode={} incomplete: busy={} log={} checkpointed={}", mode, row.busy,
                  row.log, row.checkpointed);
      },
      [&](std::string_view mode, const Error& error) {
        log->warn("compact_portfolio_db: wal checkpoint mode={} busy/locked: {}", mode, error);
      });
  if (!cascade) return fail(with_prefix("failed to checkpoint WAL before VACUUM: ", cascade.error()));
  if (auto r = connection.exec("VACUUM;"); !r) return fail(with_prefix("failed to VACUUM portfolio database: ", r.error()));
  if (auto r = connection.exec("PRAGMA optimize;"); !r) {
    return fail(with_prefix("failed to optimize portfolio database after VACUUM: ", r.error()));
  }
  return {};
}

}  // namespace zentrova::db
