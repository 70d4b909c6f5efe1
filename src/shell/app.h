#pragma once
// The application object: the one owner of the core's state. `main` creates one; each tool, test and
// benchmark that needs the whole program creates its own.
//
// What it owns, and who reads it through which layer's context:
//   platform              folders, events, dialogs, menu, window        every layer (settings::Context)
//   settings cache        the settings as last read or written            settings::Context
//   after-change effects  metrics cache clear, flush scheduling           portfolio::Context (virtual)
//   quote runs            run ids and cancel flags                        quotes::Context
//   quote metrics cache   per portfolio path and timeframe, telemetry     quotes::Context
//   page renderer         the sidecar child for script-rendered pages     quotes::Context (virtual)
//   runtime operations    the install/uninstall slot and cancel request   runtime::Context
//   session               active portfolio, pending open path, flush      session::Context
//                         timer and lock, menu rebuild (virtual), the menu's recent list and the
//                         window size waiting to be stored (ShellState)
// Process-wide by nature, and so not here: the per-file write lock, change generation and recovery
// gate of portfolio files (db/registry.h), the log sinks, the asynchronous pools and timers, the
// clock.
#include <memory>

#include "platform/platform.h"
#include "session/context.h"

namespace zentrova::shell {

namespace detail {
// Holds the platform so that it is constructed before, and destroyed after, the contexts that use it.
struct PlatformOwner {
  std::unique_ptr<platform::Platform> owned_platform;
};
}  // namespace detail

class App : private detail::PlatformOwner, public session::Context {
 public:
  explicit App(std::unique_ptr<platform::Platform> platform);
  ~App() override;

  // The program's menu bar (shell/menu_model.h).
  Status refresh_app_menu() override;

  // Script-rendered quote pages go through the JavaScript runtime's sidecar runner.
  Result<records::JsSidecarResponse> render_page(const quotes::SidecarPage& page,
                                                 const quotes::SidecarLimits& limits) override;
};

}  // namespace zentrova::shell
