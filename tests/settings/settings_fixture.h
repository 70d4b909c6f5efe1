#pragma once
// A headless application on a fresh folder with an empty settings cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_platform.h"
#include "settings/settings_store.h"
#include "settings/context.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrova::testing {

// The names of a list of servers, in order.
template <class S>
std::vector<std::string> names(const std::vector<S>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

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
