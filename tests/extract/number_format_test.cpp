/*
 * Checks parse_number, which turns a text and a locale tag into an optional double, by running
 * tables of inputs through it. The tag decides which of comma and full stop is the decimal mark;
 * the other is treated as grouping and dropped. Accepted texts are compared by value, refused ones
 * by the absence of a result. The last test takes its cases from a JSON file instead of a table in
 * the code.
 */
#include "extract/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zentrova::extract {
namespace {

TEST(ParseNumber, ReadsEnglishAndGermanConventions) {
  struct Case {
    const char* value;
    const char* format;
    std::optional<double> want;
  };
  // Grouping marks are dropped wherever they stand, without checking for groups of three: "12,5"
  // under en-US reads as 125, and "1.234,56" there loses its comma after the point and gives
  // 1.23456. German rules apply to tags beginning with "de" in either case, so "dexyz" counts,
  // while "d", "fr-FR" and the empty tag keep the full stop as decimal mark.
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
    // Must be an ASSERT, since the dereference below is undefined on an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value << " / " << c.format;
    if (c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.value << " / " << c.format;
    }
  }
  // Needs signbit because -0.0 and 0.0 compare equal, so EXPECT_DOUBLE_EQ would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(*parse_number("-1e-400", "en-US")));
}

TEST(ParseNumber, RefusesTextsThatAreNotNumbers) {
  // The literal with the no-break space is split in two because a hex escape would otherwise
  // swallow the zeros after it.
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
  // A decimal mark is not accepted inside the exponent.
  EXPECT_FALSE(parse_number("1e5,5", "de-DE").has_value());
  EXPECT_DOUBLE_EQ(*parse_number("1.2.3", "de-DE"), 123.0);
}

// A price is always finite: the words for infinity and not-a-number, and magnitudes beyond the range of
// a double, read as nothing instead of reaching stored quotes and sums.
TEST(ParseNumber, NonFiniteValuesAreAbsent) {
  // Overflow has to hold under both formats: de-DE drops the full stop of "1.8e308" and reads
  // 18e308, which is still too large. The long digit string overflows without any exponent.
  const char* values[] = {"nan",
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

// The cases the page-rendering sidecar's reader and the interface's reader are checked against too.
TEST(ParseNumber, SharedVectors) {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/number-format.json");
  ASSERT_TRUE(in.good());
  const auto cases = nlohmann::json::parse(in).at("cases");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string text = c.at("value"), format = c.at("format");
    const auto got = parse_number(text, format);
    // A null "want" marks a text that must be refused; it is handled first because get<double>()
    // throws on null.
    if (c.at("want").is_null()) {
      EXPECT_FALSE(got.has_value()) << format << " '" << text << "' read " << got.value_or(0);
    } else if (!got) {
      ADD_FAILURE() << format << " '" << text << "' does not read";
    } else {
      EXPECT_DOUBLE_EQ(*got, c.at("want").get<double>()) << format << " '" << text << "'";
    }
  }
}

}  // namespace
}  // namespace zentrova::extract
