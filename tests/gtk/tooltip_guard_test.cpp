// The window's tooltip guard: from a press until the pointer moves away, a tooltip the web view
// would show is refused, so a double-click that opens a dialog under a still pointer leaves no
// cell's tooltip drawn over the dialog.
#include "shell/gtk/tooltip_guard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zentrova::shell::gtk {
namespace {

struct Step {
  enum Kind { Press, Motion, Leave } kind;
  double x = 0;
  double y = 0;
};

TEST(TooltipHold, HoldsFromAPressUntilThePointerLeavesItsPlace) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool held;
  };
  const std::vector<Case> cases{
      {"no press", {{Step::Motion, 10, 10}}, false},
      {"a press", {{Step::Press, 100, 40}}, true},
      {"a double-click's jitter",
       {{Step::Press, 100, 40}, {Step::Motion, 101, 41}, {Step::Press, 102, 40}, {Step::Motion, 100, 42}},
       true},
      {"a move away", {{Step::Press, 100, 40}, {Step::Motion, 110, 40}}, false},
      {"a move away, then a press", {{Step::Press, 100, 40}, {Step::Motion, 140, 40}, {Step::Press, 140, 40}}, true},
      {"the pointer leaves the view", {{Step::Press, 100, 40}, {Step::Leave}}, false},
  };
  for (const auto& c : cases) {
    TooltipHold hold;
    for (const auto& s : c.steps) {
      if (s.kind == Step::Press) hold.press(s.x, s.y);
      if (s.kind == Step::Motion) hold.motion(s.x, s.y);
      if (s.kind == Step::Leave) hold.leave();
    }
    EXPECT_EQ(hold.held(), c.held) << c.name;
  }
}

// The glue on a real widget: its own query answers with its tooltip text until a press, and again
// after the pointer moved away.
TEST(TooltipGuard, AWidgetsTooltipIsRefusedFromAPressUntilThePointerMoves) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_event_box_new();
  gtk_widget_set_size_request(area, 200, 100);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_set_tooltip_text(area, "Globex World Equity ETF");
  install_tooltip_guard(area);
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();
  ASSERT_NE(gtk_widget_get_window(area), nullptr);

  auto query = [&] {
    GtkTooltip* tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    g_signal_emit_by_name(area, "query-tooltip", 50, 50, FALSE, tooltip, &shown);
    g_object_unref(tooltip);
    return shown == TRUE;
  };
  auto send = [&](GdkEventType type, double x, double y) {
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    if (type == GDK_BUTTON_PRESS) {
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
    } else {
      event->motion.x = x;
      event->motion.y = y;
    }
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(area, event);
    gdk_event_free(event);
  };

  EXPECT_TRUE(query()) << "a tooltip before any press";
  send(GDK_BUTTON_PRESS, 50, 50);
  send(GDK_BUTTON_PRESS, 51, 50);
  EXPECT_FALSE(query()) << "the tooltip came back after a double-click under a still pointer";
  send(GDK_MOTION_NOTIFY, 52, 51);
  EXPECT_FALSE(query()) << "a pixel's jitter brought the tooltip back";
  send(GDK_MOTION_NOTIFY, 80, 50);
  EXPECT_TRUE(query()) << "no tooltip after the pointer moved on";
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zentrova::shell::gtk
