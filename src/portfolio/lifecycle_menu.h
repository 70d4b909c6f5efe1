#pragma once
// The menu bar rebuild that follows every change of the active portfolio or of the recent list.
//
// The portfolio operations call refresh_app_menu_impl; the application shell may install its own
// builder with set_app_menu_refresher. Until then the default builds the standard menu bar model
// (build_app_menu_model) from the recent list of the current settings and gives it to the platform.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace zentrova::portfolio {

using AppMenuRefresher = std::function<Status(platform::Platform& app)>;

// Installs the menu rebuild (nullptr restores the default). Not for use while a rebuild runs.
void set_app_menu_refresher(AppMenuRefresher refresher);

// Rebuilds the menu bar and installs it on the application. Writes no log line; the caller decides
// what a failure means. Error of the default: "failed to set app menu: " + the platform's message.
[[nodiscard]] Status refresh_app_menu_impl(platform::Platform& app);

// The menu bar: the application menu, File (its third entry the "Open Recent" submenu with one item
// "menu_open_recent_<index>" per recent path, labelled with the path), Edit and View.
platform::MenuModel build_app_menu_model(const std::vector<std::string>& recent_portfolios);

}  // namespace zentrova::portfolio
