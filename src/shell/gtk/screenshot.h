#pragma once
// The screenshot mode of a window run (ZENTROVA_SCREENSHOT=<file.png>, used by `make demo`): once the
// page reports that it is ready (its start-up has ended and the portfolio table is drawn with its
// figures), the window is photographed with its menu bar above the page, the picture is written as
// PNG, and the run ends. A page that never reports is photographed after a generous time-out, which
// only guards a hang: the run still ends, and the picture shows what the window showed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace zentrova::shell::gtk {

inline constexpr const char* kScreenshotVariable = "ZENTROVA_SCREENSHOT";

class Screenshot {
 public:
  // Called once with the run's exit status: 0 when the picture was written, 1 otherwise.
  using Done = std::function<void(int status)>;
  // The menu bar of the moment (it is rebuilt when the menu changes), or null.
  using MenuBar = std::function<GtkWidget*()>;

  // The file ZENTROVA_SCREENSHOT names, or none when the mode is off.
  static std::optional<std::filesystem::path> requested();

  // Main thread. The window and its view outlive this object.
  Screenshot(std::filesystem::path target, GtkWindow* window, WebKitWebView* view, MenuBar menu_bar, Done done,
             std::chrono::milliseconds limit = std::chrono::seconds(120));
  ~Screenshot();
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  // The interface's page has finished loading: the time-out starts (once).
  void page_loaded();
  // The page reports that it is ready: the picture is taken now (once).
  void page_ready();

 private:
  void take();
  void finish(cairo_surface_t* page, const char* failure);

  std::filesystem::path m_target;
  GtkWindow* m_window;
  WebKitWebView* m_view;
  MenuBar m_menu_bar;
  Done m_done;
  std::chrono::milliseconds m_limit;
  guint m_timeout = 0;
  bool m_taken = false;
  GCancellable* m_cancel = nullptr;
};

}  // namespace zentrova::shell::gtk
