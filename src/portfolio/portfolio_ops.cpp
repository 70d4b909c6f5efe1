/*
 * Copies a portfolio database to a new path through SQLite's backup interface, and passes repair
 * requests to the database layer. The copy clears leftover sidecars at the destination, pins one
 * read snapshot of the source, then moves pages in small steps until the backup reports it is
 * done. Failures up to that point are returned as text, while the tidying of the finished copy
 * only logs warnings.
 */
#include "portfolio/portfolio_ops.h"

#include <fmt/format.h>

#include <thread>

#include "base/logging.h"
#include "base/utf8.h"
#include "db/recovery.h"
#include "db/registry.h"
#include "db/sqlite_db.h"
#include "portfolio/portfolio_file.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kPortfolioOpsLog = "app_lib::portfolio_ops";
constexpr int kBackupPagesPerStep = 128;
// Slept after each step that is not the last. A source of 1280 pages needs at least 10 steps of
// 128, so at least 9 pauses, or 225 ms.
constexpr auto kBackupPause = std::chrono::milliseconds(25);
constexpr int kBackupBusyTimeoutMs = 5000;

}  // namespace

// Missing sidecars are skipped, so a fresh destination succeeds. An existing one is refused while
// this process has the database open, because its connections rely on those files.
Status clear_sqlite_sidecars(const std::filesystem::path& path) {
  const bool in_use = db::open_connection_count(db::database_path_key(path)) > 0;
  for (std::string_view suffix : {"-wal", "-shm"}) {
    auto sidecar = db::companion_path(path, suffix);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present and is
    // removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(sidecar, ec))) continue;
    if (in_use) {
      return fail(
          fmt::format("failed to remove sqlite sidecar {}: the portfolio is open in this program", sidecar.string()));
    }
    std::filesystem::remove(sidecar, ec);
    if (ec) return fail(fmt::format("failed to remove sqlite sidecar {}: {}", sidecar.string(), ec.message()));
  }
  return {};
}

Status backup_portfolio_with_sqlite(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto log = log::get(kPortfolioOpsLog);
  if (destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) return fail("failed to create destination portfolio directory: " + ec.message());
  }
  // Must come before the clearing below: with equal paths, that would delete the source's own
  // -wal, which can hold committed pages not yet in the main file.
  if (db::database_path_key(source) == db::database_path_key(destination)) {
    return fail("failed to start SQLite backup: source and destination are the same file");
  }
  if (auto r = clear_sqlite_sidecars(destination); !r) return r;

  auto src = db::Connection::open(source, db::OpenMode::kReadOnly);
  if (!src) return fail("failed to open source portfolio for backup: " + src.error().text());
  if (auto r = src->set_busy_timeout(kBackupBusyTimeoutMs); !r) {
    return fail("failed to configure source portfolio busy timeout: " + r.error().text());
  }
  // One read transaction for the whole copy: a consistent snapshot that writers on other
  // connections cannot invalidate (they would otherwise restart the copy at every step).
  auto snapshot = db::Transaction::begin(*src, db::Transaction::Kind::kDeferred);
  if (!snapshot) return fail("failed to open source portfolio for backup: " + snapshot.error().text());
  // A deferred transaction takes its snapshot only at the first read, so this query pins it; the
  // count itself is not used.
  if (auto r = db::query_text(*src, "SELECT count(*) FROM sqlite_master"); !r) {
    return fail("failed to open source portfolio for backup: " + r.error().text());
  }

  auto dst = db::Connection::open(destination, db::OpenMode::kReadWriteCreate);
  if (!dst) return fail("failed to open destination portfolio for backup: " + dst.error().text());
  if (auto r = dst->set_busy_timeout(kBackupBusyTimeoutMs); !r) {
    return fail("failed to configure destination portfolio busy timeout: " + r.error().text());
  }
  db::DatabaseWriteLock destination_lock(*dst);
  {
    // The inner scope ends the backup object before the checkpoint and optimize run on the same
    // destination connection.
    auto backup = db::Backup::start(*dst, *src);
    if (!backup) return fail("failed to start SQLite backup: " + backup.error().text());
    for (;;) {
      auto step = backup->step(kBackupPagesPerStep);
      if (!step) return fail("failed to complete SQLite backup: " + step.error().text());
      if (*step == db::Backup::Step::kDone) break;
      std::this_thread::sleep_for(kBackupPause);
    }
  }
  // Moves any WAL content into the main file. The pages are already copied, so a failure here does
  // not fail the backup.
  if (auto r = db::query_text(*dst, "PRAGMA wal_checkpoint(TRUNCATE);"); !r) {
    log->warn("save_portfolio_as: wal_checkpoint failed for {}: {}", destination.string(), r.error());
  }
  if (auto r = dst->exec("PRAGMA optimize;"); !r) {
    log->warn("save_portfolio_as: optimize failed for {}: {}", destination.string(), r.error());
  }
  dst->close();
  (void)snapshot->rollback();
  src->close();
  return {};
}

Result<std::string> repair_portfolio(std::string_view file_path) {
  auto repaired = portfolio::repair_portfolio_to_new_file(std::filesystem::path(file_path));
  if (!repaired) return fail(repaired.error().text());
  log::get(kPortfolioOpsLog)->info("repair_portfolio: recovered '{}' into '{}'", file_path, repaired->string());
  return to_utf8_lossy_per_byte(repaired->string());
}

// Only a preview: repair_portfolio takes just the source path and never receives this name.
Result<std::string> get_portfolio_repair_target(std::string_view file_path) {
  auto target = db::next_repaired_portfolio_path(std::filesystem::path(file_path));
  if (!target) return fail(target.error().text());
  return to_utf8_lossy_per_byte(target->string());
}

}  // namespace zentrova::portfolio
