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

// The settings as last read or written by this application. `generation` counts successful writes;
// a reader that missed the cache fills it only while it is still empty or holds a record older than
// the reader's load.
struct SettingsCache {
  std::shared_mutex mutex;
  std::optional<AppSettings> slot;
  std::uint64_t slot_generation = 0;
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
