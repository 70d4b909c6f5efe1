#include "shell/menu_events.h"

namespace zentrova::shell {

void handle_menu_event(session::Context&, std::string_view) {}
Status export_servers_to_file(session::Context&) { return {}; }
Status import_servers_from_file(session::Context&) { return {}; }
Status show_help_dialog_from_menu(session::Context&) { return {}; }
Status show_about_dialog_from_menu(session::Context&) { return {}; }
void emit_portfolio_action_error(session::Context&, std::string_view, std::string_view) {}

}  // namespace zentrova::shell
