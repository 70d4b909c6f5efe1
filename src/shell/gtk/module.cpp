// The window module's entry points: the front end of a window run and the test hook.
#include <exception>
#include <memory>

#include "base/logging.h"
#include "platform/desktop_folders.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/module_entry.h"
#include "shell/gtk/window_shell.h"

namespace zentrova::shell::gtk {
namespace {

class GtkFrontend : public Frontend {
 public:
  GtkFrontend(std::shared_ptr<WindowShell> shell, std::unique_ptr<platform::Platform> platform)
      : m_shell(std::move(shell)), m_platform(std::move(platform)) {}

  std::unique_ptr<platform::Platform> take_platform() override { return std::move(m_platform); }

  Status start(const CommandRouter& router) override {
    m_shell->start(router);
    return {};
  }

  int run(MainQueue& queue) override { return m_shell->run(queue); }

  WebKitWebView* web_view() const { return m_shell->web_view(); }

 private:
  std::shared_ptr<WindowShell> m_shell;
  std::unique_ptr<platform::Platform> m_platform;
};

}  // namespace
}  // namespace zentrova::shell::gtk

extern "C" int zentrova_gtk_create_frontend(const zentrova::shell::GtkFrontendOptions* options,
                                            zentrova::shell::Frontend** out, std::string* error) {
  using namespace zentrova;
  try {
    if (!gtk_init_check(nullptr, nullptr)) {
      *error = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)";
      return 1;
    }
    // Before the first window: its WM_CLASS names the desktop entry's StartupWMClass. Set only once
    // a display is open, so a run that fails here leaves nothing of GDK's behind.
    gdk_set_program_class(shell::gtk::kWindowClass);
    auto folders = platform::resolve_desktop_folders();
    if (!folders) {
      *error = folders.error();
      return 1;
    }
    auto shell = std::make_shared<shell::gtk::WindowShell>(options->data_dir, options->title);
    auto desktop = std::make_unique<shell::gtk::GtkPlatform>(shell, *folders);
    *out = new shell::gtk::GtkFrontend(std::move(shell), std::move(desktop));
    return 0;
  } catch (const std::exception& e) {
    *error = e.what();
    return 1;
  }
}

extern "C" void* zentrova_gtk_test_web_view(zentrova::shell::Frontend* frontend) {
  auto* gtk = dynamic_cast<zentrova::shell::gtk::GtkFrontend*>(frontend);
  return gtk ? gtk->web_view() : nullptr;
}
