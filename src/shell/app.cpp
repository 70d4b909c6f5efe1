/*
 * Forwards two virtual calls of the session context to the menu and the sidecar runner.
 */
#include "shell/app.h"

#include "runtime/sidecar_runner.h"
#include "shell/menu_model.h"

namespace zentrova::shell {

// The context gets the object through owned_platform, as the parameter is already empty by then.
App::App(std::unique_ptr<platform::Platform> platform)
    : detail::PlatformOwner{std::move(platform)}, session::Context(*owned_platform) {}

App::~App() = default;

Status App::refresh_app_menu() { return present_app_menu(*this); }

Result<records::JsSidecarResponse> App::render_page(const quotes::SidecarPage& page, const quotes::SidecarLimits& limits) {
  return runtime::run_sidecar_child(platform(), page, limits);
}

}  // namespace zentrova::shell
