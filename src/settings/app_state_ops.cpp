/*
 * Reads and saves the application settings for the interface, and brings the stored server lists
 * up to the built-in ones when the version key changes. Both writing paths hold the configuration
 * file lock from their first read to their last write, since each decides what to write from what
 * it has just read. The merge works on copies in memory and writes back the lists that differ.
 */
#include "settings/app_state_ops.h"

#include <algorithm>

#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/version.h"
#include "settings/builtin_servers.h"
#include "settings/server_config_store.h"
#include "settings/settings_store.h"
#include "records/payload_records.h"
#include "platform/events.h"

namespace zentrova::settings {
namespace {

auto logger() { return log::get("app_lib::app_state_ops"); }

// Adds missing built-in servers and replaces stored copies whose content differs; returns whether
// the list changed.
template <class S>
bool merge_list(std::vector<S>& stored, const std::vector<S>& builtin, std::string_view kind) {
  bool changed = false;
  for (const auto& b : builtin) {
    // The name alone identifies a server, so stored servers under other names stay untouched, and
    // of several with the same name only the first is compared. The search runs anew for each
    // built-in server because appending may move the elements.
    auto it = std::find_if(stored.begin(), stored.end(), [&](const S& s) { return s.name == b.name; });
    if (it == stored.end()) {
      logger()->debug("adding {} server from bundle: {}", kind, b.name);
      S copy = b;
      copy.updated_at = current_utc_iso();
      stored.push_back(std::move(copy));
      changed = true;
    } else if (!records::same_but_update_time(*it, b)) {
      logger()->debug("overwriting {} server from bundle: {}", kind, b.name);
      S copy = b;
      // The built-in copy carries no update time, so it is stamped here. The comparison above
      // ignores that field; otherwise a copy stamped by an earlier merge would differ every time.
      // Any other edit to a stored copy is lost here.
      copy.updated_at = current_utc_iso();
      *it = std::move(copy);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

AppSettings get_settings(const Context& app) {
  logger()->trace("get_settings: retrieving application settings");
  return read_settings(app);
}

Result<AppSettings> save_settings(const Context& app, const AppSettings& settings) {
  std::lock_guard lock(config_file_lock());
  const AppSettings current = read_settings(app);
  AppSettings stored = settings;
  // These five come from the record read under the lock, not from the caller. If a window width of
  // 1200 was stored after the caller fetched its settings with 1000, 1200 stays.
  stored.last_portfolio_path = current.last_portfolio_path;
  stored.recent_portfolios = current.recent_portfolios;
  stored.bundled_servers_version = current.bundled_servers_version;
  stored.app_window_width = current.app_window_width;
  stored.app_window_height = current.app_window_height;
  if (auto w = write_settings(app, stored); !w) return fail(w.error());
  // The path is resolved for the log line only; the settings are already written, so a failure
  // here does not fail the save.
  if (auto path = config_store_path(app)) {
    logger()->info("save_settings: successfully saved settings file '{}'", path->string());
  } else {
    logger()->warn("save_settings: saved settings but failed to resolve settings file path: {}", path.error());
  }
  return stored;
}

std::string current_utc_iso() { return format_utc_millis(clock().now()); }

std::string bundled_servers_version_key() { return std::string(kAppVersion) + "+" + std::string(kBuildNumber); }

void ensure_bundled_servers_applied_for_version(Context& app, std::string_view key) {
  // One load-modify-write of the lists and the settings: no other writer may slip in between.
  std::lock_guard lock(config_file_lock());
  AppSettings settings = read_settings(app);
  // Tests for equality, not for a newer version: with "1.2.0+45" stored, both "1.2.0+46" and
  // "1.2.0+44" run the merge, as does an absent value.
  if (settings.bundled_servers_version && *settings.bundled_servers_version == key) {
    logger()->debug("bundled servers already applied for version {}; skipping", key);
    return;
  }
  logger()->info("applying bundled servers.json for app version {}", key);
  auto builtin = default_server_config();
  auto quotes = read_servers(app);
  auto imports = read_import_servers(app);
  bool quotes_changed = merge_list(quotes, builtin.quote_servers, "quote");
  bool imports_changed = merge_list(imports, builtin.import_servers, "import");
  if (!quotes_changed && !imports_changed) {
    logger()->debug("bundled servers already match stored config");
  } else {
    // Only a changed list is written: an unchanged one may be the built-in fallback of a stored
    // value that could not be read, which must not be replaced.
    if (quotes_changed) {
      if (auto w = write_servers(app, quotes); !w) {
        logger()->warn("failed to write quote servers while applying bundled servers: {}", w.error());
      }
    }
    if (imports_changed) {
      if (auto w = write_import_servers(app, imports); !w) {
        logger()->warn("failed to write import servers while applying bundled servers: {}", w.error());
      }
    }
    (void)platform::emit(app.platform(), records::kServersReloadEvent);
    logger()->info("bundled servers merged successfully for version {}", key);
  }
  // Also reached when nothing differed, so that the next start with this key returns early.
  auto stored = update_settings(app, [&](AppSettings& s) { s.bundled_servers_version = std::string(key); });
  if (!stored) {
    logger()->warn("failed to persist bundledServersVersion={} in settings: {}", key, stored.error());
  }
}

}  // namespace zentrova::settings
