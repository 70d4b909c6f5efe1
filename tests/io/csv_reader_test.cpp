/*
 * These tests pin down how CSV text becomes records and how a header is matched to a column. They
 * first check the splitting of text into records, then the folding of raw header names to a bare
 * form, and last the look-up of a column by a list of aliases and the reading of its cell. An
 * import would run these steps in that order: the index found in the folded headers is used on the
 * records, so both must keep the same positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/csv_reader.h"

namespace zentrova::io {
namespace {

using Records = std::vector<CsvRecord>;

// Each text is compared with its complete list of records, so a dropped or extra record shows up
// as well as a wrong field.
TEST(CsvReader, RecordsTable) {
  struct Case {
    const char* name;
    std::string text;
    Records expected;
  };
  // The first line picks the delimiter by count: a semicolon needs more hits than the comma.
  // "a;b;c,d" has two against one and splits at semicolons, while "a;b,c" is a tie and splits at
  // the comma.
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"semicolons win", "symbol;price\nabc;1,5", {{"symbol", "price"}, {"abc", "1,5"}}},
      {"two semicolons beat one comma", "a;b;c,d\n", {{"a", "b", "c,d"}}},
      {"tie gives comma", "a;b,c\n1;2,3", {{"a;b", "c"}, {"1;2", "3"}}},
      {"only the first line decides", "a;b\r\nc,d,e", {{"a", "b"}, {"c,d,e"}}},
      {"no delimiter at all", "abc\n", {{"abc"}}},
      {"fields are not trimmed", " a , b ", {{" a ", " b "}}},
      {"empty fields kept", "a,,b,", {{"a", "", "b", ""}}},
      {"quoted delimiter", "a,\"b,c\",d", {{"a", "b,c", "d"}}},
      {"doubled quote inside quotes", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
      {"quotes in the middle of a field", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
      {"empty quoted field", "a,\"\",b", {{"a", "", "b"}}},
      {"quoted line break stays in the field", "\"line1\nline2\",x\ny,z", {{"line1\nline2", "x"}, {"y", "z"}}},
      {"quoted carriage return stays in the field", "\"a\rb\",c", {{"a\rb", "c"}}},
      {"CR LF ends records", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"bare CR ends a record", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"bare CR ends the first line for the delimiter too",
       "symbol;notes\rA;x,y,z\rB;p,q,r",
       {{"symbol", "notes"}, {"A", "x,y,z"}, {"B", "p,q,r"}}},
      {"blank records dropped", "a,b\n\n , \n\t\n\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"last line without line feed", "a\nb", {{"a"}, {"b"}}},
      {"quote as last character dropped", "a,\"b\"", {{"a", "b"}}},
      {"lone quote as last character", "a,b\"", {{"a", "b"}}},
      {"unbalanced quote takes the rest", "a,\"b,c\nd,e", {{"a", "b,c\nd,e"}}},
      {"records of different lengths", "a,b,c\n1", {{"a", "b", "c"}, {"1"}}},
      {"non-ASCII passes through", "name;prix\n\xc3\xa9t\xc3\xa9;1", {{"name", "prix"}, {"\xc3\xa9t\xc3\xa9", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cli_csv_rows(c.text), c.expected) << c.name;
}

// Lower-casing has to come before the filter that keeps ASCII letters, digits and the underscore.
// The Kelvin sign becomes "k" and survives; filtering first would drop it and leave "urs".
TEST(CsvHeaders, NormalisedThroughFullUnicodeLowerCasing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Item Symbol", "itemsymbol"},
      {"FETCHED_AT", "fetched_at"},
      {"Fetched At", "fetchedat"},
      {"fetchedat", "fetchedat"},
      {"Close", "close"},
      {"\xef\xbb\xbfsymbol", "symbol"},           // byte-order mark
      {"Prix (\xe2\x82\xac)", "prix"},            // euro sign
      {"Stra\xc3\x9f"
       "e",
       "strae"},              // German sharp s is no ASCII letter
      {"W\xc3\x84HRUNG", "whrung"},               // accented capital lower-cases to a non-ASCII letter
      {"\xc4\xb0SIN", "isin"},                    // Turkish capital I with dot: "i" + U+0307
      {"\xe2\x84\xaaURS", "kurs"},                // Kelvin sign lower-cases to ASCII "k"
      {"\xef\xbc\xb0rice", "rice"},               // fullwidth letter stays non-ASCII
      {"\xff"
       "Date 2",
       "date2"},                 // an invalid byte is dropped
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(normalize_cli_header_name(raw), expected) << raw;
  // An empty header stays as an empty entry, because removing it would shift the later columns
  // against their fields.
  EXPECT_EQ(normalize_cli_headers({"Symbol", "", "Time"}), (std::vector<std::string>{"symbol", "", "time"}));
}

TEST(CsvHeaders, ColumnLookUpFollowsAliasOrderThenLeftmost) {
  static constexpr std::string_view kPrice[] = {"price", "quote", "value", "rate", "currentprice"};
  // Both spellings are listed because folding drops the blank of "Fetched At" but keeps the
  // underscore of "FETCHED_AT".
  static constexpr std::string_view kTimestamp[] = {"fetchedat", "fetched_at", "datetime", "timestamp", "date"};
  static constexpr std::string_view kLow[] = {"low", "min"};

  const std::vector<std::string> value_then_price = {"value", "price"};
  // "price" is the first alias, so index 1 wins although "value" stands further left.
  EXPECT_EQ(find_cli_column_index(value_then_price, kPrice), 1u);

  const auto headers = normalize_cli_headers({"Date", "Symbol", "Fetched At", "date"});
  // The headers fold to date, symbol, fetchedat, date. The alias "fetchedat" comes before "date",
  // which gives 2 and not 0.
  EXPECT_EQ(find_cli_column_index(headers, kTimestamp), 2u);
  const std::vector<std::string> two_dates = {"symbol", "date", "date"};
  EXPECT_EQ(find_cli_column_index(two_dates, kTimestamp), 1u);
  EXPECT_EQ(find_cli_column_index(headers, kLow), std::nullopt);
}

// A field missing from a short record and a column missing from the whole file both read as empty
// text.
TEST(CsvHeaders, CellBeyondShortRecordIsEmpty) {
  const CsvRecord record = {"abc", "1,5"};
  EXPECT_EQ(cli_csv_cell(record, 1), "1,5");
  EXPECT_EQ(cli_csv_cell(record, 2), "");
  EXPECT_EQ(cli_csv_cell(record, std::nullopt), "");
}

}  // namespace
}  // namespace zentrova::io
