#pragma once
// A headless application on a temp folder (config, data, documents and resources under it), manual
// timers for the flush schedule, and small builders of portfolio files for the lifecycle tests.
#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async_runtime.h"
#include "platform/headless_platform.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "session/flush_scheduler.h"
#include "session/startup_plan.h"
#include "settings/settings_store.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::session::testing {

using namespace zentrova::portfolio;
using namespace zentrova::testing;

// A session with a menu bar: unless a test replaces the rebuild, it installs a File menu whose "Open
// Recent" submenu lists the recent portfolios of the settings, as the program's menu bar does.
struct MenuTestContext : Context {
  using Context::Context;
  std::function<Status()> menu_rebuild;
  // Runs before each connection to the active portfolio (or a file being activated) is opened, to
  // interleave another command.
  std::function<void()> before_open;
  db::Result<db::Connection> open_active_portfolio(std::optional<db::AutomaticRecoveryReport>* report,
                                                   db::BusyWait wait) override {
    if (auto hook = before_open) hook();  // a copy: the hook may clear itself
    return Context::open_active_portfolio(report, wait);
  }
  db::Result<db::Connection> open_portfolio_file(const std::filesystem::path& path) override {
    if (auto hook = before_open) hook();
    return Context::open_portfolio_file(path);
  }
  Status refresh_app_menu() override {
    if (menu_rebuild) return menu_rebuild();
    platform::MenuItem recent;
    recent.kind = platform::MenuItem::Kind::submenu;
    recent.label = "Open Recent";
    for (const auto& path : settings::read_settings(*this).recent_portfolios.value_or(std::vector<std::string>{})) {
      platform::MenuItem entry;
      entry.label = path;
      recent.children.push_back(std::move(entry));
    }
    platform::MenuItem file;
    file.kind = platform::MenuItem::Kind::submenu;
    file.label = "File";
    file.children.push_back(std::move(recent));
    platform::MenuModel model;
    model.menus.push_back(std::move(file));
    auto set = platform().set_menu(model);
    if (!set) return fail("failed to set app menu: " + set.error());
    return {};
  }
};

class LifecycleTest : public ::testing::Test {
 public:
  LifecycleTest() : app(tmp.path() / "root") {
    app.set_folder(platform::Folder::resources, tmp.path() / "root" / "resources");
    async::set_timer_service(timers);
  }
  ~LifecycleTest() override {
    cancel_pending_portfolio_flush_timer(app, "test teardown");
    async::set_timer_service(nullptr);
  }

  std::filesystem::path dir(const std::string& name) { return tmp.path() / name; }

  // A portfolio file with the system items and `items` ordinary items, all in the main file.
  static void make_portfolio(const std::filesystem::path& path, int items) {
    std::filesystem::create_directories(path.parent_path());
    db::Connection c = open_db(path);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    for (int i = 0; i < items; ++i) {
      insert_item_row(c, item_named("Item " + std::to_string(i)).id(std::to_string(3 + i)).symbol("S" + std::to_string(i)));
    }
    settle_and_close(c);
  }

  static std::int64_t item_count(const std::filesystem::path& path) {
    auto c = db::Connection::open(path, db::OpenMode::kReadOnly);
    if (!c) {
      ADD_FAILURE() << path << ": " << c.error();
      return -1;
    }
    return query_int(*c, "SELECT count(*) FROM items");
  }

  static std::string integrity(const std::filesystem::path& path) {
    auto c = db::Connection::open(path, db::OpenMode::kReadOnly);
    if (!c) return c.error().text();
    auto r = db::query_text(*c, "PRAGMA integrity_check");
    return r ? *r : r.error().text();
  }

  // Makes a file the active portfolio through the settings only.
  void set_active(const std::filesystem::path& path) {
    auto s = settings::read_settings(app);
    settings::track_recent_portfolio(s, path.string());
    ASSERT_TRUE(settings::write_settings(app, s));
  }

  void set_recent(std::optional<std::string> last, std::vector<std::string> recent) {
    auto s = settings::read_settings(app);
    s.last_portfolio_path = std::move(last);
    s.recent_portfolios = std::move(recent);
    ASSERT_TRUE(settings::write_settings(app, s));
  }

  settings::AppSettings current_settings() { return settings::read_settings(app); }

  // The labels of the "Open Recent" submenu of the menu last given to the platform.
  std::vector<std::string> recent_menu_labels() {
    std::vector<std::string> out;
    auto menu = app.menu();
    if (!menu) return out;
    for (const auto& top : menu->menus) {
      for (const auto& item : top.children) {
        if (item.label != "Open Recent") continue;
        for (const auto& entry : item.children) out.push_back(entry.label);
      }
    }
    return out;
  }

  std::vector<platform::RecordedEvent> events_named(const std::string& name) {
    std::vector<platform::RecordedEvent> out;
    for (const auto& e : app.events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  void advance(std::chrono::milliseconds by) { timers->advance(by); }

  zentrova::testing::TempDir tmp;
  zentrova::testing::HeadlessApp<MenuTestContext> app;
  std::shared_ptr<async::ManualTimers> timers = std::make_shared<async::ManualTimers>();
};

// A file that the automatic recovery gives up: its schema no longer loads and its write-ahead log
// holds data that must not be touched.
inline void make_unrecoverable_portfolio(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  {
    db::Connection c = open_db(path);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    settle_and_close(c);
  }
  {
    db::Connection c = open_db(path);
    exec(c, "PRAGMA wal_autocheckpoint=0");
    exec(c, "UPDATE items SET name = 'Cash' WHERE id = 1");
    c.set_checkpoint_on_close(false);
  }
  break_schema_entry(path);
}

// A file whose schema no longer loads, with no write-ahead log (the recovery could salvage it).
inline void make_broken_schema_portfolio(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  {
    db::Connection c = open_db(path);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    settle_and_close(c);
  }
  break_schema_entry(path);
}

}  // namespace zentrova::session::testing
