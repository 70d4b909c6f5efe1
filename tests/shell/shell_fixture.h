#pragma once
// The program's application object on a headless platform in a temp folder, manual timers for the
// delays of the shell and the session, and a counter of the configuration file's replacements.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/async_runtime.h"
#include "platform/headless_platform.h"
#include "session/flush_scheduler.h"
#include "session/lifecycle_fixture.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "support/temp_dir.h"

namespace zentrova::shell::testing {

// Counts how often a file is replaced by a rename into its folder (every write of the configuration
// file ends so) from construction on.
class FileReplacements {
 public:
  FileReplacements(const std::filesystem::path& file) : m_name(file.filename().string()) {
    std::filesystem::create_directories(file.parent_path());
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || ::inotify_add_watch(m_fd, file.parent_path().c_str(), IN_MOVED_TO) < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
    }
  }
  ~FileReplacements() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  // Replacements since construction (events are read as they are queued, so the count is exact once
  // the writing call has returned).
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      auto n = ::read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0 && m_name == ev->name) ++m_count;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return m_count;
  }

 private:
  std::string m_name;
  int m_fd = -1;
  int m_count = 0;
};

class ShellTest : public ::testing::Test {
 public:
  ShellTest() {
    auto headless = std::make_unique<platform::HeadlessPlatform>(tmp.path() / "root");
    platform = headless.get();
    platform->set_folder(platform::Folder::resources, tmp.path() / "root" / "resources");
    app = std::make_unique<App>(std::move(headless));
    async::set_timer_service(timers);
  }
  ~ShellTest() override {
    (void)session::cancel_pending_portfolio_flush_timer(*app, "test teardown");
    app.reset();
    async::set_timer_service(nullptr);
  }

  std::filesystem::path dir(const std::string& name) { return tmp.path() / name; }
  std::filesystem::path config_file() { return tmp.path() / "root" / "config" / "zentrova-config.json"; }

  // A portfolio file with the system items and one ordinary item.
  static void make_portfolio(const std::filesystem::path& path) { session::testing::LifecycleTest::make_portfolio(path, 1); }

  // Makes a file the active portfolio through the settings only.
  void set_active(const std::filesystem::path& path) {
    auto s = settings::read_settings(*app);
    settings::track_recent_portfolio(s, path.string());
    ASSERT_TRUE(settings::write_settings(*app, s));
  }

  void set_recent(std::vector<std::string> recent) {
    auto s = settings::read_settings(*app);
    s.recent_portfolios = std::move(recent);
    ASSERT_TRUE(settings::write_settings(*app, s));
  }

  // Makes every flush of the active portfolio fail with an ordinary (non-corruption) error: without
  // a last portfolio the active one is the data folder's, which cannot be resolved.
  void make_flush_fail() {
    auto s = settings::read_settings(*app);
    s.last_portfolio_path.reset();
    ASSERT_TRUE(settings::write_settings(*app, s));
    platform->fail_folder(platform::Folder::data, "no data folder");
  }

  std::vector<platform::RecordedEvent> events_named(const std::string& name) {
    std::vector<platform::RecordedEvent> out;
    for (const auto& e : platform->events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  std::vector<platform::RecordedDialog> message_dialogs() {
    std::vector<platform::RecordedDialog> out;
    for (const auto& d : platform->dialogs()) {
      if (d.kind == platform::RecordedDialog::Kind::message) out.push_back(d);
    }
    return out;
  }

  void advance(std::chrono::milliseconds by) { timers->advance(by); }

  zentrova::testing::TempDir tmp;
  platform::HeadlessPlatform* platform = nullptr;
  std::unique_ptr<App> app;
  std::shared_ptr<async::ManualTimers> timers = std::make_shared<async::ManualTimers>();
};

}  // namespace zentrova::shell::testing
