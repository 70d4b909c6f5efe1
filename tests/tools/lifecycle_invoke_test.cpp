// The portfolio file commands end to end through zentrova-invoke: start-up plan with the generated
// sample, new, open, open recent, save as, compaction and the active path.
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string cmd(const std::string& name, json args = json::object()) {
  return json{{"cmd", name}, {"args", std::move(args)}}.dump() + "\n";
}

std::string answer(const json& value) { return json{{"answer", value}}.dump() + "\n"; }

TEST(LifecycleInvoke, NewOpenSaveAsAndCompactThroughTheCommands) {
  TempDir tmp;
  const std::string binary = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  const auto root = tmp / "root";
  const std::string sample = (root / "home" / "Documents" / "Portfolios" / "Sample-Portfolio.ztvdb").string();
  const std::string first = (root / "home" / "Portfolios" / "First.ztvdb").string();
  const std::string second = (tmp / "elsewhere" / "Second.ztvdb").string();
  const std::string gone = (tmp / "Gone.ztvdb").string();

  const std::string input = cmd("prepare_startup_portfolio") +                          // 1
                            answer(first) + cmd("new_portfolio") +                     // 2
                            answer(sample) + cmd("open_portfolio") +                   // 3
                            cmd("open_recent_portfolio", {{"filePath", first}}) +      // 4
                            answer(second) + cmd("save_portfolio_as") +                // 5
                            cmd("compact_portfolio") +                                 // 6
                            cmd("get_portfolio_path") +                                // 7
                            answer(nullptr) + cmd("save_portfolio_as") +               // 8
                            cmd("open_recent_portfolio", {{"filePath", gone}}) +       // 9
                            cmd("get_portfolio_repair_target", {{"filePath", second}}) +  // 10
                            cmd("retry_portfolio_flush") +                             // 11
                            cmd("open_recent_portfolio");                              // 12
  write_text(tmp / "in.jsonl", input);
  const std::string run = binary + " --root '" + root.string() + "' < '" + (tmp / "in.jsonl").string() + "' > '" +
                          (tmp / "out.jsonl").string() + "' 2> '" + (tmp / "err.txt").string() + "'";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const auto out = lines_of(read_text(tmp / "out.jsonl"));
  const std::string all = read_text(tmp / "out.jsonl");
  // Standard output is the JSON-lines stream alone; the new portfolio's console line goes to
  // standard error.
  for (const auto& l : out) EXPECT_TRUE(json::accept(l)) << l;
  EXPECT_NE(read_text(tmp / "err.txt").find("[app_lib::portfolio_ops][INFO] new_portfolio: created portfolio at " + first + "\n"),
            std::string::npos);

  const std::string changed = R"({"event":"menu:portfolio-changed","payload":null})";
  auto ok_text = [](const std::string& path) { return R"({"ok":)" + json(path).dump() + "}"; };
  const std::vector<std::string> expected_head = {
      // 1: first start copies the generated sample and activates it.
      R"({"ok":{"action":"openExisting","filePath":)" + json(sample).dump() + R"(,"source":"sample"}})",
      // 2: the new portfolio emits the event, then answers.
      changed, ok_text(first),
      // 3, 4, 5: each switch emits the event before its answer.
      changed, ok_text(sample),
      changed, ok_text(first),
      changed, ok_text(second),
  };
  ASSERT_GE(out.size(), expected_head.size() + 7) << all;
  for (std::size_t i = 0; i < expected_head.size(); ++i) EXPECT_EQ(out[i], expected_head[i]) << "line " << i;

  // 6: compaction answers the path and both sizes.
  auto compacted = json::parse(out[9]);
  ASSERT_TRUE(compacted.contains("ok")) << out[9];
  EXPECT_EQ(compacted["ok"]["path"], second);
  EXPECT_GT(compacted["ok"]["beforeBytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(compacted["ok"]["afterBytes"].get<std::uint64_t>(), compacted["ok"]["beforeBytes"].get<std::uint64_t>());
  // 7: the active path is the copy.
  EXPECT_EQ(out[10], ok_text(second));
  // 8: a cancelled save dialog answers null.
  EXPECT_EQ(out[11], R"({"ok":null})");
  // 9: a vanished recent path.
  EXPECT_EQ(out[12], R"({"err":)" + json("portfolio file does not exist: " + gone).dump() + "}");
  // 10, 11: the repair target and the manual flush retry.
  EXPECT_EQ(out[13], R"({"ok":{"path":)" + json((tmp / "elsewhere" / "Second-recovered.ztvdb").string()).dump() + "}}");
  EXPECT_EQ(out[14], R"({"ok":null})");
  // 12: a missing argument.
  EXPECT_EQ(out[15],
            R"({"err":"invalid args `filePath` for command `open_recent_portfolio`: command open_recent_portfolio missing required key filePath"})");
  EXPECT_EQ(out.size(), 16u) << all;

  // The files: the sample in the documents folder, the copy complete, the former files kept.
  EXPECT_TRUE(std::filesystem::exists(sample));
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  auto config = json::parse(read_text(root / "config" / "zentrova-config.json"));
  EXPECT_EQ(config["settings"]["lastPortfolioPath"], second);
  EXPECT_EQ(config["settings"]["recentPortfolios"], (json{second, first, sample}));
  const std::string log = read_text(root / "logs" / "Brantheon.log");
  EXPECT_NE(log.find("portfolio_flush_timer: scheduled token=1 reason='reset_system_items_for_new_portfolio' delay_secs=300"),
            std::string::npos);
  EXPECT_NE(log.find("save_portfolio_as: saved to " + second), std::string::npos);
}

}  // namespace
}  // namespace zentrova
