#pragma once
// The portfolio file: its schema (tables, indexes, the legacy refusal, the covering index), its system
// rows, and what its salvage copies. Opening, recovery and salvage themselves belong to the database
// layer (db/store.h, db/recovery.h), which works from the description portfolio_file_schema() gives.
//
// Every connection to a portfolio file is opened through open_portfolio_db_at (or, for the salvage
// copy, open_and_init_db_at_path) and used by one thread for one command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/file_schema.h"
#include "db/sqlite_db.h"
#include "db/store.h"

namespace zentrova::portfolio {

// Text that every refusal of a legacy file contains.
inline constexpr std::string_view kLegacySchemaPrefix = "unsupported legacy portfolio schema: ";

// A file that cannot be written where it lies (the file or its folder read-only, or a folder with no
// free space left) opens for reading, and every write to it fails with one text: kReadOnlyLead, the
// path, kReadOnlyMark, why, kReadOnlyEnd.
inline constexpr std::string_view kReadOnlyLead = "the portfolio file '";
inline constexpr std::string_view kReadOnlyMark = "' is read-only: ";
inline constexpr std::string_view kReadOnlyEnd = "; it is open for reading, and no change can be saved to it";

// That text when the file at `path` was opened for reading the last time this process opened it;
// nullopt when it was opened for writing, or not yet.
std::optional<std::string> read_only_text_of(const std::filesystem::path& path);

// Opens and prepares the database at a path (created with the schema when missing). Before anything
// is written, a file whose existing quote_history or tx table has the legacy layout, or whose item
// rows 1 and 2 hold ordinary items, is refused and left exactly as it was. Missing tables, indexes
// and the two currency columns of items are added, a covering index with the wrong columns is
// rebuilt and the objects an earlier build stored (schema_guard.h, retired_objects) are dropped, all
// in one transaction. The connection waits on a busy file as `wait` says
// (db/connection.h). Error: the failed step's text (see the implementation).
db::Result<db::Connection> open_and_init_db_at_path(const std::filesystem::path& path,
                                                    db::BusyWait wait = db::BusyWait::kFull);

// Refuses files of the legacy layout: quote_history with an id column, quote_history.timestamp or
// tx.date not declared with an integer type. Error: "unsupported legacy portfolio schema: ..." (kind
// kUnsupported) or an inspection failure.
db::Status ensure_supported_portfolio_schema(db::Connection& connection);

// Refuses a file whose rows with id 1 or 2 hold ordinary items instead of the system items (a row
// counts as the system item when it is marked as a system row or carries the system symbol). Error:
// "unsupported portfolio: item id <id> is reserved for ..." (kind kUnsupported) or an inspection
// failure.
db::Status ensure_reserved_item_ids_free(db::Connection& connection);

// Makes sure item 1 ("CASH", "Clearing Account") and item 2 ("TOTAL", "Total") exist and are marked
// as system rows. Error: the failed step's text, or the refusal of ensure_reserved_item_ids_free.
db::Status ensure_seed_system_items(db::Connection& connection);

// The portfolio file as the database layer's recovery and salvage see it: opened by
// open_and_init_db_at_path, seeded with the system items, a salvage copy checked by the two refusals
// above, and the tables copied items first (report names "items", "tx", "quotes", "recurring",
// "server_config").
const db::FileSchema& portfolio_file_schema();

// A connection to the portfolio file at a path, ready for use, with the automatic recovery
// (db::open_with_recovery through portfolio_file_schema()).
db::Result<db::Connection> open_portfolio_db_at(const std::filesystem::path& path, const db::OpenOptions& options = {});

// The salvage copy of a damaged portfolio file (db::salvage_copy through portfolio_file_schema()).
db::Result<db::SalvageReport> recover_portfolio_db_via_internal_copy(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination);

// The repair of a damaged portfolio file to a new file name (db::repair_to_new_file through
// portfolio_file_schema()).
db::Result<std::filesystem::path> repair_portfolio_to_new_file(const std::filesystem::path& path);

}  // namespace zentrova::portfolio
