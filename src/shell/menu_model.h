#pragma once
// The menu bar of the program: its model (plain data, rendered by the desktop platform) and its
// presentation after every change of the active portfolio or of the recent list.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "session/context.h"

namespace zentrova::shell {

// The menu bar: the application menu, File (its third entry the "Open Recent" submenu with one item
// "menu_open_recent_<index>" per recent path, labelled with the path), Edit and View.
platform::MenuModel build_app_menu_model(const std::vector<std::string>& recent_portfolios);

// Builds the menu bar from the recent list of the current settings and installs it on the platform;
// once installed, that list is the one its "Open Recent" positions refer to (menu_recent_path).
// Writes no log line. Error: "failed to set app menu: " + the platform's message; the previous menu
// bar and its list stay then.
[[nodiscard]] Status present_app_menu(session::Context& app);

// The path shown at a position of the installed menu bar's "Open Recent" submenu; nullopt past its
// end or before any menu bar was installed.
std::optional<std::string> menu_recent_path(session::Context& app, std::size_t position);

}  // namespace zentrova::shell
