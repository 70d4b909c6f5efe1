// The main window's start-up geometry, the storing of its size and the close sequence.
#include "shell/window_ops.h"

#include <gtest/gtest.h>

#include <fstream>
#include <shared_mutex>

#include "shell/menu_events.h"
#include "shell/shell_fixture.h"
#include "support/log_capture.h"

namespace zentrova::shell {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using platform::WindowSize;
using testing::FileReplacements;
using testing::ShellTest;
using zentrova::testing::LogCapture;

// The rows fix how the limits combine: a size is raised to 800x600 first and then capped by the
// monitor, so a 640x480 monitor gets 640x480. A stored size counts only when both dimensions are
// present.
TEST(StartupWindowGeometry, SizesAndCentresOnTheMonitor) {
  struct Case {
    const char* what;
    MonitorInfo monitor;
    std::optional<std::uint32_t> width, height;
    WindowGeometry want;
  };
  // The expected defaults are two thirds of the monitor's width and four fifths of its height:
  // 1366x768 gives 910.67 and 614.4, hence 911x614, and the 455 pixels left over halve to an x of
  // 227, fraction dropped. Positions include the monitor's origin: on the second monitor x is 1920
  // + (1920 - 1000) / 2 = 2380 and y is -200 + (1080 - 700) / 2 = -10.
  const Case cases[] = {
      {"large monitor, defaults", {{0, 0}, {2880, 1800}}, {}, {}, {{1920, 1440}, {480, 180}}},
      {"defaults rounded half away", {{0, 0}, {1366, 768}}, {}, {}, {{911, 614}, {227, 77}}},
      {"defaults raised to the minimum", {{0, 0}, {1024, 600}}, {}, {}, {{800, 600}, {112, 0}}},
      {"monitor below the minimum", {{0, 0}, {640, 480}}, {}, {}, {{640, 480}, {0, 0}}},
      {"stored size larger than the monitor", {{0, 0}, {2560, 1440}}, 3000, 2000, {{2560, 1440}, {0, 0}}},
      {"only the width stored: defaults", {{0, 0}, {2880, 1800}}, 1000, std::nullopt, {{1920, 1440}, {480, 180}}},
      {"only the height stored: defaults", {{0, 0}, {2880, 1800}}, std::nullopt, 1000, {{1920, 1440}, {480, 180}}},
      {"stored size, second monitor", {{1920, -200}, {1920, 1080}}, 1000, 700, {{1000, 700}, {2380, -10}}},
      {"stored size below the minimum is raised", {{0, 0}, {1920, 1080}}, 300, 200, {{800, 600}, {560, 240}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(startup_window_geometry(c.monitor, c.width, c.height), c.want);
  }
}

class WindowOps : public ShellTest {};

TEST_F(WindowOps, StartupSizingUsesThePrimaryThenTheCurrentMonitor) {
  auto s = settings::read_settings(*app);
  s.app_window_width = 1000;
  s.app_window_height = 700;
  ASSERT_TRUE(settings::write_settings(*app, s));

  // Without a primary monitor the current one is used, and its origin counts: 100 + (1920 - 1000)
  // / 2 = 560 and 50 + (1080 - 700) / 2 = 240.
  platform->set_monitors(std::nullopt, MonitorInfo{{100, 50}, {1920, 1080}});
  apply_startup_window_size(*app);
  auto w = platform->window();
  EXPECT_EQ(w.min_size, (WindowSize{800, 600}));
  EXPECT_EQ(w.inner_size, (WindowSize{1000, 700}));
  EXPECT_EQ(w.position, (platform::WindowPosition{560, 240}));

  // Now both exist and the primary wins: (2560 - 1000) / 2 = 780 and (1440 - 700) / 2 = 370.
  platform->set_monitors(MonitorInfo{{0, 0}, {2560, 1440}}, MonitorInfo{{100, 50}, {1920, 1080}});
  apply_startup_window_size(*app);
  EXPECT_EQ(platform->window().position, (platform::WindowPosition{780, 370}));
}

TEST_F(WindowOps, WithoutAMonitorOnlyTheMinimumSizeIsSet) {
  LogCapture logs;
  platform->set_monitors(std::nullopt, std::nullopt);
  apply_startup_window_size(*app);
  auto w = platform->window();
  EXPECT_EQ(w.min_size, (WindowSize{800, 600}));
  EXPECT_EQ(w.inner_size, (WindowSize{0, 0}));
  EXPECT_FALSE(w.position.has_value());
  EXPECT_TRUE(logs.has(spdlog::level::warn, "no monitor available during startup resize"));
}

// A size is stored once it has held for 300 ms; a drag that reports many sizes writes the file once.
TEST_F(WindowOps, AResizeIsStoredOnceItHasHeld) {
  setup_window_resize_persistence(*app);
  // Counting starts here, before the first resize, so earlier writes of the file cannot blur the
  // totals below.
  FileReplacements writes(config_file());
  platform->resize_window({1200, 900});
  // One millisecond short of the hold time: neither the file nor the settings may show the new
  // size yet.
  advance(299ms);
  EXPECT_EQ(writes.count(), 0);
  EXPECT_FALSE(settings::read_settings(*app).app_window_width.has_value());
  advance(1ms);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(settings::read_settings(*app).app_window_width, 1200u);
  EXPECT_EQ(settings::read_settings(*app).app_window_height, 900u);

  // Each report restarts the hold time. The 50 steps of 16 ms last 800 ms in all, so a timer that
  // was not restarted would have written during the drag. The last step, 49, reports 1000 + 490 by
  // 700 + 245, the 1490x945 expected below.
  for (std::uint32_t step = 0; step < 50; ++step) {
    platform->resize_window({1000 + step * 10, 700 + step * 5});
    advance(16ms);
  }
  EXPECT_EQ(writes.count(), 1) << "nothing is written while the drag goes on";
  advance(300ms);
  EXPECT_EQ(writes.count(), 2);
  EXPECT_EQ(settings::read_settings(*app).app_window_width, 1490u);
  EXPECT_EQ(settings::read_settings(*app).app_window_height, 945u);

  // The size already stored, and a size below the minimum, which is stored as the minimum.
  platform->resize_window({1490, 945});
  advance(300ms);
  EXPECT_EQ(writes.count(), 2) << "an unchanged size writes nothing";
  platform->resize_window({700, 500});
  advance(300ms);
  EXPECT_EQ(settings::read_settings(*app).app_window_width, 800u);
  EXPECT_EQ(settings::read_settings(*app).app_window_height, 600u);
  // A timer that has fired must not leave another one behind.
  EXPECT_EQ(timers->pending_count(), 0u);
}

// Storing the size changes only its two keys: a setting that another writer stored after this
// application cached its settings, and a key this build does not know, stay as stored.
TEST_F(WindowOps, StoringTheSizeWritesOnlyItsTwoKeys) {
  (void)settings::read_settings(*app);  // fills the cache
  // Written straight to the file, past the settings cache filled above, which therefore still
  // holds the old locale. Saving the cached settings as a whole would undo "fr-FR" and lose
  // "futureKey".
  auto doc = nlohmann::json::parse(R"({"settings": {"locale": "fr-FR", "futureKey": [1, 2]}, "other": true})");
  ASSERT_TRUE(settings::write_config_json(config_file(), doc));

  persist_window_size(*app, 1300, 950);
  // Reads the file itself and not the cache, so the unknown keys can be checked too.
  auto stored = settings::load_config_json(config_file());
  EXPECT_EQ(stored["settings"]["locale"], "fr-FR");
  EXPECT_EQ(stored["settings"]["futureKey"], nlohmann::json::parse("[1, 2]"));
  EXPECT_EQ(stored["settings"]["appWindowWidth"], 1300);
  EXPECT_EQ(stored["settings"]["appWindowHeight"], 950);
  EXPECT_EQ(stored["other"], true);
  EXPECT_EQ(settings::read_settings(*app).locale, "fr-FR") << "the cache follows what was written";
}

TEST_F(WindowOps, AFailedWriteIsLoggedAndKeepsTheStoredSize) {
  LogCapture logs;
  persist_window_size(*app, 1000, 700);
  const std::string stored = zentrova::testing::read_text(config_file());
  // Replacing the configuration folder with a plain file of the same name makes the next write
  // fail, since no file can be created beneath it. The good content was read into `stored`
  // beforehand for the restore at the end.
  std::filesystem::remove_all(config_file().parent_path());
  std::ofstream(config_file().parent_path()) << "a file where the folder should be";
  persist_window_size(*app, 1100, 800);
  auto failed = logs.with_prefix(spdlog::level::warn, "failed to persist resized window size: ");
  EXPECT_EQ(failed.size(), 1u);
  {
    // The cache is inspected directly under its lock, in a block of its own so that the lock is
    // released before the settings are read again.
    std::shared_lock lock(app->settings_cache().mutex);
    ASSERT_TRUE(app->settings_cache().slot.has_value());
    EXPECT_EQ(app->settings_cache().slot->app_window_width, std::nullopt)
        << "the cache holds what the file holds (nothing is readable there), never the failed write";
  }
  // The folder comes back with what was stored before: that is what the settings read.
  std::filesystem::remove(config_file().parent_path());
  // The slot held no width a moment ago, so reading 1000 below also shows that the cache does not
  // outlast the file's return.
  zentrova::testing::write_text(config_file(), stored);
  EXPECT_EQ(settings::read_settings(*app).app_window_width, 1000u);
}

// The close button and the menu's Quit: store the size at once (a size still waiting included),
// flush, and end the program, or stay open when the user cancels the flush dialog.
TEST(WindowClose, CloseAndQuitStoreTheSizeFlushAndExit) {
  // A test fixture is abstract until it has a test body; the empty one lets the loop build a
  // complete application for each row.
  struct Fresh : ShellTest {
    void TestBody() override {}
  };
  enum class Trigger { close_button, menu_quit };
  enum class File { flushable, unflushable, corrupted };
  struct Case {
    const char* what;
    Trigger trigger;
    File file;
    std::vector<std::string> answers;
    bool exits;
    std::size_t dialogs;
  };
  // Both triggers run through the same file states and must end alike. With an unflushable file,
  // "yes" retries and fails again, which brings up a second dialog, and "no" then exits without
  // the flush. A corrupted file shows one dialog, needs no queued answer and still exits.
  const Case cases[] = {
      {"close, flushed", Trigger::close_button, File::flushable, {}, true, 0},
      {"quit, flushed", Trigger::menu_quit, File::flushable, {}, true, 0},
      {"close, cancel", Trigger::close_button, File::unflushable, {"cancel"}, false, 1},
      {"quit, cancel", Trigger::menu_quit, File::unflushable, {"cancel"}, false, 1},
      {"close, retry then continue", Trigger::close_button, File::unflushable, {"yes", "no"}, true, 2},
      {"quit, retry then continue", Trigger::menu_quit, File::unflushable, {"yes", "no"}, true, 2},
      {"close, corrupted", Trigger::close_button, File::corrupted, {}, true, 1},
      {"quit, corrupted", Trigger::menu_quit, File::corrupted, {}, true, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh fresh;  // each case on an application of its own
    auto& p = *fresh.platform;
    auto path = fresh.dir("docs") / ("Case" + std::to_string(n++) + ".ztvdb");
    if (c.file == File::corrupted) {
      session::testing::make_unrecoverable_portfolio(path);
    } else {
      ShellTest::make_portfolio(path);
    }
    fresh.set_active(path);
    // Must follow set_active, because it clears the last portfolio path that set_active stores;
    // the other way round the portfolio would be active again and could be flushed.
    if (c.file == File::unflushable) fresh.make_flush_fail();
    // Queued before the trigger, since the dialogs are answered while the close or quit is being
    // handled.
    for (const auto& a : c.answers) p.queue_answer(a);
    setup_window_resize_persistence(*fresh.app);
    // Time is not advanced afterwards, so the trigger meets a size that its timer has not stored.
    p.resize_window({1111, 777});  // still waiting for its hold time

    LogCapture logs;
    if (c.trigger == Trigger::close_button) p.press_close();
    else p.choose_menu_item("menu_quit");

    // Holds for the cancelled rows as well: the size is kept even when the program stays open.
    EXPECT_EQ(settings::read_settings(*fresh.app).app_window_width, 1111u) << "stored before the flush";
    EXPECT_EQ(settings::read_settings(*fresh.app).app_window_height, 777u);
    EXPECT_EQ(fresh.message_dialogs().size(), c.dialogs);
    if (c.file == File::corrupted) {
      ASSERT_FALSE(fresh.message_dialogs().empty());
      EXPECT_EQ(fresh.message_dialogs()[0].message.title, "Portfolio File Corrupted");
    }
    // Exit code 0 is requested even when the flush was given up; a cancel requests no exit at all.
    EXPECT_EQ(p.exit_requested(), c.exits ? std::optional<int>(0) : std::nullopt);
    const std::string cancelled = c.trigger == Trigger::close_button ? "window close cancelled by user after flush failure"
                                                                     : "menu quit cancelled by user after flush failure";
    // The message belongs to the cancelled rows alone, and its text tells which trigger was used.
    EXPECT_EQ(logs.has(spdlog::level::info, cancelled), !c.exits);
    EXPECT_EQ(fresh.timers->pending_count(), 0u) << "the waiting size was stored, not left for its timer";
  }
}

TEST_F(WindowOps, CloseStoresTheWindowsCurrentSize) {
  setup_window_resize_persistence(*app);
  platform->resize_window({1500, 1000});
  // Lets the reported 1500x1000 be stored, so no timer is waiting at the close. The 1400x950
  // expected below can then come only from asking the window for its size, not from the last
  // report.
  advance(300ms);
  ASSERT_TRUE(platform->set_window_size({1400, 950}));  // a size change that was not reported
  platform->press_close();
  EXPECT_EQ(settings::read_settings(*app).app_window_width, 1400u);
  EXPECT_EQ(settings::read_settings(*app).app_window_height, 950u);
  EXPECT_EQ(platform->exit_requested(), 0);
}

}  // namespace
}  // namespace zentrova::shell
