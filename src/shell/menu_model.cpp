/*
 * Builds the menu bar as a tree of MenuItem values, installs it on the platform and remembers
 * which recent paths it was built from. present_app_menu reads the settings, passes the list to
 * build_app_menu_model and stores it in the shell state only after the platform accepted the menu.
 * The item ids carry positions instead of paths, so menu_recent_path needs that stored list to
 * turn a position back into a path. Both functions reach the list under the shell state's mutex.
 */
#include "shell/menu_model.h"

#include "settings/settings_store.h"

namespace zentrova::shell {
namespace {

using platform::MenuItem;

MenuItem action(std::string id, std::string label) {
  MenuItem item;
  item.kind = MenuItem::Kind::action;
  item.id = std::move(id);
  item.label = std::move(label);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::separator;
  return item;
}

// The name travels in the id and the label stays unset, unlike action(), which fills both.
MenuItem predefined(std::string name) {
  MenuItem item;
  item.kind = MenuItem::Kind::predefined;
  item.id = std::move(name);
  return item;
}

MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = MenuItem::Kind::submenu;
  item.label = std::move(label);
  item.children = std::move(children);
  return item;
}

}  // namespace

platform::MenuModel build_app_menu_model(const std::vector<std::string>& recent_portfolios) {
  std::vector<MenuItem> recent;
  for (std::size_t i = 0; i < recent_portfolios.size(); ++i) {
    // The id holds the index, not the path: the second path gets "menu_open_recent_1", and
    // position 1 leads back to it through menu_recent_path.
    recent.push_back(action("menu_open_recent_" + std::to_string(i), recent_portfolios[i]));
  }
  platform::MenuModel model;
  model.menus.push_back(
      submenu("Brantheon", {action("menu_open_settings", "Settings..."), action("menu_help", "Help..."), separator(),
                            action("menu_about", "About Brantheon"), separator(), action("menu_quit", "Quit Brantheon")}));
  model.menus.push_back(submenu(
      "File",
      {action("menu_new_portfolio", "New Portfolio"), action("menu_open_portfolio", "Open Portfolio..."),
       submenu("Open Recent", std::move(recent)), action("menu_save_portfolio_as", "Save Portfolio..."),
       action("menu_compact_portfolio", "Compact Portfolio File"), separator(),
       action("menu_import_quotes_csv", "Import Quotes CSV..."),
       action("menu_import_transactions_csv", "Import Transactions CSV..."), separator(),
       action("menu_export_quotes_csv", "Export Quotes CSV..."),
       action("menu_export_transactions_csv", "Export Transactions CSV..."),
       action("menu_export_excel", "Export to Excel..."), separator(),
       action("menu_server_import", "Import Server Config..."), action("menu_server_export", "Export Server Config...")}));
  model.menus.push_back(submenu("Edit", {predefined("undo"), predefined("redo"), separator(), predefined("cut"),
                                         predefined("copy"), predefined("paste"), predefined("select_all")}));
  model.menus.push_back(submenu("View", {action("menu_portfolio_reload", "Reload Portfolio")}));
  return model;
}

Status present_app_menu(session::Context& app) {
  const auto settings = settings::read_settings(app);
  // Settings without a recent list count as an empty one, which gives an "Open Recent" submenu
  // without children.
  auto recent = settings.recent_portfolios.value_or(std::vector<std::string>{});
  const auto model = build_app_menu_model(recent);
  // No lock is held across set_menu: the desktop may hand it to the main thread and wait.
  auto set = app.platform().set_menu(model);
  if (!set) return fail("failed to set app menu: " + set.error());
  auto& state = app.shell_state();
  std::lock_guard lock(state.mutex);
  state.menu_recent_paths = std::move(recent);
  return {};
}

std::optional<std::string> menu_recent_path(session::Context& app, std::size_t position) {
  auto& state = app.shell_state();
  std::lock_guard lock(state.mutex);
  // The list is unset until the first successful present_app_menu. With two stored paths,
  // positions 0 and 1 answer and 2 gives nullopt.
  if (!state.menu_recent_paths || position >= state.menu_recent_paths->size()) return std::nullopt;
  // The copy is made while the lock is still held, so a menu installed later cannot change it.
  return (*state.menu_recent_paths)[position];
}

}  // namespace zentrova::shell
