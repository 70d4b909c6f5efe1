/*
 * Checks how the active portfolio's path is found: an existing last path from the settings is
 * used, otherwise the lookup goes on to portfolio.ztvdb in the data folder. The tests write
 * settings, ask for the path, then read the settings again to see what the lookup changed.
 */
#include <gtest/gtest.h>

#include "platform/headless_platform.h"
#include "session/active_portfolio.h"
#include "settings/settings_store.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::session {
namespace {

class ActivePortfolio : public ::testing::Test {
 protected:
  void SetUp() override {}
  void TearDown() override {}
  testing::TempDir dir;
  // Built from dir, so it has to be declared after it.
  zentrova::testing::HeadlessApp<session::Context> app{dir.path()};
};

TEST_F(ActivePortfolio, DefaultFileInDataFolderIsCreatedOnFirstOpen) {
  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "data" / "portfolio.ztvdb");
  auto conn = open_portfolio_db(app);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(*path));
}

TEST_F(ActivePortfolio, VanishedPathIsClearedFromSettingsAndRecentList) {
  auto s = settings::read_settings(app);
  std::string gone = (dir / "gone.ztvdb").string();
  std::string kept = (dir / "kept.ztvdb").string();
  s.last_portfolio_path = gone;
  // The vanished path is listed twice, and both entries must go. kept.ztvdb does not exist either
  // but stays, as only the vanished last path is dropped.
  s.recent_portfolios = std::vector<std::string>{gone, kept, gone};
  ASSERT_TRUE(settings::write_settings(app, s));
  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "data" / "portfolio.ztvdb");
  auto after = settings::read_settings(app);
  EXPECT_FALSE(after.last_portfolio_path);
  EXPECT_EQ(after.recent_portfolios, std::vector<std::string>{kept});
}

TEST_F(ActivePortfolio, ExistingLastPathAndUnresolvableDataFolder) {
  // An empty file is enough, since the lookup does not need a readable database.
  testing::write_text(dir / "mine.ztvdb", "");
  auto s = settings::read_settings(app);
  s.last_portfolio_path = (dir / "mine.ztvdb").string();
  ASSERT_TRUE(settings::write_settings(app, s));
  EXPECT_EQ(*portfolio_db_path(app), dir / "mine.ztvdb");

  // Blanks count as no path, so the lookup reaches the data folder and its failure shows.
  s.last_portfolio_path = "   ";
  ASSERT_TRUE(settings::write_settings(app, s));
  app.fail_folder(platform::Folder::data, "no data folder");
  auto path = portfolio_db_path(app);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "failed to resolve app data dir: no data folder");
  // A blank setting is left as it is.
  EXPECT_EQ(settings::read_settings(app).last_portfolio_path, std::optional<std::string>("   "));
}

}  // namespace
}  // namespace zentrova::session
