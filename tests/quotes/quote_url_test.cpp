#include "quotes/quote_url.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/utf8.h"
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

TEST(ParseNumber, ReadsEnglishAndGermanConventions) {
  struct Case {
    const char* value;
    const char* format;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1,234.56", "en-US", 1234.56},
      {"12,5", "en-US", 125.0},
      {"-0.5", "en-US", -0.5},
      {"+3", "en-US", 3.0},
      {"1e3", "en-US", 1000.0},
      {"2.5E-2", "en-US", 0.025},
      {"1e+2", "en-US", 100.0},
      {".5", "en-US", 0.5},
      {"12.", "en-US", 12.0},
      {"12.50", "", 12.5},
      {"007", "fr-FR", 7.0},
      {"1.234,56", "en-US", 1.23456},
      {"1.234,56", "de-DE", 1234.56},
      {"12,5", "de-DE", 12.5},
      {"12.5", "de-DE", 125.0},
      {"1.234,56", "DE-de", 1234.56},
      {"1.234,56", "de", 1234.56},
      {"1.234,56", "dexyz", 1234.56},
      {"12,5", "d", 125.0},
      {"-1.000.000,5", "de-DE", -1000000.5},
      {"1,5e3", "de-DE", 1500.0},
      // an underflow rounds to zero, keeping its sign
      {"1e-400", "en-US", 0.0},
      {"4.9e-324", "en-US", 4.9e-324},
      {"1.7976931348623157e308", "en-US", 1.7976931348623157e308},
      {"0e999999999999999999999", "en-US", 0.0},
      {"0.000000000000000000000000000000000000000000001e-300", "en-US", 0.0},
  };
  for (const auto& c : cases) {
    const auto got = parse_number(c.value, c.format);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value << " / " << c.format;
    if (c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.value << " / " << c.format;
    }
  }
  EXPECT_TRUE(std::signbit(*parse_number("-1e-400", "en-US")));
}

TEST(ParseNumber, RefusesTextsThatAreNotNumbers) {
  const char* values[] = {
      "",
      "abc",
      " 12",
      "12 ",
      "1 234,56",
      "1'234.56",
      "$12",
      "12€",
      "12%",
      ".",
      ",",
      "+",
      "-",
      "e5",
      "1e",
      "1e+",
      "--1",
      "+-1",
      "0x1A",
      "1_000",
      "12\n",
      "\t1",
      "1\xC2\xA0"
      "000",
      "\xEF\xBC\x91",
      "1e 5",
      "nan(1)",
      "infinit",
      "1f",
  };
  for (const char* format : {"en-US", "de-DE"}) {
    for (const char* v : values) {
      EXPECT_FALSE(parse_number(v, format).has_value()) << "'" << v << "' / " << format;
    }
  }
  // two decimal points only where the full stop is the decimal point
  EXPECT_FALSE(parse_number("1.2.3", "en-US").has_value());
  EXPECT_FALSE(parse_number("1,2,3", "de-DE").has_value());
  EXPECT_FALSE(parse_number("1e5,5", "de-DE").has_value());
  EXPECT_DOUBLE_EQ(*parse_number("1.2.3", "de-DE"), 123.0);
}

// A price is always finite: the words for infinity and not-a-number, and magnitudes beyond the range of
// a double, read as nothing instead of reaching stored quotes and sums.
TEST(ParseNumber, NonFiniteValuesAreAbsent) {
  const char* values[] = {
      "nan",
      "NaN",
      "-nan",
      "+NAN",
      "inf",
      "-inf",
      "+Inf",
      "INF",
      "infinity",
      "-Infinity",
      "iNfInItY",
      "1e400",
      "-1e400",
      "1.8e308",
      "1"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000"};
  for (const char* format : {"en-US", "de-DE"}) {
    for (const char* v : values) EXPECT_FALSE(parse_number(v, format).has_value()) << v << " / " << format;
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"  12,50 \n", "12,50"},
      {"\xC2\xA0"
       "12"
       "\xC2\xA0",
       "12"},  // no-break space
      {"\xE2\x80\xAF"
       "1 2"
       "\xE3\x80\x80",
       "1 2"},  // narrow no-break space, ideographic space
      {"\xC2\x85"
       "x"
       "\xE2\x80\xA8",
       "x"},  // next line, line separator
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                       // zero-width space is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},  // a stray byte is not a no-break space
      {"x \xC2", "x \xC2"},        // truncated sequence at the end
      {"\xC3\xA4 ", "\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zentrova::quotes
