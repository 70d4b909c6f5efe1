#pragma once
// The application as the settings layer sees it: the platform it runs on and the settings cache.
//
// One application object owns all state of the core (see shell/app.h); each layer receives it
// through the context class of that layer, which derives from the context of the layer below
// (settings::Context <- portfolio::Context <- quotes::Context <- runtime::Context <- session::Context
// <- shell::App). Tests, tools and benchmarks create the context of the layer they exercise for
// themselves, so two contexts in one process never share settings, runs or caches.
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>

#include "platform/platform.h"
#include "settings/app_settings.h"

namespace zentrova::settings {

// What identifies one state of the configuration file without reading it: a replaced, rewritten or
// removed file gives another stamp. A file that cannot be looked at (no folder) has the empty stamp.
struct ConfigFileStamp {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const ConfigFileStamp&) const = default;
};

// The settings as last read or written by this application, with the stamp of the file they were
// read from (taken before the read, so a change made meanwhile gives another stamp and a re-read) or
// that this application has just written (taken right after the write, under the file lock).
// `generation` counts this application's writes; a reader that missed the cache fills it only when
// no write of this application came between its load and the fill.
struct SettingsCache {
  std::shared_mutex mutex;
  std::optional<AppSettings> slot;
  ConfigFileStamp slot_stamp;
  std::uint64_t generation = 0;
  // Called by read_settings after it loaded the file and before it fills the cache; empty unless a
  // test sets it (to interleave a write). Set it only while no read runs.
  std::function<void()> after_load;
};

class Context {
 public:
  // `platform` must outlive the context.
  explicit Context(platform::Platform& platform) : m_platform(platform) {}
  virtual ~Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  platform::Platform& platform() const { return m_platform; }
  SettingsCache& settings_cache() const { return m_settings_cache; }

 private:
  platform::Platform& m_platform;
  mutable SettingsCache m_settings_cache;
};

}  // namespace zentrova::settings
