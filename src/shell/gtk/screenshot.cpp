/*
 * Takes one picture of the window, writes it as a PNG and reports 0 or 1 through the done
 * callback. page_loaded() starts a time limit, which page_ready() replaces with a wait for the
 * chart. Either both reports or the running limit lead to take(), which acts only once. The
 * snapshot is asynchronous and ends in finish(). The state has no lock and the timers fire in the
 * default main context, so calls belong on the main thread.
 */
#include "shell/gtk/screenshot.h"

#include <cstdlib>
#include <string>

#include "base/logging.h"

namespace zentrova::shell::gtk {
namespace {

constexpr std::string_view kScreenshotLog = "app_lib::window";

}  // namespace

std::optional<std::filesystem::path> Screenshot::requested() {
  // An empty variable counts as unset.
  const char* target = std::getenv(kScreenshotVariable);
  if (!target || !*target) return std::nullopt;
  return std::filesystem::path(target);
}

Screenshot::Screenshot(std::filesystem::path target, GtkWindow* window, WebKitWebView* view, MenuBar menu_bar, Done done,
                       std::chrono::milliseconds limit, std::chrono::milliseconds chart_limit)
    : m_target(std::move(target)),
      m_window(window),
      m_view(view),
      m_menu_bar(std::move(menu_bar)),
      m_done(std::move(done)),
      m_limit(limit),
      m_chart_limit(chart_limit),
      m_cancel(g_cancellable_new()) {}

Screenshot::~Screenshot() {
  if (m_timeout) g_source_remove(m_timeout);
  // A snapshot still under way finds itself cancelled and leaves this object alone.
  g_cancellable_cancel(m_cancel);
  g_object_unref(m_cancel);
}

void Screenshot::page_loaded() {
  // A repeated load report doesn't extend a running limit, nor does a late one disturb the wait
  // for the chart.
  if (m_taken || m_timeout) return;
  take_after(m_limit, "screenshot: the page did not report ready within " + std::to_string(m_limit.count() / 1000) +
                          " s; taking the picture as it is");
}

void Screenshot::page_ready() {
  if (m_taken || m_ready) return;
  m_ready = true;
  // The two reports may come in either order; the chart's may already have been noted by
  // chart_drawn().
  if (m_chart_drawn) return take();
  take_after(m_chart_limit, "screenshot: the chart did not report its first picture within " +
                                std::to_string(m_chart_limit.count()) +
                                " ms of the ready report; taking the picture as it is");
}

void Screenshot::chart_drawn() {
  m_chart_drawn = true;
  if (m_ready) take();
}

void Screenshot::take_after(std::chrono::milliseconds wait, std::string warning) {
  // Only one timer runs at a time, and the warning kept is the one that belongs to it.
  if (m_timeout) g_source_remove(m_timeout);
  m_timeout_warning = std::move(warning);
  m_timeout = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer self) -> gboolean {
        auto* shot = static_cast<Screenshot*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and take()
        // doesn't remove it as well.
        shot->m_timeout = 0;
        log::get(kScreenshotLog)->warn("{}", shot->m_timeout_warning);
        shot->take();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Screenshot::take() {
  if (m_taken) return;
  m_taken = true;
  if (m_timeout) g_source_remove(m_timeout);
  m_timeout = 0;
  if (!gtk_widget_get_visible(GTK_WIDGET(m_window))) gtk_widget_show(GTK_WIDGET(m_window));
  webkit_web_view_get_snapshot(
      m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, m_cancel,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Only the destructor cancels, so `self` may be gone here: this path returns without
        // touching it.
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string failure = error ? error->message : "no image";
        if (error) g_error_free(error);
        if (cancelled) {
          if (page) cairo_surface_destroy(page);
          return;
        }
        static_cast<Screenshot*>(self)->finish(page, page ? nullptr : failure.c_str());
      },
      this);
}

// Takes ownership of `page` and destroys it after use; null means that the snapshot failed.
void Screenshot::finish(cairo_surface_t* page, const char* failure) {
  int status = 0;
  if (!page) {
    log::get(kScreenshotLog)->error("screenshot failed: {}", failure ? failure : "no image");
    status = 1;
  } else {
    // The menu bar above the page, as the window shows them.
    GtkWidget* menu_bar = m_menu_bar ? m_menu_bar() : nullptr;
    const int menu_height = menu_bar ? gtk_widget_get_allocated_height(menu_bar) : 0;
    const int width = cairo_image_surface_get_width(page);
    const int height = cairo_image_surface_get_height(page);
    // With a menu bar 30 high and a page of 800 by 600, the image is 800 by 630 and the page is
    // painted from y = 30.
    cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, menu_height + height);
    cairo_t* cr = cairo_create(whole);
    if (menu_height > 0) gtk_widget_draw(menu_bar, cr);
    cairo_set_source_surface(cr, page, 0, menu_height);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (cairo_surface_write_to_png(whole, m_target.c_str()) != CAIRO_STATUS_SUCCESS) {
      log::get(kScreenshotLog)->error("cannot write the screenshot to {}", m_target.string());
      status = 1;
    } else {
      log::get(kScreenshotLog)->info("screenshot written to {}", m_target.string());
    }
    cairo_surface_destroy(whole);
    cairo_surface_destroy(page);
  }
  // Comes last, so no member is used after the callback has run.
  if (m_done) m_done(status);
}

}  // namespace zentrova::shell::gtk
