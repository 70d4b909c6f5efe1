#include "quotes/quote_url.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using namespace std::chrono;

// Pins the clock to a UTC instant and the local zone for one test.
class PinnedTime {
 public:
  PinnedTime(sys_seconds utc, const std::string& zone) : m_tz(zone) {
    set_clock(std::make_shared<ManualClock>(system_clock::time_point(utc)));
  }
  ~PinnedTime() { set_clock(nullptr); }

 private:
  testing::ScopedTz m_tz;
};

// The cases the interface's own filling of quote page addresses is checked against too: each fills a
// template with a symbol at a pinned instant seen in a pinned zone.
TEST(BuildQuoteUrl, SharedVectors) {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/quote-url.json");
  ASSERT_TRUE(in.good());
  const auto cases = nlohmann::json::parse(in).at("cases");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string name = c.at("name"), now_text = c.at("now"), zone = c.at("zone");
    std::istringstream now_in(now_text);
    sys_seconds now;
    now_in >> date::parse("%FT%TZ", now);
    if (now_in.fail()) {
      ADD_FAILURE() << name << ": unreadable instant '" << now_text << "'";
      continue;
    }
    PinnedTime pinned(now, zone);
    EXPECT_EQ(build_quote_url(c.at("template").get<std::string>(), c.at("symbol").get<std::string>()),
              c.at("url").get<std::string>())
        << name;
  }
}

}  // namespace
}  // namespace zentrova::quotes
