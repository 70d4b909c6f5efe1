#pragma once
// The screenshot mode of a window run (ZENTROVA_SCREENSHOT=<file.png>, used by `make demo`): once the
// page reports that it is ready (its start-up has ended and the portfolio table is drawn with its
// figures) and that the price chart's first picture is on screen (the chart is made after the table,
// so its report comes after the ready report or shortly before it), the window is photographed with
// its menu bar above the page, the picture is written as PNG, and the run ends. A page that never
// reports ready is photographed after a generous time-out, and one whose chart does not report (a
// screen without a chart, a chart that cannot draw) a short while after the ready report: both only
// guard the run's end, and the picture shows what the window showed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
             std::chrono::milliseconds limit = std::chrono::seconds(120),
             std::chrono::milliseconds chart_limit = std::chrono::seconds(20));
  ~Screenshot();
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  // The interface's page has finished loading: the time-out starts (once).
  void page_loaded();
  // The page reports that it is ready: the picture is taken now when the chart has reported, else
  // once it does, at the latest after `chart_limit`.
  void page_ready();
  // The page reports the chart's first picture: taken now when the page has reported ready.
  void chart_drawn();

 private:
  // Takes the picture after `wait` unless it is taken first; `warning` is logged when the wait ends it.
  void take_after(std::chrono::milliseconds wait, std::string warning);
  void take();
  void finish(cairo_surface_t* page, const char* failure);

  std::filesystem::path m_target;
  GtkWindow* m_window;
  WebKitWebView* m_view;
  MenuBar m_menu_bar;
  Done m_done;
  std::chrono::milliseconds m_limit;
  std::chrono::milliseconds m_chart_limit;
  guint m_timeout = 0;
  std::string m_timeout_warning;
  bool m_ready = false;
  bool m_chart_drawn = false;
  bool m_taken = false;
  GCancellable* m_cancel = nullptr;
};

}  // namespace zentrova::shell::gtk
