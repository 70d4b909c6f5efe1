#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentrova {

// Reads a whole file as bytes. Error: the system's message.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes bytes to a temporary file in the target's folder, syncs it, renames it over the target and
// syncs the folder: afterwards the target holds either its old content or the new one, never a mix,
// even across a crash. Error: the failed step and the system's message; the target is untouched then.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Syncs a folder's entry list (after a rename or create in it). Errors are ignored by callers that
// treat it as best effort; it reports them anyway.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace zentrova
