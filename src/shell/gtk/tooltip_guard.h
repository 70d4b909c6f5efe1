#pragma once
// A tooltip over the web view stays hidden from a button press until the pointer really moves.
//
// The page's tooltips (a cell's title) are shown by the web view itself: each time the page tells it
// the element under the pointer, it sets the widget's tooltip text and asks for it to be shown. A
// press hides a shown tooltip, but the page, redrawn under a still pointer (a double-click that opens
// a dialog), can tell the old element once more and bring its tooltip back over the dialog, where it
// stays until the pointer moves. The guard refuses every tooltip query from a press until the pointer
// leaves the press's place by more than a jitter's width, as a desktop's own controls behave.
#include <gtk/gtk.h>

namespace zentrova::shell::gtk {

// The guard's state, apart from the widget: where the last press was, whether tooltips are held back.
class TooltipHold {
 public:
  void press(double x, double y);
  void motion(double x, double y);
  // Leaving the widget ends a hold: the pointer comes back somewhere else.
  void leave() { m_held = false; }
  [[nodiscard]] bool held() const { return m_held; }

 private:
  bool m_held = false;
  double m_x = 0;
  double m_y = 0;
};

// Connects a TooltipHold to `widget` (press, motion, leave and tooltip query); it lives as long as
// the widget.
void install_tooltip_guard(GtkWidget* widget);

}  // namespace zentrova::shell::gtk
