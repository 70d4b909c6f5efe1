#pragma once
// Renders a menu model as a GtkMenuBar.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zentrova::shell::gtk {

// A new menu bar for `menu`. Labels are shown literally (no mnemonics). An action item calls
// `activated` with its id, and its accelerator is bound in `accelerators`; a predefined item runs its
// editing command in `view` and shows its usual shortcut without binding it, so the page keeps those
// keys. Main thread.
GtkWidget* build_menu_bar(const platform::MenuModel& menu, WebKitWebView* view, GtkAccelGroup* accelerators,
                          std::function<void(const std::string& id)> activated);

// An accelerator text such as "CmdOrCtrl+Shift+O" in GTK's form ("<Control><Shift>o"); nothing for an
// empty text, an unknown modifier or a missing key.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator);

}  // namespace zentrova::shell::gtk
