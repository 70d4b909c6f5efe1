#pragma once
// Running the developer tool zentrova-invoke as a child: command lines in, parsed JSON lines out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/item_fixture.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using nlohmann::json;

constexpr const char* kInvoke = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";

// Runs zentrova-invoke on a root folder with `input` on its standard input, leaving its standard
// output in tmp/out.jsonl and its standard error in tmp/err.txt. Answers the shell's status.
int run_invoke(const testing::TempDir& tmp, const std::filesystem::path& root, const std::string& input,
               const std::string& env_prefix = {}) {
  EXPECT_TRUE(std::filesystem::exists(kInvoke)) << kInvoke;
  testing::write_text(tmp / "in.jsonl", input);
  const std::string run = env_prefix + " " + std::string(kInvoke) + " --root '" + root.string() + "' < '" +
                          (tmp / "in.jsonl").string() + "' > '" + (tmp / "out.jsonl").string() + "' 2> '" +
                          (tmp / "err.txt").string() + "'";
  return std::system(run.c_str());
}

// Runs it over command records and answers its output lines, parsed.
std::vector<json> invoke(const std::filesystem::path& root, const testing::TempDir& tmp, const std::vector<json>& commands,
                         const std::string& env_prefix = {}) {
  std::string input;
  for (const auto& c : commands) input += c.dump() + "\n";
  EXPECT_EQ(run_invoke(tmp, root, input, env_prefix), 0);
  std::vector<json> out;
  std::istringstream lines(testing::read_text(tmp / "out.jsonl"));
  for (std::string l; std::getline(lines, l);) out.push_back(json::parse(l));
  return out;
}

// An item served by the quote server named "loop".
json item(const std::string& id, const std::string& symbol) {
  return testing::item_with_symbol(symbol).id(id).server("loop").json();
}

}  // namespace
}  // namespace zentrova
