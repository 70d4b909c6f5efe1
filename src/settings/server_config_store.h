#pragma once
// The quote-server and import-server lists in the configuration file (keys "quoteServers" and
// "importServers"), and the locator of the active log file.
//
// The lists are not cached: every read parses the file, every write rewrites it under the
// configuration file's lock. Reads never fail and read each list on its own: an element that its
// record's reader refuses is skipped (warning line), a list whose stored value is not an array at all
// (or a file whose content is neither an object nor an array) reads as the built-in list, and a
// missing, unreadable or unparsable file reads as empty lists. A write replaces only its own list;
// the other list is carried over exactly as stored (missing: an empty array), so the built-in lists
// never take the place of a stored list. The legacy top-level key "servers" is removed by every
// write; all other top-level keys stay. Before a write replaces a list holding elements that could
// not be read, or a file whose content could not be used, the old file is kept aside
// (keep_unusable_config).
//
// A caller that reads a list, changes it and writes it back holds config_file_lock() (settings_store.h)
// across the read and the write, so no other writer of the file can slip in between.
//
// Log target "app_lib::server_config_store".
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "settings/context.h"
#include "records/server_records.h"

namespace zentrova::settings {

// Both lists of the file at `path`, by the rules above.
records::ServerConfigFile read_server_config_file(const std::filesystem::path& path);

// The stored lists; the built-in list when the configuration folder cannot be resolved.
std::vector<records::QuoteServer> read_servers(const Context& app);
std::vector<records::ImportServer> read_import_servers(const Context& app);

// Replace one stored list. Errors: config_store_path's, keep_unusable_config's, write_config_json's.
[[nodiscard]] Status write_servers(const Context& app, const std::vector<records::QuoteServer>& servers);
[[nodiscard]] Status write_import_servers(const Context& app, const std::vector<records::ImportServer>& servers);

// Replaces both lists of the file at `path`.
[[nodiscard]] Status write_server_config_file(const std::filesystem::path& path, const records::ServerConfigFile& document);

// The log file being written: among "zentrova.log", "app.log" and "Brantheon.log" in the log folder
// and the older locations under the home folder, the regular file modified last (equal times: the
// larger; then the first in path order); "Brantheon.log" in the log folder when none exists.
// Creates the log folder. Errors: "failed to resolve app log dir: " or "failed to create log
// directory: ", each followed by the cause.
[[nodiscard]] Result<std::filesystem::path> resolve_active_log_file_path(const Context& app);

}  // namespace zentrova::settings
