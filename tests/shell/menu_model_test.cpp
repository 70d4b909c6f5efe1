/*
 * Checks the menu bar built from a list of recent portfolios, and that the application presents
 * that same menu. Each path becomes an entry of Open Recent whose id ends in its position, counted
 * from 0. The second test stores a recent path in the settings, refreshes the menu and compares
 * what the headless platform recorded with the builder's own result.
 */
#include "shell/menu_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/headless_platform.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

TEST(MenuModel, ListsTheRecentPortfolios) {
  auto model = build_app_menu_model({"/p/One.ztvdb", "/p/Two.ztvdb"});
  ASSERT_EQ(model.menus.size(), 4u);
  EXPECT_EQ(model.menus[0].label, "Brantheon");
  EXPECT_EQ(model.menus[1].label, "File");
  const auto& recent = model.menus[1].children.at(2);
  EXPECT_EQ(recent.label, "Open Recent");
  ASSERT_EQ(recent.children.size(), 2u);
  EXPECT_EQ(recent.children[0].id, "menu_open_recent_0");
  EXPECT_EQ(recent.children[1].id, "menu_open_recent_1");
  EXPECT_EQ(recent.children[1].label, "/p/Two.ztvdb");
  // With no recent portfolios the Open Recent item stays in its place and merely has no entries.
  EXPECT_TRUE(build_app_menu_model({}).menus[1].children.at(2).children.empty());
}

// The program's application presents the standard menu bar with the recent list of its settings.
TEST(MenuModel, TheProgramPresentsItWithTheRecentList) {
  zentrova::testing::TempDir dir;
  auto headless = std::make_unique<platform::HeadlessPlatform>(dir.path());
  // Taken before the move below, after which headless is null and the platform can be reached here
  // only through this reference.
  auto& recorded = *headless;
  App app(std::move(headless));
  auto s = settings::read_settings(app);
  settings::track_recent_portfolio(s, "/p/One.ztvdb");
  ASSERT_TRUE(settings::write_settings(app, s));
  ASSERT_TRUE(app.refresh_app_menu());
  ASSERT_TRUE(recorded.menu().has_value());
  EXPECT_EQ(*recorded.menu(), build_app_menu_model({"/p/One.ztvdb"}));
}

}  // namespace
}  // namespace zentrova::shell
