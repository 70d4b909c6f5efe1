#include "quotes/quote_url.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using namespace std::chrono;
using namespace date::literals;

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

TEST(BuildQuoteUrl, InsertsEncodedSymbolAndKeepsEverythingElse) {
  PinnedTime pinned(date::sys_days{2026_y / 3 / 5} + 9h + 7min, "UTC");
  struct Case {
    const char* tmpl;
    const char* symbol;
    const char* want;
  };
  const Case cases[] = {
      {"https://example.test/quote", "SAP.DE", "https://example.test/quote"},
      {"https://example.test/q/{symbol}?s={symbol}", "SAP.DE", "https://example.test/q/SAP.DE?s=SAP.DE"},
      {"https://example.test/q/{Symbol}/{SYMBOL}", "X", "https://example.test/q/{Symbol}/{SYMBOL}"},
      {"https://example.test/fx/{symbol}", "EUR/USD", "https://example.test/fx/EUR%2FUSD"},
      {"https://example.test/s?q={symbol}", "A B", "https://example.test/s?q=A%20B"},
      {"{symbol}", "=^ä", "%3D%5E%C3%A4"},
      {"{symbol}", "Aa0-._~", "Aa0-._~"},
      {"{symbol}", "a+b&c?d#e%f", "a%2Bb%26c%3Fd%23e%25f"},
      {"x{symbol}y", "", "xy"},
      // an encoded symbol holds no braces, so it never brings a placeholder of its own
      {"{symbol}-{day}", "{day}", "%7Bday%7D-05"},
      // other texts in braces, and text that is no valid address, stay as written
      {" lookup?s={name}&d={Day} ", "X", " lookup?s={name}&d={Day} "},
      {"{symbol", "X", "{symbol"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_quote_url(c.tmpl, c.symbol), c.want) << c.tmpl << " / " << c.symbol;
  }
}

TEST(BuildQuoteUrl, FillsLocalDateAndTime) {
  struct Case {
    sys_seconds utc;
    const char* zone;
    const char* want;
  };
  const Case cases[] = {
      {date::sys_days{2026_y / 3 / 5} + 8h + 7min, "Europe/Berlin", "2026-03-05 09:07"},
      {date::sys_days{2026_y / 3 / 5} + 20h + 30min, "Europe/Berlin", "2026-03-05 21:30"},
      // the local date differs from the UTC date
      {date::sys_days{2026_y / 12 / 31} + 23h + 59min + 59s, "Asia/Tokyo", "2027-01-01 08:59"},
      {date::sys_days{2026_y / 1 / 1} + 3h, "America/New_York", "2025-12-31 22:00"},
      // summer time
      {date::sys_days{2026_y / 7 / 1} + 22h + 1min, "Europe/Berlin", "2026-07-02 00:01"},
      {date::sys_days{2000_y / 2 / 29} + 4h + 5min, "UTC", "2000-02-29 04:05"},
  };
  for (const auto& c : cases) {
    PinnedTime pinned(c.utc, c.zone);
    EXPECT_EQ(build_quote_url("{year}-{month}-{day} {hour}:{minute}", "X"), c.want) << c.zone;
  }
}

TEST(BuildQuoteUrl, ReplacesEveryOccurrenceOfEachPlaceholder) {
  PinnedTime pinned(date::sys_days{2026_y / 11 / 25} + 13h + 4min, "UTC");
  EXPECT_EQ(build_quote_url("/{day}/{day}/{month}{month}/{year}{year}/{hour}{minute}{hour}", "X"),
            "/25/25/1111/20262026/130413");
}


}  // namespace
}  // namespace zentrova::quotes
