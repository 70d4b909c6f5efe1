#pragma once
// File-level portfolio operations: the online backup to another path, the removal of companion
// files, and the bodies of the repair commands.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentrova::portfolio {

// Copies a live portfolio file to another path with SQLite's online backup: a consistent snapshot of
// the source (read-only; a missing source is an error, never created), 128 pages per step with a
// 25 ms pause between steps, then a checkpoint and optimize of the destination (failures of those two
// only logged). The destination's folder is created and its stale companions removed first. A
// source and destination that are the same file are refused. Error: the failed step's text; the
// destination may then hold a partial copy.
Status backup_portfolio_with_sqlite(const std::filesystem::path& source, const std::filesystem::path& destination);

// Deletes the "-wal" and "-shm" companions of a path that exist. Refuses (deleting nothing) while a
// connection of this process has the path open. Error: "failed to remove sqlite sidecar <name>: ...".
Status clear_sqlite_sidecars(const std::filesystem::path& path);

// Command body: salvages a damaged portfolio into the next free repaired-file name and answers that
// path as text (bytes that are not UTF-8 replaced by U+FFFD).
Result<std::string> repair_portfolio(std::string_view file_path);

// Command body: the path a repair of the file would write now, as text.
Result<std::string> get_portfolio_repair_target(std::string_view file_path);

}  // namespace zentrova::portfolio
