#include "shell/gtk_loader.h"

#include <dlfcn.h>

#include <string>
#include <system_error>
#include <vector>

#include "shell/gtk/module_entry.h"

namespace zentrova::shell {
namespace {

using CreateFn = int (*)(const GtkFrontendOptions*, Frontend**, std::string*);

// Where the module may live: <program dir>/../lib/zentrova/ (installed) and <program dir>/lib/zentrova/
// (the build tree, where the program sits at the top of the build folder).
std::vector<std::filesystem::path> module_candidates() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = exe.parent_path();
  return {dir.parent_path() / "lib" / "zentrova" / gtk::kModuleFileName, dir / "lib" / "zentrova" / gtk::kModuleFileName};
}

}  // namespace

Result<std::unique_ptr<Frontend>> load_gtk_frontend(const GtkFrontendOptions& options) {
  const auto candidates = module_candidates();
  std::string tried;
  void* handle = nullptr;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // The module is never unloaded: GTK and WebKit keep threads and type registrations alive until
    // the process ends.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* cause = ::dlerror();
      return fail("cannot load the window module " + path.string() + ": " + (cause ? cause : "unknown error"));
    }
    break;
  }
  if (!handle) return fail("the window module is missing (looked for " + tried + ")");
  auto create = reinterpret_cast<CreateFn>(::dlsym(handle, gtk::kCreateFrontendSymbol));
  if (!create) return fail(std::string("the window module has no entry point ") + gtk::kCreateFrontendSymbol);
  Frontend* frontend = nullptr;
  std::string error;
  if (create(&options, &frontend, &error) != 0 || !frontend) {
    return fail(error.empty() ? std::string("the window module failed without a cause") : error);
  }
  return std::unique_ptr<Frontend>(frontend);
}

}  // namespace zentrova::shell
