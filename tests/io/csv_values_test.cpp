/*
 * These tests cover the conversion of single CSV cells into numbers, UTC timestamps and item ids.
 * Date tests set a local zone first, because a default time can be meant as local time while a
 * given time cannot; results are then compared as UTC text. Failures come back as values carrying
 * an error text, and the tests check that text too. The symbol tests build an index from items and
 * resolve cells against it, with a name as tie-breaker where symbols clash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "io/csv_values.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

using zentrova::testing::ScopedTz;

// When both separators occur, the last one is the decimal sign and the other is dropped:
// "1.234,56" and "1,234.56" both give 1234.56. A lone comma is a decimal sign, so "1,234" is
// 1.234, and "1,234,567" is refused because it would have two of them. Too small a value becomes
// 0, too large a one is refused.
TEST(CsvNumbers, Table) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1 234,56", 1234.56},
      {"1.234,56", 1234.56},
      {"1,234.56", 1234.56},
      {"12,5", 12.5},
      {"1,234", 1.234},
      {"1.234.567,8", 1234567.8},
      {" 42 ", 42.0},
      {"\xc2\xa0"
       "12\t",
       12.0},  // no-break space and tab are trimmed
      {"-3.5", -3.5},
      {"+7", 7.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1e-400", 0.0},
      {"1,234,567", std::nullopt},
      {"\xe2\x82\xac"
       "12",
       std::nullopt},
      {"n/a", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"1e400", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"12%", std::nullopt},
      {"1\xc2\xa0"
       "234",
       std::nullopt},  // only U+0020 is removed inside the number
      {".", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [cell, expected] : cases) {
    auto got = parse_cli_number(cell);
    // This has to stop the test on a mismatch, since the comparison below reads the value.
    ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << cell << "'";
    if (expected) {
      EXPECT_DOUBLE_EQ(*got, *expected) << "'" << cell << "'";
    }
  }
}

// The flag tells whether the time is local: false means UTC, true means the zone in force, as in
// the clock change test below.
constexpr CliDefaultTime kUtc2000{"20:00:00", false};
constexpr CliDefaultTime kUtcMidnight{"00:00:00", false};

struct DateCase {
  const char* date;
  // No value stands for a missing time column, blank text for an empty cell; both fall back to the
  // default time.
  std::optional<const char*> time;
  // Without a default, a missing time is an error.
  std::optional<CliDefaultTime> default_time;
  const char* expected;  // a result, or an error text (see expect_error) when `error` is set
  bool error = false;
};

// An exact error text, or, for texts ending in "': ", that prefix followed by the parser's reason.
void expect_error(const std::string& error, std::string_view expected, const std::string& label) {
  if (expected.ends_with("': ")) {
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << label << ": " << error;
    EXPECT_GT(error.size(), expected.size()) << label << ": the reason follows";
  } else {
    EXPECT_EQ(error, expected) << label;
  }
}

// An ASSERT here leaves this helper, not the calling test: the first case that fails it ends the
// table, and the caller goes on.
void check_date_and_time(const std::vector<DateCase>& cases) {
  for (const auto& c : cases) {
    // The time is converted by hand so that a missing one stays missing and does not become empty
    // text.
    std::optional<std::string_view> time;
    if (c.time) time = *c.time;
    auto got = normalize_cli_date_and_time(c.date, time, c.default_time);
    const std::string label = std::string(c.date) + " / " + (c.time ? *c.time : "(none)");
    if (c.error) {
      // The message is evaluated when the assertion fails, which is exactly when there is a value
      // to print. The error text in the other branch works the same way.
      ASSERT_FALSE(got.has_value()) << label << " gave " << *got;
      expect_error(got.error(), c.expected, label);
    } else {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << label;
    }
  }
}

TEST(CsvDates, DateAndTimeCombination) {
  ScopedTz tz("Asia/Tokyo");  // given times never depend on the local zone
  // Date and time are trimmed and joined with "T", and "Z" is added when the time has no offset;
  // the error texts show the joined form. Fractions of a second are cut, so 09:15:00.750Z ends in
  // .000Z. The range is checked after conversion to UTC: 0001-01-01T00:30:00+01:00 falls at 23:30
  // in the year 0, and 9999-12-31T23:00:00-05:00 at 04:00 in the year 10000.
  check_date_and_time({
      {"2024-03-01", std::nullopt, kUtc2000, "2024-03-01T20:00:00.000Z"},
      {"2024-03-01", "  ", kUtc2000, "2024-03-01T20:00:00.000Z"},
      {" 2024-03-01 ", " 14:30:00+02:00 ", kUtc2000, "2024-03-01T12:30:00.000Z"},
      {"2024-03-01", "23:30:00-05:00", std::nullopt, "2024-03-02T04:30:00.000Z"},
      {"2024-03-01", "09:15:00", std::nullopt, "2024-03-01T09:15:00.000Z"},
      {"2024-03-01", "09:15:00.750Z", std::nullopt, "2024-03-01T09:15:00.000Z"},
      {"2024-03-01", "14:30", kUtc2000, "invalid date/time '2024-03-01T14:30Z': ", true},
      {"2024-02-30", "10:00:00", std::nullopt, "invalid date/time '2024-02-30T10:00:00Z': ", true},
      {"", "10:00:00", kUtc2000, "missing date value", true},
      {" \t", std::nullopt, kUtc2000, "missing date value", true},
      {"2024-03-01", "", std::nullopt, "missing time value", true},
      // Outside the years 1..9999 the output form cannot hold the instant (it used to come out as 1970).
      {"0000-06-01", "10:00:00", std::nullopt, "invalid date/time '0000-06-01T10:00:00Z': input is out of range", true},
      {"0001-01-01", "00:30:00+01:00", std::nullopt, "invalid date/time '0001-01-01T00:30:00+01:00': input is out of range",
       true},
      {"9999-12-31", "23:00:00-05:00", std::nullopt, "invalid date/time '9999-12-31T23:00:00-05:00': input is out of range",
       true},
      {"0001-01-01", "00:00:00", std::nullopt, "0001-01-01T00:00:00.000Z"},
      {"9999-12-31", "23:59:59", std::nullopt, "9999-12-31T23:59:59.000Z"},
  });
}

TEST(CsvDates, TimestampCell) {
  struct Case {
    const char* cell;
    const char* expected;
    bool error = false;
  };
  // A cell with date and time must carry its own offset: "2024-03-01T09:15:00" is an error here,
  // although a separate time column without offset is read as UTC. A cell not recognised as a full
  // timestamp is treated as a date and gets the default time, which is why "01.03.2024" is
  // reported with T00:00:00Z. The prefix of the error tells the two paths apart: "invalid quote
  // timestamp" for a full one, "invalid date/time" for a date with the default.
  const std::vector<Case> cases = {
      {"2024-03-01T09:15:00.250+01:00", "2024-03-01T08:15:00.000Z"},
      {"  2024-03-01T10:00:00Z ", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01 10:00:00+01:00", "2024-03-01T09:00:00.000Z"},
      {"2024-03-01", "2024-03-01T00:00:00.000Z"},
      {"2024-03-01T09:15:00", "missing time value", true},
      {"01.03.2024", "invalid date/time '01.03.2024T00:00:00Z': ", true},
      {"", "missing timestamp value", true},
      {"   ", "missing timestamp value", true},
      {"0000-06-01T10:00:00Z", "invalid quote timestamp '0000-06-01T10:00:00Z': input is out of range", true},
      {"0000-06-01", "invalid date/time '0000-06-01T00:00:00Z': input is out of range", true},
  };
  for (const auto& c : cases) {
    auto got = normalize_cli_timestamp_value(c.cell, kUtcMidnight);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.cell;
      expect_error(got.error(), c.expected, c.cell);
    } else {
      ASSERT_TRUE(got.has_value()) << c.cell << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.cell;
    }
  }
}

// A quote dated by its day alone must stay on that local day: 20:00 UTC is already the next day east
// of UTC+4.
TEST(CsvDates, DateOnlyQuoteIsEveningOfTheLocalDay) {
  struct Case {
    const char* zone;
    const char* expected;
  };
  // Each result is 20:00 local time less the offset of the zone: 4 hours for Dubai gives 16:00, 14
  // for Kiritimati gives 06:00, and New York at -5 reaches 01:00 of the next UTC day.
  const std::vector<Case> cases = {
      {"UTC", "2024-03-01T20:00:00.000Z"},
      {"Asia/Dubai", "2024-03-01T16:00:00.000Z"},
      {"Pacific/Kiritimati", "2024-03-01T06:00:00.000Z"},
      {"America/New_York", "2024-03-02T01:00:00.000Z"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    auto from_cell = normalize_cli_timestamp_value("2024-03-01", kCliQuoteDefaultTime);
    auto from_columns = normalize_cli_date_and_time("2024-03-01", "", kCliQuoteDefaultTime);
    ASSERT_TRUE(from_cell.has_value()) << c.zone << ": " << from_cell.error();
    EXPECT_EQ(*from_cell, c.expected) << c.zone;
    // Files with one timestamp column and files with separate date and time columns must give the
    // same instant.
    EXPECT_EQ(from_columns, from_cell) << c.zone;
  }
  // The local flag belongs to the default time alone and must not spread to a time found in the
  // file. Read as Dubai time, 14:30 would come out as 10:30 UTC.
  ScopedTz tz("Asia/Dubai");
  EXPECT_EQ(normalize_cli_date_and_time("2024-03-01", "14:30:00", kCliQuoteDefaultTime), "2024-03-01T14:30:00.000Z")
      << "a given time without offset stays UTC";
  {
    ScopedTz west("America/New_York");  // 20:00 there is already the year 10000 in UTC
    // The text in the error has no "Z", because the default time was read as local.
    EXPECT_EQ(normalize_cli_timestamp_value("9999-12-31", kCliQuoteDefaultTime),
              std::unexpected<std::string>("invalid date/time '9999-12-31T20:00:00': input is out of range"));
  }
  auto bad = normalize_cli_timestamp_value("01.03.2024", kCliQuoteDefaultTime);
  ASSERT_FALSE(bad.has_value());
  expect_error(bad.error(), "invalid date/time '01.03.2024T20:00:00': ", "local default");
}

TEST(CsvDates, LocalDefaultTimeAcrossClockChanges) {
  ScopedTz tz("Europe/Berlin");
  // The same wall time is used on all three days, so the differences come from the clock changes
  // alone. On 27 October the later of the two 02:30 would be 01:30 UTC; on an ordinary summer day
  // 02:30 is two hours ahead of 00:30 UTC.
  constexpr CliDefaultTime kHalfPastTwo{"02:30:00", true};
  check_date_and_time({
      // 02:00-03:00 is skipped: the first instant after the gap, 03:00 CEST.
      {"2024-03-31", std::nullopt, kHalfPastTwo, "2024-03-31T01:00:00.000Z"},
      // 02:00-03:00 happens twice: the earlier one, still CEST.
      {"2024-10-27", std::nullopt, kHalfPastTwo, "2024-10-27T00:30:00.000Z"},
      {"2024-07-01", std::nullopt, kHalfPastTwo, "2024-07-01T00:30:00.000Z"},
  });
}

TEST(CsvDates, DateOnlyTransactionIsLocalNoon) {
  // Noon of the local day stays on that day in every zone; noon UTC is the next day east of +12.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC", "2024-03-01T12:00:00.000Z"},
      {"Pacific/Kiritimati", "2024-02-29T22:00:00.000Z"},
      {"Pacific/Auckland", "2024-02-29T23:00:00.000Z"},
      {"Pacific/Pago_Pago", "2024-03-01T23:00:00.000Z"},
      {"Europe/Berlin", "2024-03-01T11:00:00.000Z"},
  };
  // Auckland is at +13 on this date, so its noon is 23:00 UTC of 29 February, a leap day. Pago
  // Pago at -11 gives 23:00 of the same day.
  for (const auto& [zone, noon] : cases) {
    ScopedTz tz(zone);
    // Wrapping the text as a Result lets a failed conversion compare as unequal, with no value to
    // unpack first.
    const Result<std::string> want = std::string(noon);
    EXPECT_EQ(normalize_cli_timestamp_value("2024-03-01", kCliTransactionDefaultTime), want) << zone;
    EXPECT_EQ(normalize_cli_date_and_time("2024-03-01", std::nullopt, kCliTransactionDefaultTime), want) << zone;
    EXPECT_EQ(normalize_cli_date_and_time("2024-03-01", "", kCliTransactionDefaultTime), want) << zone;
  }
}

// Keys are trimmed of Unicode blanks, such as the ideographic and the no-break space, and folded
// by upper-casing. That is what lets the single character "ﬁ" match: it upper-cases to the two
// letters "FI", while lower-casing would leave it as it is.
TEST(CsvSymbols, LookUpIgnoresCaseAndBlanks) {
  const CliSymbolIndex index({{"3", "ABC"}, {"4", "msft"}, {"1", "CASH"}, {"2", "TOTAL"}, {"5", "FIX"}});
  const std::vector<std::pair<std::string, std::string>> found = {
      {"abc", "3"},
      {" MSFT\t", "4"},
      {"\xe3\x80\x80"
       "abc\xc2\xa0",
       "3"},
      {"cash", "1"},
      {"Total", "2"},
      {"\xef\xac\x81x", "5"},  // "ﬁx"
  };
  for (const auto& [cell, id] : found) EXPECT_EQ(index.resolve(cell, "quotes", 2), id) << cell;

  // The message shows the folded key, so "xyz" in the file is reported as 'XYZ'. The import kind
  // and the line number are passed in by the caller.
  EXPECT_EQ(index.resolve("xyz", "quotes", 3), std::unexpected<std::string>("quotes import line 3: unknown symbol 'XYZ'"));
  // A blank cell has its own message and is not looked up as an unknown symbol.
  EXPECT_EQ(index.resolve("  ", "transactions", 2),
            std::unexpected<std::string>("transactions import line 2: missing symbol"));
}

// Two items whose symbols differ only in case or blanks must not silently receive each other's rows.
TEST(CsvSymbols, SharedKeyIsAmbiguous) {
  // The items 3 and 4 fold to "ABC". The sharp s upper-cases to "SS", so 5 and 6 meet at
  // "STRASSE". The two entries for "XYZ" carry the same id.
  const CliSymbolIndex index({{"3", "abc"},
                              {"4", " ABC "},
                              {"5", "STRASSE"},
                              {"6",
                               "Stra\xc3\x9f"
                               "e"},
                              {"7", "XYZ"},
                              {"7", "xyz"}});
  EXPECT_EQ(index.resolve("Abc", "quotes", 3), std::unexpected<std::string>("quotes import line 3: ambiguous symbol 'ABC'"));
  EXPECT_EQ(index.resolve("strasse", "transactions", 5),
            std::unexpected<std::string>("transactions import line 5: ambiguous symbol 'STRASSE'"));
  EXPECT_EQ(index.resolve("xyz", "quotes", 4), "7") << "the same item listed twice is no ambiguity";
}

// A name cell picks one item among those that share a key; it is needed only where keys clash.
TEST(CsvSymbols, NameTellsClashingItemsApart) {
  // Three items share the key "ABC". "Alpha" belongs to one of them and settles the choice; "Beta"
  // belongs to two and leaves it open.
  const CliSymbolIndex index({{"3", "abc", "Alpha"}, {"4", " ABC ", "Beta"}, {"5", "Abc", "Beta"}, {"6", "XYZ", "Xi"}});
  struct Case {
    std::string symbol;
    std::optional<std::string> name;
    Result<std::string> want;
  };
  const auto ambiguous = std::unexpected<std::string>("quotes import line 2: ambiguous symbol 'ABC'");
  // Blanks around a name are ignored, but its case is not. An empty name counts like a missing one
  // and settles nothing.
  const Case cases[] = {
      {"ABC", "Alpha", "3"},        {"abc", "  Alpha\t", "3"},
      {"abc", "alpha", ambiguous},  // names compare exactly
      {"abc", "Beta", ambiguous},   // shared by two of them
      {"abc", "", ambiguous},       {"abc", std::nullopt, ambiguous},
      {"xyz", "someone else", "6"},  // no clash: the name is not looked at
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> name;
    if (c.name) name = *c.name;
    EXPECT_EQ(index.resolve(c.symbol, "quotes", 2, name), c.want) << c.symbol << " / " << c.name.value_or("(none)");
  }
}

}  // namespace
}  // namespace zentrova::io
