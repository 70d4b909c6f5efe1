#pragma once
// The configuration file "zentrova-config.json" in the per-application configuration folder, and the
// application settings kept in it under the key "settings" with the application's cache of them.
//
// The file is one JSON object, written whole: pretty text with two spaces per level, the keys of
// every object in ascending byte order, no final newline. Writes go to a temporary file that is
// synced and renamed over the target (the folder is synced too), so a crash leaves the old or the
// new content. Every load-modify-write of the file runs under one process-wide lock
// (config_file_lock()), shared with the server lists. Before the first write over a file whose
// content cannot be used (unreadable, not UTF-8, not JSON, not an object) that content is kept
// beside it as "zentrova-config.json.corrupt-<UTC stamp>".
//
// Log target "app_lib::settings_store".
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "settings/app_settings.h"
#include "settings/context.h"

namespace zentrova::settings {

inline constexpr std::string_view kConfigFileName = "zentrova-config.json";

// The file's path in the configuration folder; resolving creates nothing.
// Error: "failed to resolve app config dir: " + the platform's message.
[[nodiscard]] Result<std::filesystem::path> config_store_path(const Context& app);

// What a load found.
enum class ConfigState {
  missing,     // no file: reads as an empty object
  usable,      // a JSON object
  unusable,    // present but unreadable, not UTF-8, not JSON, nested 128 deep, or not an object
  empty_file,  // zero bytes: reads as an empty object, nothing to keep
};

struct LoadedConfig {
  nlohmann::json value;  // the parsed content; an empty object unless the file parsed
  ConfigState state = ConfigState::missing;
};

// Reads and parses the file. Never fails: a missing file (trace line), an unreadable one or one that
// is not JSON (warning lines) read as an empty object; a value that parses but is no object is
// returned as it is.
LoadedConfig load_config(const std::filesystem::path& path);
nlohmann::json load_config_json(const std::filesystem::path& path);

// Creates the parent folder and replaces the file with the value's pretty form.
// Errors: "failed to create config dir: ", "failed to serialize config store: ",
// "failed to write config store: ", each followed by the cause; the old file is untouched then.
[[nodiscard]] Status write_config_json(const std::filesystem::path& path, const nlohmann::json& value);

// Replaces one top-level key and keeps every other one (one locked load-modify-write). Content that
// cannot be used is kept aside first (keep_unusable_config).
[[nodiscard]] Status set_config_value(const std::filesystem::path& path, std::string_view key, nlohmann::json value);

// The lock every load-modify-write of the file holds (recursive: a writer may call other writers).
std::recursive_mutex& config_file_lock();

// Keeps the file's current content as "<name>.corrupt-<UTC stamp>" beside it (a hard link, or a copy
// where links are not possible) and logs a warning naming the copy and `reason`. A zero-byte file is
// not kept. Error: "failed to keep unusable config file: " + cause; then nothing may be written.
[[nodiscard]] Status keep_unusable_config(const std::filesystem::path& path, std::string_view reason);

// The default record's JSON object with the members of a non-empty "settings" object laid over it
// key by key (unknown keys included); other content leaves the defaults untouched.
nlohmann::json merged_settings_value(const nlohmann::json& loaded);

// Reads the settings from a merged object key by key: a value that does not fit its field gives that
// field's default and a warning line naming the key; every other field keeps its stored value.
AppSettings settings_from_merged_value(const nlohmann::json& merged);

// The settings: from the cache while the file is as it was when they were read (same file, size and
// times: another process may write it), else from the file (then cached). Never fails: an
// unresolvable configuration folder gives the defaults (warning line; cached as well). Safe from any
// thread.
AppSettings read_settings(const Context& app);

// Stores the settings under "settings" unless they equal the current ones (then nothing is touched),
// and replaces the cached record after the file was written. Errors: config_store_path's, or
// set_config_value's; the cache is unchanged then.
[[nodiscard]] Status write_settings(const Context& app, const AppSettings& settings);

// Sets the given members of the stored "settings" object (an object of setting keys and their
// values) and leaves every other member and every other key of the file exactly as stored, in one
// locked load-modify-write, so a caller that changes a few settings never writes back others from
// an older copy. Nothing is written when every member already holds its value. Afterwards the
// cached record is the one read from what the file holds, written or not. Errors: config_store_path's, or
// keep_unusable_config's and write_config_json's; the file and the cache are unchanged then.
[[nodiscard]] Status set_setting_values(const Context& app, const nlohmann::json& members);

// One locked read-modify-write for a writer that owns a few settings: `change` edits a copy of the
// current record, and only the members whose written form it changed are stored (set_setting_values),
// so no other key is written back from an older copy. `change` runs under config_file_lock() and
// must not wait for another thread that takes it. Answers the record current afterwards (the one
// read when nothing changed). Errors: set_setting_values'; the file and the cache are unchanged then.
[[nodiscard]] Result<AppSettings> update_settings(const Context& app, const std::function<void(AppSettings&)>& change);

// Puts `path` first in `recentPortfolios` (exact byte comparison removes its other copies), keeps at
// most ten entries and sets `lastPortfolioPath`. Touches no file.
void track_recent_portfolio(AppSettings& settings, std::string_view path);

}  // namespace zentrova::settings
