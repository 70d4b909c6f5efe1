// The menu bar model: its menus and the "Open Recent" submenu built from the recent list.
#include "session/lifecycle_menu.h"

#include <gtest/gtest.h>

namespace zentrova::session {
namespace {

TEST(AppMenuModel, ListsTheRecentPortfolios) {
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
  EXPECT_TRUE(build_app_menu_model({}).menus[1].children.at(2).children.empty());
}

}  // namespace
}  // namespace zentrova::session
