#pragma once
// The portfolio file: opening and preparing it (flags, pragmas, schema, migration, legacy refusal,
// covering index, system rows), flushing and compacting it, and its server snapshot rows.
//
// Every connection to a portfolio file is opened through open_portfolio_db_at (or, for the salvage
// copy, open_and_init_db_at_path) and used by one thread for one command. Writes go through
// Transaction::kImmediate or Savepoint (sqlite_db.h), which hold the file's write lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"

namespace zentrova::db {

// Busy timeout of every portfolio connection.
inline constexpr int kBusyTimeoutMs = 5000;
// Busy wait allowed to each of the TRUNCATE and FULL checkpoint attempts before the next mode is
// tried, so that a reader on another connection delays a flush by at most twice this.
inline constexpr int kCheckpointBusyWaitMs = 200;

// Text that every refusal of a legacy file contains.
inline constexpr std::string_view kLegacySchemaPrefix = "unsupported legacy portfolio schema: ";

// Opens and prepares the database at a path (created with the schema when missing). Before anything
// is written, a file whose existing quote_history or tx table has the legacy layout, or whose item
// rows 1 and 2 hold ordinary items, is refused and left exactly as it was. Missing tables, indexes
// and the two currency columns of items are added, and a covering index with the wrong columns is
// rebuilt, all in one transaction. Error: the failed step's text (see the implementation).
Result<Connection> open_and_init_db_at_path(const std::filesystem::path& path);

// Refuses files of the legacy layout: quote_history with an id column, quote_history.timestamp or
// tx.date not declared with an integer type. Error: "unsupported legacy portfolio schema: ..." (kind
// kUnsupported) or an inspection failure.
Status ensure_supported_portfolio_schema(Connection& connection);

// Refuses a file whose rows with id 1 or 2 hold ordinary items instead of the system items (a row
// counts as the system item when it is marked as a system row or carries the system symbol). Error:
// "unsupported portfolio: item id <id> is reserved for ..." (kind kUnsupported) or an inspection
// failure.
Status ensure_reserved_item_ids_free(Connection& connection);

// Makes sure item 1 ("CASH", "Clearing Account") and item 2 ("TOTAL", "Total") exist and are marked
// as system rows. Error: the failed step's text, or the refusal of ensure_reserved_item_ids_free.
Status ensure_seed_system_items(Connection& connection);

// Salvage counts per table (rows written into the new file).
struct InternalRecoveryCounts {
  std::uint64_t items = 0;
  std::uint64_t tx = 0;
  std::uint64_t quotes = 0;
  std::uint64_t recurring = 0;
  std::uint64_t server_config = 0;
};

// Rows of the damaged file that the salvage could not carry over. When a table's rows could be
// counted in the damaged file the figure is exact; otherwise it counts the rows known to be lost
// (unreadable rows and rows of unknown items) and exact is false. A file shorter than its header
// says is never exact: the rows of its missing pages cannot be counted.
struct RowsLeftBehind {
  InternalRecoveryCounts rows;
  bool exact = true;
  std::uint64_t total() const { return rows.items + rows.tx + rows.quotes + rows.recurring + rows.server_config; }
};

struct SalvageReport {
  InternalRecoveryCounts copied;
  RowsLeftBehind left_behind;
};

// What an automatic recovery inside open_portfolio_db_at did to the file.
struct AutomaticRecoveryReport {
  std::filesystem::path path;          // the portfolio file, now the salvage copy
  std::filesystem::path damaged_copy;  // where the damaged original was kept
  SalvageReport salvage;
};

struct OpenPortfolioOptions {
  // Called when the file is given up as unrecoverable, before the error is returned (the
  // application clears it as the active portfolio here).
  std::function<void()> on_unrecoverable;
  // Receives the report when the file was replaced by a salvage copy.
  std::optional<AutomaticRecoveryReport>* recovery_report = nullptr;
};

// A connection to the portfolio file at a path, ready for use: creates the parent folder, opens and
// prepares the file, and runs the automatic recovery when the first attempt fails with an error of
// kind kCorrupt (SQLite reported the file damaged; a refusal of an unsupported file never is).
// Errors: "failed to create db dir: ...", any error of open_and_init_db_at_path that is not a
// corruption (its kind kept), or "portfolio database is corrupted at '<path>': <first error>" with
// advice, of kind kCorrupt.
Result<Connection> open_portfolio_db_at(const std::filesystem::path& path, const OpenPortfolioOptions& options = {});

// Report of the most recent automatic recovery of a path in this process, taken out of its slot
// (later calls answer nothing until the next recovery).
std::optional<AutomaticRecoveryReport> take_automatic_recovery_report(const std::filesystem::path& path);

// True when SQLite reported the failure as busy or locked (SQLITE_BUSY, SQLITE_LOCKED and their
// extended codes). A bare text is never classified: it carries no code.
bool sqlite_error_is_busy_or_locked(const Error& error);
bool sqlite_error_is_busy_or_locked(const std::string& text) = delete;

// Checkpoints the write-ahead log (TRUNCATE, then FULL, then PASSIVE until one completes), optimizes
// and syncs the file and its log to the storage device. Leaves synchronous=FULL on the connection.
// Error: "failed to flush SQLite state to portfolio DB: ..." or a sync failure.
Status flush_portfolio_db(Connection& connection, std::string_view path);

// Checkpoints (as the flush, going on even when every mode is busy), VACUUMs and optimizes the file.
Status compact_portfolio_db(Connection& connection);


}  // namespace zentrova::db
