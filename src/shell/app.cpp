#include "shell/app.h"

namespace zentrova::shell {

App::App(std::unique_ptr<platform::Platform> platform)
    : detail::PlatformOwner{std::move(platform)}, session::Context(*owned_platform) {}

App::~App() = default;

}  // namespace zentrova::shell
