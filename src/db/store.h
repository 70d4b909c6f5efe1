#pragma once
// A database file as this program keeps it: opened through its schema (file_schema.h) with the
// automatic recovery, flushed and compacted.
//
// Every connection to such a file is opened through open_with_recovery (or, for the salvage copy, the
// schema's open_and_prepare) and used by one thread for one command. Writes go through
// Transaction::kImmediate or Savepoint (sqlite_db.h), which hold the file's write lock.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/file_schema.h"
#include "db/sqlite_db.h"

namespace zentrova::db {

// Busy timeout of every connection to a database file.
inline constexpr int kBusyTimeoutMs = 5000;

// Beginning of the error text of a damaged file, the file's path follows up to the next "'".
inline constexpr std::string_view kCorruptedAtPrefix = "portfolio database is corrupted at '";
// Busy wait allowed to each of the TRUNCATE and FULL checkpoint attempts before the next mode is
// tried, so that a reader on another connection delays a flush by at most twice this.
inline constexpr int kCheckpointBusyWaitMs = 200;

// What a salvage made the file at a path of: an automatic recovery inside open_with_recovery, which
// replaced a damaged file by its salvage copy, or a repair (recovery.h), which wrote the copy to a
// new file name and left the damaged file as it was.
struct AutomaticRecoveryReport {
  std::filesystem::path path;          // the database file, the salvage copy
  std::filesystem::path damaged_copy;  // the damaged file: kept aside (replaced) or untouched (repair)
  SalvageReport salvage;
  bool replaced = true;  // the damaged file was replaced in place (false: a repair to a new file)
};

struct OpenOptions {
  // Called when the file is given up as unrecoverable, before the error is returned (the
  // application clears it as the active portfolio here).
  std::function<void()> on_unrecoverable;
  // Receives the report when the file was replaced by a salvage copy.
  std::optional<AutomaticRecoveryReport>* recovery_report = nullptr;
  // How the connection waits on a busy file: kBriefWhileHeld for the connections of reads.
  BusyWait busy_wait = BusyWait::kFull;
};

// A connection to the file at a path, ready for use: creates the parent folder, opens and prepares
// the file through its schema, and runs the automatic recovery (recovery.h) when the first attempt
// fails with an error of kind kCorrupt (SQLite reported the file damaged; a refusal of an unsupported
// file never is). Errors: "failed to create db dir: ...", any error of the schema's open_and_prepare
// that is not a corruption (its kind kept), or "portfolio database is corrupted at '<path>': <first
// error>" with advice, of kind kCorrupt.
Result<Connection> open_with_recovery(const std::filesystem::path& path, const FileSchema& schema,
                                      const OpenOptions& options = {});

// Report of the most recent salvage that made the file at a path in this process (an automatic
// recovery of the path, or a repair into it), taken out of its slot (later calls answer nothing until
// the next one).
std::optional<AutomaticRecoveryReport> take_automatic_recovery_report(const std::filesystem::path& path);

// True when SQLite reported the failure as busy or locked (SQLITE_BUSY, SQLITE_LOCKED and their
// extended codes). A bare text is never classified: it carries no code.
bool sqlite_error_is_busy_or_locked(const Error& error);
bool sqlite_error_is_busy_or_locked(const std::string& text) = delete;

// Checkpoints the write-ahead log (TRUNCATE, then FULL, then PASSIVE until one completes), optimizes
// and syncs the file and its log to the storage device. Leaves synchronous=FULL on the connection.
// A connection opened read only has nothing to flush: nothing is done.
// Error: "failed to flush SQLite state to portfolio DB: ..." or a sync failure.
Status flush_database_file(Connection& connection, std::string_view path);

// Checkpoints (as the flush, going on even when every mode is busy), VACUUMs and optimizes the file.
Status compact_database_file(Connection& connection);

}  // namespace zentrova::db
