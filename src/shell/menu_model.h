#pragma once
// The menu bar of the program: its model (plain data, rendered by the desktop platform) and its
// presentation after every change of the active portfolio or of the recent list.
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "session/context.h"

namespace zentrova::shell {

// The menu bar: the application menu, File (its third entry the "Open Recent" submenu with one item
// "menu_open_recent_<index>" per recent path, labelled with the path), Edit and View.
platform::MenuModel build_app_menu_model(const std::vector<std::string>& recent_portfolios);

// Builds the menu bar from the recent list of the current settings and installs it on the platform.
// Writes no log line. Error: "failed to set app menu: " + the platform's message.
[[nodiscard]] Status present_app_menu(session::Context& app);

}  // namespace zentrova::shell
