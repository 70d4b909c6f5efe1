#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using nlohmann::json;

class SettingsCrash : public zentrova::testing::SettingsTest {};

// State k: locale "state-k" and appWindowWidth k, always written together.
AppSettings state(std::uint32_t k) {
  AppSettings s = default_app_settings();
  s.locale = "state-" + std::to_string(k);
  s.app_window_width = k;
  return s;
}

// A child writes the settings in a loop and is killed at an arbitrary moment, twenty times: the file
// always parses and holds one complete written state.
TEST_F(SettingsCrash, KilledWriterLeavesOneCompleteWrittenState) {
  ASSERT_TRUE(write_settings(app, state(0)).has_value());
  std::uint32_t base = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (std::uint32_t k = base;; ++k) {
        if (!write_settings(app, state(k))) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + 700 * round));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    json file;
    ASSERT_NO_THROW(file = json::parse(config_text()));
    auto s = records::from_value<AppSettings>(file.at("settings"));
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_TRUE(s->app_window_width.has_value());
    EXPECT_EQ(*s, state(*s->app_window_width));
    base = *s->app_window_width + 1000000;
  }
}

}  // namespace
}  // namespace zentrova::settings
