#include "shell/gtk/tooltip_guard.h"

#include <cmath>

namespace zentrova::shell::gtk {
namespace {

// A hand that double-clicks moves the pointer by a pixel or two between and after the clicks.
constexpr double kJitterPx = 3.0;

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer hold) {
  static_cast<TooltipHold*>(hold)->press(event->x, event->y);
  return FALSE;  // the web view handles the press as before
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer hold) {
  static_cast<TooltipHold*>(hold)->motion(event->x, event->y);
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer hold) {
  static_cast<TooltipHold*>(hold)->leave();
  return FALSE;
}

// Connected before the widget's own handler: while held, the query ends here without a tooltip.
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer hold) {
  if (!static_cast<TooltipHold*>(hold)->held()) return FALSE;
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace

void TooltipHold::press(double x, double y) {
  m_held = true;
  m_x = x;
  m_y = y;
}

void TooltipHold::motion(double x, double y) {
  if (m_held && std::hypot(x - m_x, y - m_y) > kJitterPx) m_held = false;
}

void install_tooltip_guard(GtkWidget* widget) {
  auto* hold = new TooltipHold();
  g_object_set_data_full(G_OBJECT(widget), "zentrova-tooltip-hold", hold,
                         [](gpointer data) { delete static_cast<TooltipHold*>(data); });
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), hold);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), hold);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(on_leave), hold);
  g_signal_connect(widget, "query-tooltip", G_CALLBACK(on_query_tooltip), hold);
}

}  // namespace zentrova::shell::gtk
