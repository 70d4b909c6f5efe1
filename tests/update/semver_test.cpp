/*
 * Checks version parsing and ordering against vectors shared as JSON, plus one literal that pins
 * down how the parts are stored. Comparisons parse through read(), which records a failure and
 * hands back a default SemVer, so one bad vector does not stop the rest.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "update/semver.h"

namespace zentrova::update {
namespace {

nlohmann::json vectors() {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/semver.json");
  return nlohmann::json::parse(in);
}

SemVer read(const std::string& text) {
  auto v = parse_semver(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : SemVer{};
}

TEST(SemVer, SharedVectors) {
  const auto j = vectors();
  for (const auto& t : j["valid"]) EXPECT_TRUE(parse_semver(t.get<std::string>())) << t;
  for (const auto& t : j["invalid"]) {
    auto v = parse_semver(t.get<std::string>());
    ASSERT_FALSE(v) << t;
    EXPECT_EQ(v.error(), "invalid version '" + t.get<std::string>() + "'");
  }
  // The list must be strictly ascending: each index pair, an entry with itself included, expects
  // the order of the indices.
  const auto& asc = j["ascending"];
  for (std::size_t i = 0; i < asc.size(); ++i) {
    for (std::size_t k = 0; k < asc.size(); ++k) {
      SCOPED_TRACE(asc[i].get<std::string>() + " vs " + asc[k].get<std::string>());
      EXPECT_EQ(compare_semver(read(asc[i]), read(asc[k])), i <=> k);
    }
  }
  for (const auto& pair : j["equal"]) {
    EXPECT_EQ(compare_semver(read(pair[0]), read(pair[1])), std::strong_ordering::equal) << pair;
  }
}

TEST(SemVer, PartsAreKeptAsRead) {
  auto v = read("  20.0.12345678901234567890-rc.1+build.007 ");
  // Number parts stay text: this patch exceeds a signed 64-bit integer, and "007" keeps its zeros.
  EXPECT_EQ(v.major, "20");
  EXPECT_EQ(v.patch, "12345678901234567890");
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
}

}  // namespace
}  // namespace zentrova::update
