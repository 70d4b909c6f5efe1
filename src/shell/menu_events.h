#pragma once
// What the menu bar's items do. Log lines carry the target "app_lib::app_menu". Main thread (tasks of
// the main queue); the portfolio items run their operations there, dialogs included.
#include <string_view>

#include "base/result.h"
#include "session/context.h"

namespace zentrova::shell {

// Runs the action of one menu item by its id; an id that names no action does nothing.
void handle_menu_event(session::Context& app, std::string_view id);

[[nodiscard]] Status export_servers_to_file(session::Context& app);
[[nodiscard]] Status import_servers_from_file(session::Context& app);
[[nodiscard]] Status show_help_dialog_from_menu(session::Context& app);
// Emits "menu:about"; error "failed to emit about menu event: " + the platform's message. Also the
// operation of the open_about command.
[[nodiscard]] Status show_about_dialog_from_menu(session::Context& app);
void emit_portfolio_action_error(session::Context& app, std::string_view action, std::string_view message);

}  // namespace zentrova::shell
