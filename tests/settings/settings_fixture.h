#pragma once
// A headless application on a fresh folder with an empty settings cache, and captured log lines.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "platform/headless_platform.h"
#include "settings/settings_store.h"
#include "settings/context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::testing {

// Collects "[target][LEVEL] message" for every record written while it lives.
class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<Sink>()) { log::add_sink(m_sink); }
  ~LogCapture() { log::remove_sink(m_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(m_sink->lines_mutex);
    return m_sink->lines;
  }
  // Lines that contain every given piece.
  std::vector<std::string> matching(const std::string& piece) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(piece) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t buf;
      formatter_->format(msg, buf);
      std::string line(buf.data(), buf.size());
      // Drop the date and time: "[date][time]" come first.
      auto third = line.find('[', line.find('[', line.find('[') + 1) + 1);
      line = line.substr(third);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> m_sink;
};

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : app(tmp.path()) {}

  std::filesystem::path config_file() const { return tmp.path() / "config" / "zentrova-config.json"; }
  void write_config(const std::string& text) const { write_text(config_file(), text); }
  std::string config_text() const { return read_text(config_file()); }
  // Files beside the configuration file whose names begin with `prefix`.
  std::vector<std::filesystem::path> siblings(const std::string& prefix) const {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(config_file().parent_path())) return out;
    for (const auto& e : std::filesystem::directory_iterator(config_file().parent_path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }

  TempDir tmp;
  zentrova::testing::HeadlessApp<settings::Context> app;
};

}  // namespace zentrova::testing
