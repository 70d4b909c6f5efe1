/*
 * Checks the line protocol of zentrova-invoke with the settings commands: one JSON command per
 * input line, one JSON reply per output line. Replies are compared as raw text, since key order
 * and exact error wording are part of what is tested. A second test covers the exit status when
 * the required root option is absent.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "support/temp_dir.h"

namespace zentrova {
namespace {

using nlohmann::json;
using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

// A final line break adds no empty entry, so the size equals the number of replies.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ZentrovaInvoke, RunsCommandsLineByLine) {
  TempDir tmp;
  const std::string binary = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  json settings = {{"proxyUseSystem", true}, {"proxyEnabled", false}, {"proxyUrl", ""},
                   {"proxyBypass", "localhost"}, {"disableIntradayQuoteStorage", true},
                   {"autoMirrorClearingTransaction", false}, {"locale", "de-DE"}};
  // Six lines go in and five replies come out, because the blank line is skipped. The last three
  // fail in different ways: unknown command, wrong argument type, and no JSON at all.
  const std::string input = json{{"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump() + "\n" +
                            R"({"cmd":"get_settings","args":{}})" "\n"
                            "\n"
                            R"({"cmd":"get_setting","args":{}})" "\n"
                            R"({"cmd":"save_settings","args":{"settings":{"proxyUseSystem":"yes"}}})" "\n"
                            "not json\n";
  write_text(tmp / "in.jsonl", input);
  const auto root = tmp / "root";
  const std::string cmd = binary + " --root '" + root.string() + "' < '" + (tmp / "in.jsonl").string() + "' > '" +
                          (tmp / "out.jsonl").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto out = lines_of(read_text(tmp / "out.jsonl"));
  ASSERT_EQ(out.size(), 5u) << read_text(tmp / "out.jsonl");

  // save_settings answers the settings as given, every key present and in declaration order.
  const std::string saved = out[0];
  // rfind from position 0 is a prefix test.
  EXPECT_EQ(saved.rfind(R"({"ok":{"proxyUseSystem":true,"proxyEnabled":false,"proxyUrl":"","proxyBypass":"localhost",)", 0), 0u)
      << saved;
  EXPECT_NE(saved.find(R"("recentPortfolios":null)"), std::string::npos) << "absent keys read as absent";
  EXPECT_EQ(out[1], saved) << "get_settings answers what was saved";
  EXPECT_EQ(out[2], R"({"err":"Command get_setting not found"})");
  EXPECT_EQ(out[3],
            R"({"err":"invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"})");
  // Only the prefix is fixed, as the parser's own message follows it.
  EXPECT_EQ(out[4].rfind(R"({"err":"invalid input line: )", 0), 0u) << out[4];

  // The configuration went to the root's config folder, the log lines to its log file only.
  auto config = json::parse(read_text(root / "config" / "zentrova-config.json"));
  EXPECT_EQ(config["settings"]["locale"], "de-DE");
  EXPECT_NE(read_text(root / "logs" / "Brantheon.log").find("write_config_json: successfully wrote config"),
            std::string::npos);
}

TEST(ZentrovaInvoke, BadCommandLine) {
  const std::string binary = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";
  // Standard input is /dev/null so that the program can't wait on a terminal.
  EXPECT_NE(std::system((binary + " < /dev/null 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace zentrova
