/*
 * Checks which file resolve_active_log_file_path picks among log files in the log folder and one
 * location under the home folder. The fixture gives each file an exact size and modification time,
 * because the newest wins, then the larger, then the first in path order. The table test runs its
 * cases on one application and empties both folders before each. The other tests make a folder
 * unresolvable or impossible to create and check the fallback or the error text.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "settings/server_config_store.h"
#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using zentrova::testing::write_text;

// Sets a file's modification time to `seconds` past the epoch, plus `nanos`.
void set_mtime(const std::filesystem::path& p, long seconds, long nanos = 0) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  // ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the
  // test that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class LogLocator : public zentrova::testing::SettingsTest {
 public:
  std::filesystem::path logs() const { return tmp.path() / "logs"; }
  std::filesystem::path old_home_log() const {
    return tmp.path() / "home" / "Library/Application Support/zentrova/logs/zentrova.log";
  }
  void file(const std::filesystem::path& p, std::size_t size, long mtime, long nanos = 0) {
    write_text(p, std::string(size, 'x'));
    // The time has to be set last, since writing the content would move it to the present.
    set_mtime(p, mtime, nanos);
  }
};

TEST_F(LogLocator, PicksTheNewestRegularFile) {
  struct Case {
    std::string name;
    std::function<void(LogLocator&)> setup;
    std::function<std::filesystem::path(const LogLocator&)> want;
  };
  const Case cases[] = {
      {"nothing there: the logger's own file, not created",
       [](LogLocator&) {},
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"only the current log",
       [](LogLocator& t) { t.file(t.logs() / "Brantheon.log", 10, 1000); },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"an older location written later",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000);
         t.file(t.old_home_log(), 10, 2000);
       },
       [](const LogLocator& t) { return t.old_home_log(); }},
      {"same time to the nanosecond: the larger",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000, 5);
         t.file(t.logs() / "app.log", 20, 1000, 5);
       },
       [](const LogLocator& t) { return t.logs() / "app.log"; }},
      {"nanoseconds decide",
       [](LogLocator& t) {
         // The smaller file is one nanosecond newer, 6 against 5, so time is compared before size
         // and more finely than whole seconds.
         t.file(t.logs() / "Brantheon.log", 10, 1000, 6);
         t.file(t.logs() / "app.log", 20, 1000, 5);
       },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"full tie: the first in path order",
       [](LogLocator& t) {
         t.file(t.logs() / "zentrova.log", 10, 1000);
         t.file(t.logs() / "app.log", 10, 1000);
       },
       [](const LogLocator& t) { return t.logs() / "app.log"; }},
      {"a folder under a candidate's name does not count",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000);
         std::filesystem::create_directories(t.logs() / "zentrova.log");
         // At 5000 seconds the folder is newer than the log at 1000, so it would win if folders
         // counted.
         set_mtime(t.logs() / "zentrova.log", 5000);
       },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp.path() / "logs");
    std::filesystem::remove_all(tmp.path() / "home");
    c.setup(*this);
    // Taken before the call: false in the first case, true in the others, so the later comparison
    // catches a file the call creates.
    const bool existed = std::filesystem::exists(c.want(*this));
    auto got = resolve_active_log_file_path(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want(*this));
    EXPECT_EQ(std::filesystem::exists(*got), existed) << "the locator creates no file";
    EXPECT_TRUE(std::filesystem::is_directory(logs())) << "the log folder exists afterwards";
  }
}

TEST_F(LogLocator, WithoutHomeOnlyTheLogFolderCounts) {
  file(logs() / "Brantheon.log", 10, 1000);
  file(old_home_log(), 10, 2000);
  // The home file is newer, 2000 against 1000, and would win if the home folder resolved; its
  // failure drops that candidate without an error.
  app.fail_folder(platform::Folder::home, "HOME is not set");
  auto got = resolve_active_log_file_path(app);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, logs() / "Brantheon.log");
}

TEST_F(LogLocator, FolderErrors) {
  app.fail_folder(platform::Folder::log, "no state folder");
  auto got = resolve_active_log_file_path(app);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "failed to resolve app log dir: no state folder");

  write_text(tmp.path() / "blocker", "a file");
  app.set_folder(platform::Folder::log, tmp.path() / "blocker" / "logs");
  got = resolve_active_log_file_path(app);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().rfind("failed to create log directory: ", 0), 0u) << got.error();
}

}  // namespace
}  // namespace zentrova::settings
