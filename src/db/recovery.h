#pragma once
// Corruption of a database file: how it is recognised, the automatic recovery inside
// open_with_recovery, the salvage copy of every readable row into a new file, and the repair to a new
// file name. What a file holds comes from its schema (file_schema.h).
//
// Files are never deleted or swapped while another connection of this process has the path open:
// the in-place steps run under the path's RecoveryGate (registry.h), which also lets only one
// recovery of a path run at a time.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/store.h"
#include "db/sqlite_db.h"

namespace zentrova::db {

// True when the error is of kind kCorrupt: SQLite reported the file damaged (SQLITE_CORRUPT and its
// extended codes), or a recovery of this layer gave the file up. A bare text is never classified.
bool db_error_is_corruption(const Error& error);
bool db_error_is_corruption(const std::string& text) = delete;

// Companion file name: the whole path text followed by a suffix ("-wal", "-shm", "-journal").
std::filesystem::path companion_path(const std::filesystem::path& path, std::string_view suffix);

// Size of the file's "-wal" companion; 0 when there is none or it cannot be read.
std::uintmax_t wal_size(const std::filesystem::path& path);

// Closes a connection to a file that was refused or could not be used. When its write-ahead log is
// absent or empty, the close checkpoints (which then writes nothing into the file) so that SQLite
// itself removes the empty log and its index, as the last connection of a file does; another
// connection still open keeps them. A log with content stays as it is. Where the close could not
// remove an empty log and an index without a page (a full folder), they are removed after it while
// no connection of this process and no other process has the index open.
void close_leaving_no_empty_log(Connection& connection);

// Deletes the "-wal" and "-shm" companions that exist, logging each outcome. Does nothing (and says
// so in the log) while a connection of this process has the path open.
void try_delete_stale_sidecars(const std::filesystem::path& path);

// Deletes the file and its "-wal", "-shm" and "-journal" companions, ignoring every failure.
void cleanup_database_sidecars(const std::filesystem::path& path);

// Writes the diagnosis of a damaged file to the log (size, companions, header, quick_check(1)); the
// file is only read.
void log_corruption_diagnostics(const std::filesystem::path& path);

// Copies every readable row of the schema's salvage tables from the damaged file into a new file at
// the destination (prepared and seeded by the schema, replacing anything there), verifies it and
// leaves it self-contained (no write-ahead log). A damaged region of a table costs only the rows
// stored in it: the copy walks each table by rowid and resumes past pages that cannot be read. Rows
// of owners that could not be copied are left behind. The source is only read. Error: the failed
// step's text; the destination may then hold a partial file (callers delete it).
Result<SalvageReport> salvage_copy(const FileSchema& schema, const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// Checks a salvage copy: the schema's check_salvaged, then PRAGMA integrity_check(1). Error: the
// refusal, "failed to run integrity_check on recovered database: ..." or "recovered database failed
// integrity_check: " and the check's first message.
Status verify_salvage_copy(const FileSchema& schema, Connection& connection);

// Salvages the file into "<path>.recovered.tmp", keeps the damaged original beside it as
// "<stem>-corrupt-<UTC stamp><.ext>" (with its companions) and puts the salvage in its place. Must be
// called with the path's RecoveryGate held. True when the file was replaced; the report then tells
// what was kept and what was left behind.
bool try_recover_via_internal_copy(const FileSchema& schema, const std::filesystem::path& path,
                                   AutomaticRecoveryReport* report);

// The recovery branch of open_with_recovery, entered after the first attempt failed with a corruption
// error. Its errors are of the first error's kind and code.
Result<Connection> open_after_corruption(const FileSchema& schema, const std::filesystem::path& path,
                                         const Error& first_error, const OpenOptions& options);

// The first free repaired-file name of a path ("<base>-recovered<.ext>", then "-recovered-2" up to
// "-recovered-9999"), where the base is the stem without an earlier repair suffix.
Result<std::filesystem::path> next_repaired_portfolio_path(const std::filesystem::path& path);

// Salvages a damaged file into the next free repaired-file name and answers that path. The damaged
// file is left as it is; after a failure no new file remains. What the salvage kept and left behind
// waits for take_automatic_recovery_report of the new path.
Result<std::filesystem::path> repair_to_new_file(const FileSchema& schema, const std::filesystem::path& path);

}  // namespace zentrova::db
