// The portfolio file lifecycle: activation, new, open, open recent, save as, compaction; and a
// process killed during save-as or compaction, which leaves the source portfolio intact and the
// save-as destination either complete or absent.
#include "session/lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "session/error_kind.h"
#include "session/lifecycle_fixture.h"
#include "settings/app_state_ops.h"
#include "support/reporting_child.h"
#include "support/sqlite_step_reporter.h"
#include "portfolio/context.h"
#include "portfolio/portfolio_ops.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include <sqlite3.h>
#include <algorithm>

namespace zentrova::session {
namespace {

using namespace std::chrono_literals;
using platform::RecordedDialog;
using spdlog::level::info;
using spdlog::level::warn;
using testing::file_exists;
using testing::LifecycleTest;
using testing::LogCapture;
using testing::query_int;
using zentrova::testing::make_filled_portfolio;
using zentrova::testing::open_db;
using testing::with_suffix;
using zentrova::testing::write_text;

class Lifecycle : public LifecycleTest {
 protected:
  std::size_t changed_events() { return events_named("menu:portfolio-changed").size(); }
};

TEST_F(Lifecycle, NewPortfolioReplacesAnExistingFileAndItsStaleCompanions) {
  LogCapture logs;
  auto path = dir("home") / "Portfolios" / "Fresh.ztvdb";
  make_portfolio(path, 3);
  write_text(with_suffix(path, "-wal"), "stale log");
  write_text(with_suffix(path, "-shm"), "stale index");
  app.queue_answer(path.string());

  ::testing::internal::CaptureStdout();
  auto created = new_portfolio(app);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, path.string());
  EXPECT_EQ(out, "[app_lib::portfolio_ops][INFO] new_portfolio: created portfolio at " + path.string() + "\n");

  EXPECT_FALSE(file_exists(with_suffix(path, "-wal")));
  EXPECT_FALSE(file_exists(with_suffix(path, "-shm")));
  EXPECT_EQ(item_count(path), 2) << "only the two system items";
  EXPECT_EQ(integrity(path), "ok");
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << "work file left: " << entry.path();
  }
  EXPECT_EQ(current_settings().last_portfolio_path, path.string());
  EXPECT_EQ(recent_menu_labels(), std::vector<std::string>{path.string()});
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(logs.has(info, "new_portfolio: created at " + path.string()));
  EXPECT_EQ(logs.with_prefix(info, "portfolio_flush_timer: scheduled token=").size(), 1u);
  EXPECT_TRUE(logs.with_prefix(info, "portfolio_flush_timer: scheduled token=")[0].ends_with(
      " reason='reset_system_items_for_new_portfolio' delay_secs=300"));

  auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, RecordedDialog::Kind::save_file);
  EXPECT_EQ(dialogs[0].file.title, "New Portfolio");
  EXPECT_EQ(dialogs[0].file.start_folder, dir("root") / "home" / "Portfolios");
  EXPECT_EQ(dialogs[0].file.file_name, "portfolio.ztvdb");
  ASSERT_EQ(dialogs[0].file.filters.size(), 1u);
  EXPECT_EQ(dialogs[0].file.filters[0].name, "Zentrova Portfolio");
  EXPECT_EQ(dialogs[0].file.filters[0].extensions, std::vector<std::string>{"ztvdb"});
}

// A failure after the new file was built leaves the existing file at the chosen path as it was.
TEST_F(Lifecycle, FailedNewPortfolioKeepsTheExistingFile) {
  auto path = dir("docs") / "Keep.ztvdb";
  make_portfolio(path, 3);
  {
    // One committed row still in the write-ahead log.
    db::Connection c = testing::open_db(path);
    testing::exec(c, "PRAGMA wal_autocheckpoint=0");
    testing::insert_item_row(c, testing::item_named("New").id("9").symbol("N"));
    c.set_checkpoint_on_close(false);
  }
  ASSERT_TRUE(file_exists(with_suffix(path, "-wal")));
  app.fail_folder(platform::Folder::config, "no config folder");
  app.queue_answer(path.string());
  auto created = new_portfolio(app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "failed to resolve app config dir: no config folder");
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("Keep.ztvdb", 0), 0u) << "work file left: " << entry.path();
  }
  EXPECT_EQ(item_count(path), 6) << "the file and its log are untouched";
  EXPECT_EQ(changed_events(), 0u);
}

// The reset works on the new file itself: a chosen name that the settings cannot hold as it is
// (not UTF-8) must not lead to emptying the portfolio the settings fall back to.
TEST_F(Lifecycle, NewPortfolioNeverEmptiesAnotherPortfolio) {
  auto fallback = dir("root") / "data" / "portfolio.ztvdb";
  make_portfolio(fallback, 4);
  auto other = dir("docs") / "Other.ztvdb";
  make_portfolio(other, 2);
  set_active(other);

  auto odd = dir("docs") / std::string("Neu\xff.ztvdb");
  app.queue_answer(odd.string());
  ::testing::internal::CaptureStdout();
  auto created = new_portfolio(app);
  (void)::testing::internal::GetCapturedStdout();
  // The settings cannot name this path, so it is refused (PathsThatAreNotTextAreRefused).
  ASSERT_FALSE(created);
  EXPECT_FALSE(file_exists(odd));
  EXPECT_EQ(item_count(fallback), 6) << "the data folder's portfolio keeps its items";
  EXPECT_EQ(item_count(other), 4);
}

TEST_F(Lifecycle, CancelledDialogsAnswerNothing) {
  app.queue_answer(std::nullopt);
  auto a = new_portfolio(app);
  app.queue_answer(std::nullopt);
  auto b = open_portfolio(app);
  app.queue_answer(std::nullopt);
  auto c = save_portfolio_as(app);
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->has_value());
  EXPECT_FALSE(b->has_value());
  EXPECT_FALSE(c->has_value());
  EXPECT_EQ(changed_events(), 0u);
}

TEST_F(Lifecycle, OpenPortfolioActivatesTheChosenFile) {
  LogCapture logs;
  auto a = dir("docs") / "A.ztvdb";
  auto b = dir("docs") / "B.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 2);
  set_active(a);
  schedule_portfolio_flush_after_change(app, "save_item");
  app.queue_answer(b.string());
  auto opened = open_portfolio(app);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, b.string());
  EXPECT_EQ(current_settings().last_portfolio_path, b.string());
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{b.string(), a.string()}));
  EXPECT_EQ(recent_menu_labels(), (std::vector<std::string>{b.string(), a.string()}));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(logs.with_prefix(info, "portfolio_flush_timer: cancelled").size(), 1u);
  EXPECT_TRUE(logs.has(info, "open_portfolio: opened from " + b.string()));
  auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, RecordedDialog::Kind::open_file);
  EXPECT_EQ(dialogs[0].file.title, "Open Portfolio");
  EXPECT_FALSE(dialogs[0].file.start_folder.has_value());
}

// Opening a half-length file salvages it; the report of what was kept, what was left behind and where
// the damaged original lies is answered once, for the file that is active.
TEST_F(Lifecycle, OpeningADamagedFileAnswersItsSalvageReportOnce) {
  auto a = dir("docs") / "A.ztvdb";
  auto b = dir("docs") / "Half.ztvdb";
  make_portfolio(a, 1);
  make_filled_portfolio(b, 3, 2000);
  std::filesystem::resize_file(b, std::filesystem::file_size(b) / 2);
  set_active(a);
  auto none = take_portfolio_salvage_report(app);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  app.queue_answer(b.string());
  auto opened = open_portfolio(app);
  ASSERT_TRUE(opened) << opened.error();
  auto report = take_portfolio_salvage_report(app);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->has_value()) << "a salvaged open must be told";
  const auto& r = **report;
  EXPECT_EQ(r.path, b.string());
  EXPECT_EQ(std::filesystem::path(r.damaged_copy).parent_path(), b.parent_path());
  EXPECT_EQ(std::filesystem::path(r.damaged_copy).filename().string().rfind("Half-corrupt-", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(r.damaged_copy));
  EXPECT_GT(r.quotes, 0u);
  EXPECT_LT(r.quotes, 6000u);
  // Half the file is gone: the report must never claim that nothing was left behind.
  EXPECT_TRUE(!r.left_behind_exact || r.quotes + r.left_quotes == 6000u)
      << r.quotes << " kept, " << r.left_quotes << " left behind, exact=" << r.left_behind_exact;
  auto again = take_portfolio_salvage_report(app);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

// "Recover" after a failed open: the repair writes the readable rows into a new file and the window
// opens it. The report is then answered for that file, naming the damaged file (left as it was) and
// what was lost; no history built from the lost transactions survives.
TEST_F(Lifecycle, ARepairedFileOpenedAnswersWhatTheRepairLeftBehind) {
  auto a = dir("docs") / "A.ztvdb";
  auto damaged = dir("docs") / "Ledger.ztvdb";
  make_portfolio(a, 1);
  make_filled_portfolio(damaged, 2, 3);  // three transactions: a buy of each item and a cash credit
  {
    auto c = open_db(damaged);
    // Histories made of those transactions: they must go with them.
    zentrova::testing::insert_quote(c, 1, 1700000000, 100);
    zentrova::testing::insert_quote(c, 2, 1700000000, 104);
    zentrova::testing::insert_quote(c, 2, 1700086400, 9999);
    const std::int64_t page = query_int(c, "SELECT rootpage FROM sqlite_master WHERE name = 'tx'");
    zentrova::testing::settle_and_close(c);
    zentrova::testing::damage_page(damaged, page);
  }
  set_active(a);

  auto copy = portfolio::repair_portfolio(damaged.string());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, (dir("docs") / "Ledger-recovered.ztvdb").string());
  auto opened = open_recent_portfolio(app, *copy);
  ASSERT_TRUE(opened) << opened.error();
  auto report = take_portfolio_salvage_report(app);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->has_value()) << "a repair must be told";
  const auto& r = **report;
  EXPECT_FALSE(r.replaced);
  EXPECT_EQ(r.path, *copy);
  EXPECT_EQ(r.damaged_copy, damaged.string());
  EXPECT_EQ(r.items, 4u);
  EXPECT_EQ(r.left_items, 0u);
  EXPECT_EQ(r.transactions, 0u);
  EXPECT_EQ(r.left_transactions, 3u);
  EXPECT_EQ(r.quotes, 9u);  // 3 of each item, then the three history rows
  EXPECT_EQ(r.left_quotes, 0u);
  EXPECT_TRUE(r.left_behind_exact);
  auto again = take_portfolio_salvage_report(app);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  // Cash 0 and a Total of 0: one row each, nothing from before.
  auto c = open_db(*copy);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM quote_history WHERE item_id IN (1, 2) AND price <> 0"), 0);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM quote_history WHERE item_id = 1"), 1);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM quote_history WHERE item_id = 2"), 1);  // the open's snapshot
}

// Activation failures put the previous settings back; open recent also prunes the entry.
TEST_F(Lifecycle, FailedActivationRestoresThePreviousSettings) {
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 1);
  auto not_a_db = dir("docs") / "Text.ztvdb";
  write_text(not_a_db, std::string(8192, 'x'));
  set_recent(a.string(), {a.string(), not_a_db.string()});
  const auto before = current_settings();

  app.queue_answer(not_a_db.string());
  auto opened = open_portfolio(app);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("failed to open portfolio file " + not_a_db.string() + ": ", 0), 0u) << opened.error();
  EXPECT_EQ(current_settings(), before);

  auto recent = open_recent_portfolio(app, not_a_db.string());
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().rfind("failed to open portfolio file " + not_a_db.string() + ": ", 0), 0u);
  EXPECT_EQ(current_settings().last_portfolio_path, a.string());
  // A file SQLite calls damaged ("file is not a database") keeps its place, where a repair can start.
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{a.string(), not_a_db.string()}));
  EXPECT_EQ(changed_events(), 0u);
}

// The interface saves the whole settings record from its own copy, read at some earlier moment: the
// keys the application keeps (active and recent portfolios, built-in servers' version, window size)
// keep their current values, and the reply is the record stored.
TEST_F(Lifecycle, AStaleSettingsSaveKeepsTheApplicationsKeys) {
  auto a = dir("docs") / "A.ztvdb";
  auto b = dir("docs") / "B.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 2);
  set_active(a);
  const auto stale = current_settings();
  ASSERT_TRUE(activate_portfolio_path(app, b.string()));
  ASSERT_TRUE(settings::update_settings(app, [](settings::AppSettings& s) {
    s.bundled_servers_version = "9.9.9+1";
    s.app_window_width = 1300;
    s.app_window_height = 900;
  }));
  const auto kept = current_settings();

  auto edited = stale;
  edited.locale = "de-DE";
  edited.proxy_bypass = "example.org";
  auto saved = settings::save_settings(app, edited);
  ASSERT_TRUE(saved) << saved.error();

  auto expected = kept;
  expected.locale = "de-DE";
  expected.proxy_bypass = "example.org";
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(current_settings(), expected);
  auto path = settings::config_store_path(app);
  ASSERT_TRUE(path);
  const auto file = settings::load_config_json(*path)["settings"];
  EXPECT_EQ(file["lastPortfolioPath"], b.string());
  EXPECT_EQ(file["recentPortfolios"], (nlohmann::json{b.string(), a.string()}));
  EXPECT_EQ(file["bundledServersVersion"], "9.9.9+1");
  EXPECT_EQ(file["appWindowWidth"], 1300);
  EXPECT_EQ(file["appWindowHeight"], 900);
  EXPECT_EQ(file["locale"], "de-DE");
  auto reported = get_portfolio_path(app);
  ASSERT_TRUE(reported) << reported.error();
  EXPECT_EQ(*reported, b.string());
}

// A save that lands while an activation opens its file: the save keeps the activation's keys, and
// the activation (also when it fails and puts its keys back) keeps the saved ones.
TEST_F(Lifecycle, AnActivationAndASettingsSaveKeepEachOthersKeys) {
  auto a = dir("docs") / "A.ztvdb";
  auto b = dir("docs") / "B.ztvdb";
  auto not_a_db = dir("docs") / "Text.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 2);
  write_text(not_a_db, std::string(8192, 'x'));
  struct Case {
    std::string name;
    std::filesystem::path target;
    bool opens;
  };
  const Case cases[] = {{"switch", b, true}, {"failed switch", not_a_db, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(activate_portfolio_path(app, a.string()));
    set_recent(a.string(), {a.string()});
    auto page_copy = current_settings();
    page_copy.locale = "locale of " + c.name;
    bool saved = false;
    app.before_open = [&] {
      app.before_open = nullptr;
      saved = settings::save_settings(app, page_copy).has_value();
    };
    auto activated = activate_portfolio_path(app, c.target.string());
    app.before_open = nullptr;
    ASSERT_TRUE(saved);
    EXPECT_EQ(activated.has_value(), c.opens);

    const auto now = current_settings();
    EXPECT_EQ(now.locale, "locale of " + c.name);
    const std::string active = c.opens ? c.target.string() : a.string();
    EXPECT_EQ(now.last_portfolio_path, active);
    const std::vector<std::string> recent = c.opens ? std::vector<std::string>{c.target.string(), a.string()}
                                                    : std::vector<std::string>{a.string()};
    EXPECT_EQ(now.recent_portfolios, recent);
    auto path = settings::config_store_path(app);
    ASSERT_TRUE(path);
    const auto file = settings::load_config_json(*path)["settings"];
    EXPECT_EQ(file["locale"], "locale of " + c.name);
    EXPECT_EQ(file["lastPortfolioPath"], active);
    auto reported = get_portfolio_path(app);
    ASSERT_TRUE(reported) << reported.error();
    EXPECT_EQ(*reported, active);
  }
}

TEST_F(Lifecycle, OpenRecentOfAVanishedPathPrunesIt) {
  LogCapture logs;
  auto a = dir("docs") / "A.ztvdb", gone = dir("docs") / "Gone.ztvdb", b = dir("docs") / "B.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 1);
  set_recent(a.string(), {a.string(), gone.string(), b.string()});

  auto opened = open_recent_portfolio(app, gone.string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "portfolio file does not exist: " + gone.string());
  EXPECT_TRUE(logs.has(warn, "open_recent_portfolio: portfolio file does not exist: " + gone.string()));
  EXPECT_EQ(current_settings().last_portfolio_path, a.string());
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(recent_menu_labels(), (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_FALSE(file_exists(dir("root") / "data" / "portfolio.ztvdb")) << "no fallback file was activated";
  EXPECT_EQ(changed_events(), 0u);

  // The dialog's open of a missing file leaves the recent list alone.
  app.queue_answer(gone.string());
  auto missing = open_portfolio(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "portfolio file does not exist: " + gone.string());
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{a.string(), b.string()}));
}

// The file the window holds is renamed away by another program between two commands: work on it
// fails as on a missing file, no other file takes its place, and once it is back the work goes on in it.
TEST_F(Lifecycle, AHeldFileThatVanishesIsNeverReplacedByAnother) {
  auto a = dir("docs") / "A.ztvdb", moved = dir("docs") / "A (moved).ztvdb";
  const auto fallback = dir("root") / "data" / "portfolio.ztvdb";
  make_portfolio(a, 1);
  app.queue_answer(a.string());
  ASSERT_TRUE(open_portfolio(app));
  ASSERT_TRUE(portfolio::save_item(app, zentrova::testing::item_named("Before")));
  const auto events_before = changed_events();

  std::filesystem::rename(a, moved);
  const std::string missing = "portfolio file does not exist: " + a.string();
  auto saved = portfolio::save_item(app, zentrova::testing::item_named("While gone"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), missing);
  const auto reply = error_reply(saved.error());
  EXPECT_EQ(reply.kind, records::ErrorKind::missing_file);
  EXPECT_EQ(reply.path, a.string());
  auto listed = quotes::list_all_quotes(app, "1");
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find(missing), std::string::npos) << listed.error();
  EXPECT_EQ(*get_portfolio_path(app), a.string());
  // The flush before another action has nothing to write, so the person can open or create another.
  EXPECT_TRUE(ensure_flushed_before_action(app, "opening another portfolio"));
  EXPECT_FALSE(file_exists(a));
  EXPECT_FALSE(file_exists(fallback)) << "nothing was created in the data folder";
  EXPECT_EQ(changed_events(), events_before);
  EXPECT_EQ(current_settings().last_portfolio_path, a.string());

  std::filesystem::rename(moved, a);
  ASSERT_TRUE(portfolio::save_item(app, zentrova::testing::item_named("After")));
  EXPECT_EQ(item_count(a), 5) << "the system items, Item 0, Before and After";
  EXPECT_FALSE(file_exists(fallback));
}

// A file damaged beyond its schema (a table's page overwritten) fails where a step first reads the
// page, with SQLite's own message: the failure is of kind damaged and names the file, so the page
// offers the repair, and the file keeps its place in the recent list.
TEST_F(Lifecycle, DamageBeyondTheSchemaIsToldAsDamageOfTheFile) {
  struct Case {
    const char* table;
    bool while_open;  // damaged after it was opened (a command fails) or before (the open fails)
  };
  for (const Case& c : {Case{"tx", false}, Case{"items", false}, Case{"quote_history", true}}) {
    SCOPED_TRACE(c.table);
    auto other = dir("docs") / "Other.ztvdb";
    auto path = dir("docs") / (std::string("Damaged-") + c.table + ".ztvdb");
    if (!file_exists(other)) make_portfolio(other, 1);
    std::filesystem::create_directories(path.parent_path());
    zentrova::testing::make_filled_portfolio(path, 3, c.while_open ? 3000 : 10);
    std::int64_t page = 0;
    {
      db::Connection db = open_db(path);
      if (c.while_open) {
        auto leaves = zentrova::testing::leaf_pages(db, c.table);
        ASSERT_GT(leaves.size(), 10u);
        page = leaves[leaves.size() / 2];
      } else {
        page = query_int(db, std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + c.table + "'");
      }
      zentrova::testing::settle_and_close(db);
    }
    set_recent(other.string(), {other.string(), path.string()});
    std::string error;
    if (c.while_open) {
      ASSERT_TRUE(open_recent_portfolio(app, path.string()));
      zentrova::testing::damage_page(path, page);
      auto listed = quotes::list_all_quotes(app, "4");
      ASSERT_FALSE(listed);
      error = listed.error();
    } else {
      zentrova::testing::damage_page(path, page);
      auto opened = open_recent_portfolio(app, path.string());
      ASSERT_FALSE(opened);
      error = opened.error();
      EXPECT_EQ(current_settings().last_portfolio_path, other.string());
    }
    const auto reply = error_reply(error);
    EXPECT_EQ(reply.kind, records::ErrorKind::damaged) << error;
    if (!c.while_open) {
      EXPECT_EQ(reply.path, path.string()) << error;
    }
    const auto recent = current_settings().recent_portfolios.value_or(std::vector<std::string>{});
    EXPECT_NE(std::find(recent.begin(), recent.end(), path.string()), recent.end()) << "kept in the recent list";
  }
}

// Open Recent and Open Portfolio flush the active portfolio first, but only where a flush has
// something to do: with no portfolio yet (a first start) there is no file to flush, and flushing the
// data folder's default would create an empty portfolio there; the file about to be opened, with no
// log beside it, has nothing to write. A log another connection keeps, or another active file, is
// flushed as before.
TEST_F(Lifecycle, OpeningFlushesOnlyWhereThereIsSomethingToFlush) {
  auto a = dir("docs") / "A.ztvdb", b = dir("docs") / "B.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 1);
  const auto default_file = dir("root") / "data" / "portfolio.ztvdb";
  const auto flushed = [](LogCapture& logs) {
    std::vector<std::string> paths;
    for (const auto& line : logs.with_prefix(info, "flush_portfolio_db: complete path=")) {
      paths.push_back(line.substr(line.find('=') + 1, line.find(" duration_ms=") - line.find('=') - 1));
    }
    return paths;
  };
  struct Step {
    const char* what;
    std::filesystem::path open;
    bool keep_a_log;  // another connection keeps a committed change of A in its log
    std::vector<std::string> flushed;
    bool through_dialog = false;  // Open Portfolio instead of Open Recent
  };
  const Step steps[] = {
      {"a first start: no portfolio yet", a, false, {}},
      {"the open file again, settled", a, false, {}},
      {"the open file again, with a log another connection keeps", a, true, {a.string()}},
      {"another file", b, false, {a.string()}},
      {"the open file again through the dialog, settled", b, false, {}, true},
      {"another file through the dialog", a, false, {b.string()}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    db::Connection keeper;
    if (step.keep_a_log) {
      keeper = open_db(a);
      testing::exec(keeper, "PRAGMA wal_autocheckpoint=0");
      testing::exec(keeper, "UPDATE items SET name = 'Edited' WHERE id = 3");
      ASSERT_TRUE(file_exists(with_suffix(a, "-wal")));
    }
    LogCapture logs;
    if (step.through_dialog) app.queue_answer(step.open.string());
    auto opened = step.through_dialog ? open_portfolio(app) : open_recent_portfolio(app, step.open.string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, step.open.string());
    EXPECT_EQ(flushed(logs), step.flushed);
    EXPECT_FALSE(file_exists(default_file)) << "no empty default portfolio was created";
  }
  db::Connection check = open_db(a);
  EXPECT_EQ(query_int(check, "SELECT count(*) FROM items WHERE name = 'Edited'"), 1);
}

// A failed menu rebuild after a switch is logged; the switch is still reported.
TEST_F(Lifecycle, MenuRebuildFailureDoesNotTurnASwitchIntoAnError) {
  LogCapture logs;
  auto b = dir("docs") / "B.ztvdb";
  make_portfolio(b, 1);
  app.menu_rebuild = ([]() -> Status { return fail("failed to set app menu: no menu bar"); });
  auto opened = open_recent_portfolio(app, b.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, b.string());
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(logs.has(warn, "open_recent_portfolio: failed to refresh app menu: failed to set app menu: no menu bar"));
}

TEST_F(Lifecycle, SaveAsCopiesTheCompactedPortfolioAndSwitchesToTheCopy) {
  LogCapture logs;
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 3);
  set_active(a);
  auto dest = dir("backup") / "deep" / "Copy.ztvdb";
  std::filesystem::create_directories(dest.parent_path());
  write_text(dest, "old content");
  write_text(with_suffix(dest, "-wal"), "stale log");
  app.queue_answer(dest.string());

  auto saved = save_portfolio_as(app);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, dest.string());
  EXPECT_EQ(item_count(dest), 5);
  EXPECT_EQ(integrity(dest), "ok");
  EXPECT_EQ(item_count(a), 5) << "the former file stays";
  EXPECT_EQ(current_settings().last_portfolio_path, dest.string());
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(logs.has(info, "save_portfolio_as: saved to " + dest.string()));
  auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].file.title, "Save Portfolio");
  EXPECT_EQ(dialogs[0].file.file_name, a.string());
  for (const auto& entry : std::filesystem::directory_iterator(dest.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << "work file left: " << entry.path();
  }
}

// A Save As cut short leaves its hidden work file beside its target; the next start, or the next
// Save As wherever it goes, removes it. Only a work file of ours is ever deleted.
TEST_F(Lifecycle, StaleSaveAsWorkFilesAreRemoved) {
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 3);
  set_active(a);
  auto data = app.platform().data_dir();
  ASSERT_TRUE(data);
  const auto note = *data / "save-as-work";
  for (const bool by_start : {true, false}) {
    SCOPED_TRACE(by_start ? "start" : "save as");
    const auto stale = dir("backup") / ".Big.ztvdb.save-tmp";
    write_text(stale, "half a copy");
    write_text(with_suffix(stale, "-wal"), "log");
    std::filesystem::create_directories(*data);
    write_text(note, stale.string());
    if (by_start) {
      ASSERT_TRUE(prepare_startup_portfolio(app));
    } else {
      app.queue_answer((dir("elsewhere") / "B.ztvdb").string());
      auto saved = save_portfolio_as(app);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(item_count(dir("elsewhere") / "B.ztvdb"), 5);
    }
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(with_suffix(stale, "-wal")));
    EXPECT_FALSE(std::filesystem::exists(note));
  }
  // A new portfolio's work file is noted the same way.
  const auto stale_new = dir("docs") / ".Fresh.ztvdb.new-tmp";
  write_text(stale_new, "half a file");
  write_text(note, stale_new.string());
  ASSERT_TRUE(prepare_startup_portfolio(app));
  EXPECT_FALSE(std::filesystem::exists(stale_new));
  app.queue_answer((dir("docs") / "Fresh.ztvdb").string());
  auto created = new_portfolio(app);
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(std::filesystem::exists(note));

  const auto precious = dir("docs") / "Precious.ztvdb";
  write_text(precious, "keep");
  write_text(note, precious.string());
  remove_stale_save_work(app);
  EXPECT_TRUE(std::filesystem::exists(precious));
  EXPECT_FALSE(std::filesystem::exists(note));
}

// Choosing the active file itself (under any spelling) only flushes it.
TEST_F(Lifecycle, SaveAsOntoTheActiveFileOnlyFlushesIt) {
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 3);
  set_active(a);
  db::Connection live = testing::open_db(a);  // a command of this process still using the file
  testing::exec(live, "PRAGMA wal_autocheckpoint=0");
  testing::insert_item_row(live, testing::item_named("New").id("9").symbol("N"));
  const auto other_spelling = dir("docs") / "." / "A.ztvdb";
  app.queue_answer(other_spelling.string());

  auto saved = save_portfolio_as(app);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, other_spelling.string());
  live.close();
  EXPECT_EQ(integrity(a), "ok");
  EXPECT_EQ(item_count(a), 6) << "the committed row survived";
  EXPECT_EQ(current_settings().last_portfolio_path, a.string());
  EXPECT_EQ(changed_events(), 0u);
}

TEST_F(Lifecycle, SaveAsWithTheActiveFileMissingCreatesAnEmptyPortfolio) {
  // The data folder lies under a plain file, so the default portfolio can be neither flushed nor
  // created; the user goes on at the flush dialog.
  write_text(dir("blocker"), "x");
  app.set_folder(platform::Folder::data, dir("blocker") / "data");
  auto dest = dir("docs") / "New.ztvdb";
  app.queue_answer(dest.string());
  app.queue_answer("no");
  auto saved = save_portfolio_as(app);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(item_count(dest), 2);
  EXPECT_EQ(current_settings().last_portfolio_path, dest.string());
  EXPECT_EQ(app.dialogs()[0].file.file_name, "portfolio.ztvdb");
}

// A chosen path that is not valid UTF-8 cannot be named by the settings (its lossy spelling names a
// missing file, so the default portfolio would become active): it is refused and nothing changes.
TEST_F(Lifecycle, PathsThatAreNotTextAreRefused) {
  using Operation = Result<std::optional<std::string>> (*)(Context&);
  const struct {
    const char* name;
    Operation run;
  } cases[] = {{"new", new_portfolio}, {"open", open_portfolio}, {"save as", save_portfolio_as}};
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 3);
  set_active(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = dir("docs") / (std::string(c.name) + " Caf\xe9.ztvdb");
    if (std::string(c.name) == "open") make_portfolio(chosen, 1);
    const bool existed = file_exists(chosen);
    app.queue_answer(chosen.string());
    auto result = c.run(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("portfolio path is not valid UTF-8: ", 0), 0u) << result.error();
    EXPECT_EQ(file_exists(chosen), existed);
    EXPECT_EQ(current_settings().last_portfolio_path, a.string());
    EXPECT_EQ(item_count(a), 5);
  }
  EXPECT_EQ(changed_events(), 0u);
}

TEST_F(Lifecycle, CompactionReportsSizesAndCanBeCancelled) {
  auto a = dir("docs") / "A.ztvdb";
  make_portfolio(a, 200);
  {
    db::Connection c = testing::open_db(a);
    testing::exec(c, "DELETE FROM items WHERE id > 10");
  }
  set_active(a);
  auto compacted = compact_active_portfolio(app);
  ASSERT_TRUE(compacted) << compacted.error();
  ASSERT_TRUE(compacted->has_value());
  EXPECT_EQ((*compacted)->path, a.string());
  EXPECT_LE((*compacted)->after_bytes, (*compacted)->before_bytes);
  EXPECT_EQ((*compacted)->after_bytes, std::filesystem::file_size(a));
  EXPECT_EQ(item_count(a), 10);

  app.fail_folder(platform::Folder::data, "no data folder");
  set_recent(std::nullopt, {});
  app.queue_answer("cancel");
  auto cancelled = compact_active_portfolio(app);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
}

TEST_F(Lifecycle, ActivePathAndRecentEntryRemoval) {
  auto path = get_portfolio_path(app);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (dir("root") / "data" / "portfolio.ztvdb").string());

  set_recent("/x/B.ztvdb", {"/x/A.ztvdb", "/x/B.ztvdb", "/x/C.ztvdb"});
  bool menu_rebuilt = false;
  app.menu_rebuild = ([&menu_rebuilt]() -> Status {
    menu_rebuilt = true;
    return {};
  });
  remove_recent_portfolio_entry(app, "/x/Unknown.ztvdb");
  EXPECT_FALSE(menu_rebuilt) << "nothing changed: no write, no menu";
  app.menu_rebuild = nullptr;
  remove_recent_portfolio_entry(app, "/x/B.ztvdb");
  EXPECT_EQ(current_settings().last_portfolio_path, "/x/A.ztvdb");
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{"/x/A.ztvdb", "/x/C.ztvdb"}));
  EXPECT_EQ(recent_menu_labels(), (std::vector<std::string>{"/x/A.ztvdb", "/x/C.ztvdb"}));
}

// ---------------------------------------------------------------------------------------------------
// A process killed in the middle of an action

constexpr int kTrials = 20;

struct Counts {
  std::int64_t items = 0;
  std::int64_t quotes = 0;
  double price_sum = 0;
  bool operator==(const Counts&) const = default;
};

// Checks a file as it is on disk (no recovery may run first), then opens it the ordinary way.
Counts check_portfolio(const std::filesystem::path& path, const std::string& what) {
  Counts out;
  {
    auto raw = db::Connection::open(path, db::OpenMode::kReadWrite);
    if (!raw) {
      ADD_FAILURE() << what << ": " << raw.error();
      return out;
    }
    auto check = db::query_text(*raw, "PRAGMA integrity_check");
    EXPECT_TRUE(check && *check == "ok") << what << ": " << (check ? *check : check.error().text());
    out.items = query_int(*raw, "SELECT count(*) FROM items");
    out.quotes = query_int(*raw, "SELECT count(*) FROM quote_history");
    auto sum = raw->prepare("SELECT total(price) FROM quote_history");
    if (sum && sum->step().value_or(false)) out.price_sum = sum->column_double(0);
  }
  auto opened = portfolio::open_portfolio_db_at(path);
  EXPECT_TRUE(opened) << what << ": " << (opened ? "" : opened.error().text());
  return out;
}

class LifecycleCrash : public LifecycleTest {
 public:
  using ChildApp = zentrova::testing::HeadlessApp<session::Context>;

  LifecycleCrash() {
    source = dir("docs") / "Source.ztvdb";
    make_portfolio(source, 5);
    db::Connection c = testing::open_db(source);
    auto tx = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
    auto stmt = c.prepare("INSERT INTO quote_history (item_id, timestamp, price, volume) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < 60000; ++i) {
      (void)stmt->bind_all(3 + i % 5, 1'600'000'000 + i * 60, 100.0 + i * 0.01, 1000.0 + i);
      EXPECT_TRUE(stmt->run());
      stmt->reset();
    }
    EXPECT_TRUE(tx->commit());
    testing::exec(c, "DELETE FROM quote_history WHERE row_id % 3 = 0");  // free pages for the compaction
    c.close();
    // Activation completes the derived histories once; a copy activated later adds nothing.
    EXPECT_TRUE(activate_portfolio_path(app, source.string()));
    expected = check_portfolio(source, "fresh source");
  }

  // Runs `action` in a child process whose database writes and syncs are its steps (see
  // sqlite_step_reporter.h). With `stop_at` 0 the child runs to its end and the steps it took are
  // answered; otherwise it is killed right after step `stop_at`, which it must reach.
  template <class F>
  std::size_t run_child(F action, std::uint64_t stop_at) {
    zentrova::testing::ReportingChild child([&](int report_fd) {
      ChildApp child_app(dir("root"));
      child_app.set_folder(platform::Folder::resources, dir("root") / "resources");
      zentrova::testing::install_sqlite_step_reporter(report_fd, stop_at);
      return action(child_app);
    });
    if (stop_at == 0) {
      const int status = child.wait_for_end();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "undisturbed child, status " << status;
      return child.steps();
    }
    EXPECT_EQ(child.wait_for_steps(stop_at), stop_at) << "the child ended before step " << stop_at;
    const int status = child.kill_and_reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    return child.steps();
  }

  // The killed child may have written the settings behind this process's cache: as a new start
  // would, a fresh application names the source as the active portfolio again.
  void restart_with_source_active() {
    ChildApp restarted(dir("root"));
    auto settings = settings::read_settings(restarted);
    settings::track_recent_portfolio(settings, source.string());
    ASSERT_TRUE(settings::write_settings(restarted, settings));
  }

  std::filesystem::path source;
  Counts expected;
};

// The kill lands after k of the n steps of a save, for k spread over the whole save: the source's
// compaction, the copy under its work name, the rename into place and the activation of the copy.
TEST_F(LifecycleCrash, KilledSaveAsKeepsTheSourceAndNeverLeavesAPartialDestination) {
  const auto dest = dir("out") / "Copy.ztvdb";
  auto save = [&dest](ChildApp& a) {
    a.queue_answer(dest.string());
    auto r = save_portfolio_as(a);
    return r && r->has_value();
  };
  // An undisturbed save copies everything, in a number of steps that every later save takes too.
  const std::size_t steps = run_child(save, 0);
  ASSERT_EQ(check_portfolio(dest, "undisturbed copy"), expected);
  ASSERT_GT(steps, static_cast<std::size_t>(kTrials));

  for (int trial = 0; trial < kTrials; ++trial) {
    const std::uint64_t stop_at = 1 + static_cast<std::uint64_t>(trial) * (steps - 1) / kTrials;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": killed after step " + std::to_string(stop_at) + " of " +
                 std::to_string(steps));
    std::filesystem::remove_all(dir("out"));
    restart_with_source_active();
    run_child(save, stop_at);
    EXPECT_EQ(check_portfolio(source, "source"), expected);
    if (file_exists(dest)) {
      EXPECT_EQ(check_portfolio(dest, "destination"), expected);
    }
  }
}

// The kill lands after k steps of a compaction loop, for k spread over two whole compactions.
TEST_F(LifecycleCrash, KilledCompactionKeepsTheSource) {
  auto compact_once = [](ChildApp& a) {
    auto r = compact_active_portfolio(a);
    return r && r->has_value();
  };
  auto compact_forever = [](ChildApp& a) {
    for (;;) (void)compact_active_portfolio(a);
    return true;
  };
  const std::size_t steps = run_child(compact_once, 0);
  ASSERT_GT(steps, 0u);
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::uint64_t stop_at = 1 + static_cast<std::uint64_t>(trial) * (2 * steps - 1) / kTrials;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": killed after step " + std::to_string(stop_at));
    run_child(compact_forever, stop_at);
    EXPECT_EQ(check_portfolio(source, "source"), expected);
  }
}

// An open reads every item's newest quote once (for the total snapshot and for the table's latest
// prices) and computes the table's first metrics: a large portfolio beside its walk of the
// transactions, on a thread of its own; a small one on the open's own connection, after its other
// reads. What it read is answered again only while the file is as it was: the first open of the file
// stores a new total snapshot, so its metrics are dropped; a later open that writes nothing keeps
// them and the latest prices; a quote another program adds is seen by the next answers.
TEST_F(Lifecycle, AnOpenKeepsItsNewestQuotesAndFirstMetricsOnlyWhileTheFileIsUnchanged) {
  zentrova::testing::ScopedTz tz("Pacific/Auckland");  // the quotes lie across its change to summer time
  zentrova::testing::TraceTarget quote_lines("app_lib::quote_ops");
  struct Case {
    const char* what;
    int items;
  };
  for (const Case& k : {Case{"a pass on a thread of its own", 260}, Case{"a pass on the open's connection", 10}}) {
    SCOPED_TRACE(k.what);
    auto a = dir("docs") / (std::to_string(k.items) + ".ztvdb");
    make_portfolio(a, k.items);
    {
      db::Connection c = open_db(a);
      // Item 3: a year of history across the clock change. Item 4: its newest row has an open that is
      // no number (the latest prices fall back to its older row; the snapshot takes the newest price).
      // Item 5: its newest row by time has a time that is no integer (the snapshot, as the latest prices,
      // takes its newest row that reads).
      ASSERT_TRUE(
          c.exec("INSERT INTO quote_history (item_id, timestamp, price, open) VALUES "
                 "(3, 1758888000, 9, NULL), (3, 1790424000, 10, NULL), (3, 1790510400, 11, NULL), "
                 "(4, 1790424000, 19, NULL), (4, 1790510400, 20, 'x'), "
                 "(5, 1790424000, 7, NULL), (5, 'later', 8, NULL)"));
      ASSERT_TRUE(
          c.exec("INSERT INTO tx (item_id, type, date, quantity, price, amount) VALUES "
                 "(3, 'buy', 1767571200, 2, 5, 10), (4, 'buy', 1767571200, 3, 4, 12), "
                 "(5, 'buy', 1767571200, 1, 6, 6)"));
      c.close();
    }
    const auto fresh_latest = [&] {
      db::Connection c = open_db(a);
      return quotes::newest_quotes_with_conn(c, nullptr).value();
    };
    const auto fresh_metrics = [&] {
      db::Connection c = open_db(a);
      return quotes::compute_quote_metrics(c, a, quotes::timeframe_days("1y"), 1).value();
    };
    const auto newest_total = [&] {
      db::Connection c = open_db(a);
      return db::query_text(c, "SELECT price FROM quote_history WHERE item_id = 2 ORDER BY timestamp DESC LIMIT 1").value();
    };
    const auto metrics_of = [](const std::vector<records::QuoteMetricsRow>& rows, std::string_view id) {
      auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.item_id == id; });
      return it == rows.end() ? records::QuoteMetricsRow{} : *it;
    };

    std::vector<records::QuoteMetricsRow> metrics;
    std::vector<records::LatestPrice> latest;
    {
      LogCapture logs;
      ASSERT_TRUE(activate_portfolio_path(app, a.string()));
      EXPECT_EQ(logs.with_prefix(spdlog::level::debug, "quote_metrics_prefetch: timeframe=1y items=").size(), 0u);
    }
    EXPECT_EQ(newest_total(), "89.0");  // 2 x 11 + 3 x 20 + 1 x 7
    metrics = quotes::get_quote_metrics_grouped(app, "1y").value();
    EXPECT_EQ(metrics, fresh_metrics());
    EXPECT_EQ(metrics_of(metrics, "2").latest_price, 89);  // the snapshot the open stored
    EXPECT_EQ(metrics_of(metrics, "3").timeframe_price, 9);
    latest = quotes::get_latest_prices(app).value();
    EXPECT_EQ(latest, fresh_latest());

    LogCapture logs;
    ASSERT_TRUE(activate_portfolio_path(app, a.string()));
    EXPECT_EQ(logs.with_prefix(spdlog::level::debug, "quote_metrics_prefetch: timeframe=1y items=").size(), 1u);
    EXPECT_EQ(quotes::get_quote_metrics_grouped(app, "1y").value(), metrics);
    EXPECT_EQ(logs.with_prefix(info, "get_quote_metrics_grouped: timeframe=1y").size(), 0u);  // not computed again
    latest = quotes::get_latest_prices(app).value();
    EXPECT_EQ(latest, fresh_latest());
    EXPECT_EQ(logs.matching("get_latest_prices: rows=5 as read before (the file is unchanged)").size(), 1u);
    ASSERT_EQ(latest.size(), 5u);  // cash, total, items 3, 4, 5
    EXPECT_EQ(latest[2], (records::LatestPrice{"3", 11, "2026-09-27T12:00:00.000Z", {}, {}, {}, {}}));
    EXPECT_EQ(latest[3].price, 19);  // the newest row of item 4 does not read
    EXPECT_EQ(latest[4].price, 7);

    // Another program adds a newer quote: both answers follow.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(a.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 1790596800, 12)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    latest = quotes::get_latest_prices(app).value();
    EXPECT_EQ(latest, fresh_latest());
    EXPECT_EQ(latest[2].price, 12);
    metrics = quotes::get_quote_metrics_grouped(app, "1y").value();
    EXPECT_EQ(metrics, fresh_metrics());
    EXPECT_EQ(metrics_of(metrics, "3").latest_price, 12);
    EXPECT_EQ(metrics_of(metrics, "3").previous_price, 11);
  }
}

}  // namespace
}  // namespace zentrova::session
