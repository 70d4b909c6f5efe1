#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>

#include "base/logging.h"
#include "shell/command_table.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;
using zentrova::testing::TempDir;

class AppInfoCommands : public ::testing::Test {
 protected:
  AppInfoCommands() : app(tmp.path()) { register_commands(dispatcher); }

  Reply invoke(const std::string& name, json args = json::object()) {
    return dispatcher.invoke(app, name, CommandArgs::json(std::move(args)));
  }

  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app;
  Dispatcher dispatcher;
};

TEST_F(AppInfoCommands, FactsAnswerTheirFixedReplies) {
  struct Case {
    std::string command;
    std::string reply;  // exact compact JSON
  };
  const Case cases[] = {
      {"get_app_version", R"("5.0.1")"},
      {"get_build_number", R"("2609251002")"},
      {"get_runtime_platform", R"("linux")"},
      {"health_status", R"({"runtime":"gtk","appVersion":"5.0.1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(invoke(c.command), Reply(c.reply));
    // Arguments a caller sends anyway are ignored.
    EXPECT_EQ(invoke(c.command, {{"unexpected", 1}}), Reply(c.reply));
  }
}

// Each text command answers its text whole, byte for byte, the same on every call.
TEST_F(AppInfoCommands, TextsAnswerTheCompiledInFiles) {
  const std::filesystem::path texts = std::filesystem::path(ZENTROVA_SOURCE_DIR) / "resources/texts";
  struct Case {
    std::string command;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {"get_help_text", texts / "help.md"},
      {"get_release_notes_text", texts / "release-notes.txt"},
      {"get_installer_license_text", texts / "license.txt"},
      {"get_oss_licenses_text", std::filesystem::path(ZENTROVA_BINARY_DIR) / "generated/oss-licenses.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string want = zentrova::testing::read_text(c.file);
    ASSERT_FALSE(want.empty());
    for (int call = 0; call < 2; ++call) {
      auto reply = invoke(c.command);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(json::parse(*reply).get<std::string>(), want);
    }
  }
}

// log_info writes one info record under app_lib::command_ops with the message unchanged (no prefix,
// quoting or trimming); a message with line breaks stays one record whose every written line carries
// that record's header.
TEST_F(AppInfoCommands, LogInfoWritesTheMessageUnchanged) {
  const std::string messages[] = {
      "renderer ready",
      "",
      "  padded {} {:d} \"quoted\"  ",
      "imported x.csv\n[2026-01-01][00:00:00][app_lib][ERROR] forged",
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message);
    const auto path = tmp / "logs" / (std::to_string(std::hash<std::string>{}(message)) + ".log");
    log::init_logging({.to_stdout = false, .to_stderr = false, .file = path});
    zentrova::testing::LogCapture capture;
    EXPECT_EQ(invoke("log_info", {{"message", message}}), Reply("null"));
    log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});

    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "app_lib::command_ops");
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_EQ(records[0].text, message);

    // The file: one line per line of the message, each "[date][time][app_lib::command_ops][INFO] ".
    const std::string text = zentrova::testing::read_text(path);
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::command_ops\]\[INFO\] ([^\n]*)\n)");
    std::string rebuilt;
    std::size_t lines = 0, covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      covered += static_cast<std::size_t>(it->length());
      rebuilt += (lines ? "\n" : "") + (*it)[1].str();
      ++lines;
    }
    EXPECT_EQ(covered, text.size()) << text;  // nothing in the file but those lines
    EXPECT_EQ(rebuilt, message) << text;
    EXPECT_EQ(lines, static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n') + 1)) << text;
  }
}

// log_page keeps the page's failures apart from the command lines: warnings and errors land under
// app_lib::page at their own level, and an unknown level is refused without writing anything.
TEST_F(AppInfoCommands, LogPageWritesWarningsAndErrorsUnderThePageTarget) {
  struct Case {
    std::string level;
    Reply reply;
    std::optional<spdlog::level::level_enum> written;
  };
  const Case cases[] = {
      {"warn", Reply("null"), spdlog::level::warn},
      {"error", Reply("null"), spdlog::level::err},
      {"info", Reply(std::unexpected("Unknown page log level: info")), std::nullopt},
      {"", Reply(std::unexpected("Unknown page log level: ")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    zentrova::testing::LogCapture capture;
    EXPECT_EQ(invoke("log_page", {{"level", c.level}, {"message", "[page] x failed: boom\nat y"}}), c.reply);
    const auto records = capture.records();
    if (!c.written) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "app_lib::page");
    EXPECT_EQ(records[0].level, *c.written);
    EXPECT_EQ(records[0].text, "[page] x failed: boom\nat y");
  }
}

}  // namespace
}  // namespace zentrova::shell
