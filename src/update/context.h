#pragma once
// The application as the self-updater sees it: the runtime context plus the updates the last checks
// offered and the one install that may run at a time.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/context.h"

namespace zentrova::update {

// One release a check offered: what its install downloads and verifies.
struct OfferedUpdate {
  std::string version;
  std::string url;
  std::string signature;  // the feed's Base64 text, parsed again by the install
  std::optional<std::uint64_t> size;
};

struct UpdaterState {
  std::mutex mutex;
  std::map<std::string, OfferedUpdate> offers;  // by rid; guarded by mutex
  std::uint64_t last_rid = 0;                   // guarded by mutex
  bool installing = false;                      // guarded by mutex
};

class Context : public runtime::Context {
 public:
  using runtime::Context::Context;

  UpdaterState& updater_state() { return m_updater; }

 private:
  UpdaterState m_updater;
};

}  // namespace zentrova::update
