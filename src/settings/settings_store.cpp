/*
 * Loads the JSON configuration file, rewrites it whole, and serves the settings inside it from a
 * cache held by the application context. Writers take config_file_lock() first, load the file, set
 * unusable content aside, replace the file, then refresh the cache. Readers take only the cache's
 * mutex and decide by a file stamp whether the cached record still holds. Where both locks are
 * needed, the file lock comes first. A generation counter keeps a slow reader from putting an
 * older record over one just written.
 */
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "base/clock.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "records/json_text.h"

namespace zentrova::settings {
namespace {

auto settings_store_log() { return log::get("app_lib::settings_store"); }

// Two calls within one millisecond give the same text, so a caller that needs a unique name has to
// add its own suffix.
std::string stamp_for_file_name() {
  std::string t = format_utc_millis(clock().now());  // 2026-09-25T10:02:07.045Z
  std::string out;
  for (char c : t)
    if (c != '-' && c != ':') out += c;
  return out;  // 20260925T100207.045Z
}

// The file's stamp; the empty stamp when there is no folder to look in.
ConfigFileStamp config_file_stamp(const Result<std::filesystem::path>& path) {
  ConfigFileStamp out;
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return out;
  // Replacing the file by rename gives it another inode, while an edit in place shows in the size
  // or the times. The change time also moves when a program sets the modification time back.
  out.present = true;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The cast to 64 bits
  // comes before the multiplication so that the product does not overflow a narrower type.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return out;
}

// Puts a record this application has just written (or found already stored) into the cache.
void cache_settings(const Context& app, AppSettings settings, const ConfigFileStamp& stamp) {
  auto& c = app.settings_cache();
  std::unique_lock lock(c.mutex);
  // Tells a read_settings call that is still loading that its result may be older than this
  // record.
  c.generation += 1;
  c.slot = std::move(settings);
  c.slot_stamp = stamp;
}

}  // namespace

Result<std::filesystem::path> config_store_path(const Context& app) {
  auto dir = app.platform().config_dir();
  if (!dir) return fail("failed to resolve app config dir: " + dir.error());
  return *dir / std::string(kConfigFileName);
}

LoadedConfig load_config(const std::filesystem::path& path) {
  settings_store_log()->trace("load_config_json: reading from {}", path.string());
  LoadedConfig out{nlohmann::json::object(), ConfigState::missing};
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link that leads nowhere counts as
  // present and ends up unusable rather than missing.
  bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  auto text = read_file(path);
  if (!text) {
    if (present) {
      out.state = ConfigState::unusable;
      settings_store_log()->warn("load_config_json: config file not found or not readable: {}", text.error());
    } else {
      settings_store_log()->trace("load_config_json: config file not found or not readable: {}", text.error());
    }
    settings_store_log()->trace("load_config_json: successfully loaded config");
    return out;
  }
  // Handled before parsing, since the parser refuses empty text and the file would then count as
  // unusable and be kept aside for nothing.
  if (text->empty()) {
    out.state = ConfigState::empty_file;
    settings_store_log()->warn("load_config_json: config file {} is empty, reading it as holding nothing", path.string());
    settings_store_log()->trace("load_config_json: successfully loaded config");
    return out;
  }
  try {
    // Nesting is bounded as in every JSON text we read: copying, comparing and writing a value
    // recurse, and a file nested thousands deep would overflow the stack on the next write.
    auto bounded = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      // The parser reports depth 0 for the outermost container, so depth + 1 is the nesting level.
      // With a limit of 128, level 127 still passes and the start of level 128 throws, which the
      // handler below turns into an unusable file.
      if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
          depth + 1 >= records::kMaxJsonDepth) {
        throw std::runtime_error("recursion limit exceeded");
      }
      return true;
    };
    out.value = nlohmann::json::parse(*text, bounded);
    // An array or a plain value stays in `value` for callers that can read it, but is marked
    // unusable so that a writer keeps the file before replacing it.
    out.state = out.value.is_object() ? ConfigState::usable : ConfigState::unusable;
    if (!out.value.is_object()) {
      settings_store_log()->warn("load_config_json: config file {} does not hold a JSON object", path.string());
    }
  } catch (const std::exception& e) {
    out.value = nlohmann::json::object();
    out.state = ConfigState::unusable;
    settings_store_log()->warn("load_config_json: config file {} is not valid JSON, reading it as holding nothing: {}",
                               path.string(), e.what());
  }
  settings_store_log()->trace("load_config_json: successfully loaded config");
  return out;
}

nlohmann::json load_config_json(const std::filesystem::path& path) { return load_config(path).value; }

Status write_config_json(const std::filesystem::path& path, const nlohmann::json& value) {
  settings_store_log()->trace("write_config_json: writing to {}", path.string());
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("failed to create config dir: " + ec.message());
  }
  std::string text;
  try {
    // The whole text is built before the file is touched, so a value that cannot be serialized
    // costs nothing on disk.
    text = records::json_to_pretty(value);
  } catch (const std::exception& e) {
    return fail(std::string("failed to serialize config store: ") + e.what());
  }
  if (auto w = write_file_atomic(path, text); !w) return fail("failed to write config store: " + w.error());
  settings_store_log()->info("write_config_json: successfully wrote config");
  return {};
}

std::recursive_mutex& config_file_lock() {
  // Allocated once and never freed, so a thread still running while static objects are destroyed
  // at exit finds a live mutex.
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

Status keep_unusable_config(const std::filesystem::path& path, std::string_view reason) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A failed size query does not end the function: a missing file is sorted out by the existence
  // check below, and other failures go on to the link attempt.
  if (!ec && size == 0) return {};
  // A symbolic link is followed: the content to keep is its target's, which the write replaces. A
  // link that leads nowhere has no content.
  if (!std::filesystem::exists(path, ec) && !ec) return {};
  auto base = path.string() + ".corrupt-" + stamp_for_file_name();
  std::filesystem::path target = base;
  // Names already taken, dangling links included, are passed over: the second file with the same
  // stamp ends in "-2", the third in "-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = base + "-" + std::to_string(n);
  }
  // A hard link is enough because the later write renames a new file over the path and leaves the
  // old inode, now reachable under the kept name, as it was.
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    std::string link_error = std::strerror(errno);
    auto bytes = read_file(path);
    if (!bytes) return fail("failed to keep unusable config file: " + link_error);
    if (auto w = write_file_atomic(target, *bytes); !w) return fail("failed to keep unusable config file: " + w.error());
  }
  settings_store_log()->warn("write_config_json: kept unusable config file as {} before replacing it ({})", target.string(),
                             reason);
  return {};
}

Status set_config_value(const std::filesystem::path& path, std::string_view key, nlohmann::json value) {
  std::lock_guard lock(config_file_lock());
  auto loaded = load_config(path);
  // The move empties only `value`; `state` is still needed below.
  nlohmann::json obj = loaded.value.is_object() ? std::move(loaded.value) : nlohmann::json::object();
  obj[std::string(key)] = std::move(value);
  if (loaded.state == ConfigState::unusable) {
    // A failure here stops the write, since going on would destroy the only copy of the content.
    if (auto k = keep_unusable_config(path, "its content could not be used"); !k) return k;
  }
  return write_config_json(path, obj);
}

nlohmann::json merged_settings_value(const nlohmann::json& loaded) {
  nlohmann::json out = records::to_value(default_app_settings());
  if (!loaded.is_object()) return out;
  auto it = loaded.find("settings");
  if (it == loaded.end() || !it->is_object() || it->empty()) return out;
  // Members are replaced whole, not merged in depth. Defaults {a:1, b:2} with stored {b:5, x:9}
  // give {a:1, b:5, x:9}.
  for (auto m = it->begin(); m != it->end(); ++m) out[m.key()] = m.value();
  return out;
}

AppSettings settings_from_merged_value(const nlohmann::json& merged) {
  const AppSettings defaults = default_app_settings();
  const nlohmann::json default_value = records::to_value(defaults);
  AppSettings out = defaults;
  for (const auto& f : records::RecordDesc<AppSettings>::fields()) {
    std::string key(f.key);
    auto it = merged.find(key);
    if (it == merged.end()) continue;  // keeps the default
    // A failed read may leave the field half changed, so the default is read into it again instead
    // of relying on the value it started with.
    if (auto err = f.read(out, records::Node(*it))) {
      settings_store_log()->warn("read_settings: stored setting `{}` is invalid, using its default: {}", key, err->message);
      (void)f.read(out, records::Node(default_value.at(key)));
    }
  }
  return out;
}

AppSettings read_settings(const Context& app) {
  auto& c = app.settings_cache();
  auto path = config_store_path(app);
  // Taken before the file is read. If the file changes in between, the cached stamp is the older
  // one and the next call reads again; a stamp taken afterwards could tie old content to the new
  // file.
  const ConfigFileStamp stamp = config_file_stamp(path);
  std::uint64_t observed;
  {
    std::shared_lock lock(c.mutex);
    if (c.slot && c.slot_stamp == stamp) return *c.slot;
    observed = c.generation;
  }
  AppSettings result;
  if (!path) {
    settings_store_log()->warn("read_settings: failed to resolve config path, using defaults");
    result = default_app_settings();
  } else {
    auto loaded = load_config_json(*path);
    // This check only produces the warning; merged_settings_value falls back to the defaults by
    // itself.
    if (loaded.is_object() && loaded.contains("settings")) {
      const auto& stored = loaded["settings"];
      if (!stored.is_object()) {
        settings_store_log()->warn("read_settings: stored settings are not an object, using defaults");
      }
    }
    result = settings_from_merged_value(merged_settings_value(loaded));
  }
  // Runs without the cache mutex held, so it may read or write settings itself.
  if (auto observer = c.after_load) observer();  // a copy: the observer may replace itself
  {
    std::unique_lock lock(c.mutex);
    // If the generation was 4 at the start and a write made it 5, the writer's record stays and is
    // returned. Plain reads do not raise the generation.
    if (!c.slot || c.generation == observed) {
      c.slot = result;
      c.slot_stamp = stamp;
    } else {
      result = *c.slot;  // a newer record was written meanwhile
    }
  }
  if (path) settings_store_log()->info("read_settings: successfully loaded settings file '{}'", path->string());
  return result;
}

Status write_settings(const Context& app, const AppSettings& settings) {
  std::lock_guard file_lock(config_file_lock());
  std::string payload;
  try {
    // The text serves the trace lines only, so failing to build it does not stop the write.
    payload = records::to_compact(settings);
  } catch (const std::exception&) {
    payload = "<settings serialization error>";
  }
  // The comparison is with the effective record, so storing the defaults when no file exists
  // creates none.
  if (read_settings(app) == settings) {
    settings_store_log()->trace("write_settings: skipped write because settings are unchanged, payload={}", payload);
    return {};
  }
  settings_store_log()->trace("write_settings: persisting settings payload={}", payload);
  auto path = config_store_path(app);
  if (!path) return fail(path.error());
  // Takes the recursive file lock a second time and replaces the whole "settings" object, where
  // set_setting_values touches single members.
  if (auto w = set_config_value(*path, "settings", records::to_value(settings)); !w) return w;
  // The stamp is taken after the write and still under the file lock, so it describes the file
  // just written.
  cache_settings(app, settings, config_file_stamp(path));
  settings_store_log()->trace("write_settings: successfully persisted settings payload={}", payload);
  return {};
}

Status set_setting_values(const Context& app, const nlohmann::json& members) {
  std::lock_guard file_lock(config_file_lock());
  auto path = config_store_path(app);
  if (!path) return fail(path.error());
  // Used only when nothing is written; after a write the file has a new stamp.
  const ConfigFileStamp stamp = config_file_stamp(path);
  auto loaded = load_config(*path);
  nlohmann::json obj = loaded.value.is_object() ? std::move(loaded.value) : nlohmann::json::object();
  if (!obj.contains("settings") || !obj["settings"].is_object()) obj["settings"] = nlohmann::json::object();
  auto* stored = &obj["settings"];
  bool changed = false;
  for (auto m = members.begin(); m != members.end(); ++m) {
    auto it = stored->find(m.key());
    // A member that is absent counts as changed even if the given value equals its default, so it
    // becomes stored explicitly.
    if (it != stored->end() && *it == m.value()) continue;
    (*stored)[m.key()] = m.value();
    changed = true;
  }
  if (!changed) {
    // The file may hold these values because another process wrote them: the cache takes what the
    // file holds, so no caller goes on from an older record.
    cache_settings(app, settings_from_merged_value(merged_settings_value(obj)), stamp);
    return {};
  }
  if (loaded.state == ConfigState::unusable) {
    if (auto k = keep_unusable_config(*path, "its content could not be used"); !k) return k;
  }
  if (auto w = write_config_json(*path, obj); !w) return w;
  cache_settings(app, settings_from_merged_value(merged_settings_value(obj)), config_file_stamp(path));
  return {};
}

Result<AppSettings> update_settings(const Context& app, const std::function<void(AppSettings&)>& change) {
  std::lock_guard file_lock(config_file_lock());
  const AppSettings before = read_settings(app);
  AppSettings after = before;
  change(after);
  const nlohmann::json old_value = records::to_value(before);
  const nlohmann::json new_value = records::to_value(after);
  nlohmann::json members = nlohmann::json::object();
  // Both records are compared in written form. If {a:1, b:2} becomes {a:1, b:3}, only {b:3} is
  // passed on and `a` stays as the file has it.
  for (auto m = new_value.begin(); m != new_value.end(); ++m) {
    auto was = old_value.find(m.key());
    if (was == old_value.end() || *was != m.value()) members[m.key()] = m.value();
  }
  if (members.empty()) return before;
  if (auto w = set_setting_values(app, members); !w) return fail(w.error());
  // Normally answered from the cache that set_setting_values has just refreshed.
  return read_settings(app);
}

void track_recent_portfolio(AppSettings& settings, std::string_view path) {
  // Works on a copy, so `path` may point into the settings' own list. With [a, b, c] and path b
  // the result is [b, a, c].
  std::vector<std::string> list = settings.recent_portfolios.value_or(std::vector<std::string>{});
  std::erase_if(list, [&](const std::string& e) { return e == path; });
  list.insert(list.begin(), std::string(path));
  if (list.size() > 10) list.resize(10);
  settings.last_portfolio_path = std::string(path);
  settings.recent_portfolios = std::move(list);
}

}  // namespace zentrova::settings
