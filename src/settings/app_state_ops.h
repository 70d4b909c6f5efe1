#pragma once
// The settings commands' operations and the once-per-version merge of the built-in servers.
// Log target "app_lib::app_state_ops".
#include <string>
#include <string_view>

#include "base/result.h"
#include "settings/context.h"
#include "settings/app_settings.h"

namespace zentrova::settings {

// Command get_settings: the current settings (read_settings). Never fails.
AppSettings get_settings(const Context& app);

// Command save_settings: stores the settings as given except the keys the application itself keeps
// (`lastPortfolioPath`, `recentPortfolios`, `bundledServersVersion`, `appWindowWidth`,
// `appWindowHeight`), which keep their current values, so a caller's older copy never reverts them.
// One locked read-modify-write (config_file_lock()). Answers the record stored. Error: write_settings'
// text unchanged; nothing is stored then.
[[nodiscard]] Result<AppSettings> save_settings(const Context& app, const AppSettings& settings);

// The current UTC time as "%Y-%m-%dT%H:%M:%S%.3fZ", from the process clock.
std::string current_utc_iso();

// The version key of the built-in servers: the application version, "+", the build number.
std::string bundled_servers_version_key();

// Merges the built-in servers into the stored lists once per version key: a built-in server missing
// from a stored list (by exact name) is appended, one whose first stored copy differs in anything but
// its update time is replaced in place; both get the current time as update time. Unchanged copies
// are left as they are. Each changed list is written, and "menu:servers-reload" is emitted (payload
// null) once when anything changed. The key is then stored in `bundledServersVersion`. Failures are logged only.
void ensure_bundled_servers_applied_for_version(Context& app, std::string_view key);

}  // namespace zentrova::settings
