#pragma once
// The menu bar rebuild that follows every change of the active portfolio or of the recent list,
// and the standard menu bar model.
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "session/context.h"

namespace zentrova::session {

// Rebuilds the menu bar and installs it on the application (Context::refresh_app_menu).
[[nodiscard]] Status refresh_app_menu_impl(Context& app);

// The menu bar: the application menu, File (its third entry the "Open Recent" submenu with one item
// "menu_open_recent_<index>" per recent path, labelled with the path), Edit and View.
platform::MenuModel build_app_menu_model(const std::vector<std::string>& recent_portfolios);

}  // namespace zentrova::session
