/*
 * Checks how a body of historical quotes, in CSV or JSON, becomes timestamped price rows. The
 * early tests pin the building blocks: time texts, the move from local midnight to 20:00, CSV
 * record splitting and JSON path lookup. The later ones send whole bodies through
 * parse_historical_rows, mostly by way of rows_of and error_of, with an ImportServer naming the
 * columns or paths. Expected times depend on the local zone, so tests that compare them hold a
 * ScopedTz while parsing. Sorting and removing duplicates is a separate call with its own test,
 * and a shared vector file closes the suite.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quotes/historical_rows.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using records::HistoricalQuoteRowOut;
using records::ImportServer;
using zentrova::testing::ScopedTz;

// The open, low, high and volume fields stay as ImportServer's defaults leave them; tests that
// need them set them afterwards.
ImportServer csv_server(std::string time_field = "Date", std::string price_field = "Close",
                        std::string number_format = "en-US") {
  ImportServer s;
  s.name = "test";
  s.format = "csv";
  s.number_format = std::move(number_format);
  s.time_field = std::move(time_field);
  s.price_field = std::move(price_field);
  return s;
}

// Reuses the CSV builder, so JSON tests also read number texts as en-US: "2,5" becomes 25, not
// 2.5.
ImportServer json_server(std::string time_field, std::string price_field) {
  ImportServer s = csv_server(std::move(time_field), std::move(price_field));
  s.format = "json";
  return s;
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. On an error the
// test is already marked failed, and the empty vector merely lets it carry on without reading a
// value that is not there. A caller that expects no rows therefore cannot mistake an error for an
// empty result.
std::vector<HistoricalQuoteRowOut> rows_of(std::string_view body, const ImportServer& server) {
  auto r = parse_historical_rows(body, server);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<HistoricalQuoteRowOut>{};
}

// Mirror of rows_of: an unexpected success fails the test, and the placeholder text avoids asking
// a successful result for its error.
std::string error_of(std::string_view body, const ImportServer& server) {
  auto r = parse_historical_rows(body, server);
  EXPECT_FALSE(r);
  return r ? std::string("<no error>") : r.error();
}

// --- time texts -------------------------------------------------------------------------------------

struct TimeCase {
  const char* zone;
  const char* text;
  // No value means the text must be rejected.
  std::optional<std::string> expected;
};

// Berlin is at UTC+1 on 5 March, so 20:00 there is 19:00 UTC; Santiago at UTC-3 gives 23:00. The
// year limit applies after that shift: 20:00 on 9999-12-31 in New York is 01:00 UTC in the year
// 10000 and is refused, while Tokyo gives 11:00 UTC the same day and passes. Midnight is judged in
// the local zone and by whole seconds, so 00:00:00.500Z moves under UTC, but 00:00+01:00, which is
// 23:00 UTC, stays.
TEST(HistoricalTimestamps, ReadsDatesEpochsAndRfc3339InEveryZone) {
  const TimeCase cases[] = {
      // A day alone stands for 20:00 local time.
      {"UTC", "2024-03-05", "2024-03-05T20:00:00+00:00"},
      {"Europe/Berlin", "2024-03-05", "2024-03-05T19:00:00+00:00"},
      {"America/Santiago", "2024-03-05", "2024-03-05T23:00:00+00:00"},
      {"UTC", " 2024-03-05\t", "2024-03-05T20:00:00+00:00"},
      // A day whose local midnight is skipped still stands for 20:00 of that day.
      {"America/Santiago", "2024-09-08", "2024-09-08T23:00:00+00:00"},
      {"Asia/Beirut", "2024-03-31", "2024-03-31T17:00:00+00:00"},
      // Digits alone are epoch seconds, never moved by the market-close rule.
      {"Europe/Berlin", "1709596800", "2024-03-05T00:00:00+00:00"},
      {"UTC", "0", "1970-01-01T00:00:00+00:00"},
      // Thirteen digits are milliseconds, not a date in the year 56,000.
      {"UTC", "1709596800000", "2024-03-05T00:00:00+00:00"},
      {"UTC", "1709596800999", "2024-03-05T00:00:00+00:00"},
      {"UTC", "253402300799999", "9999-12-31T23:59:59+00:00"},
      {"UTC", "253402300800000", std::nullopt},
      {"UTC", "99999999999999999999", std::nullopt},
      {"UTC", "-1709596800", std::nullopt},
      // RFC 3339: kept as written unless it falls on local midnight.
      {"Europe/Berlin", "2024-03-05T00:00:00+01:00", "2024-03-05T19:00:00+00:00"},
      {"UTC", "2024-03-05T00:00:00+01:00", "2024-03-05T00:00:00+01:00"},
      {"UTC", "2024-03-05T00:00:00.500Z", "2024-03-05T20:00:00+00:00"},
      {"UTC", "2024-03-05T10:00:00.250z", "2024-03-05T10:00:00.250z"},
      // Without an offset: UTC, with the Z appended.
      {"UTC", "2024-03-05 16:30:00", "2024-03-05 16:30:00Z"},
      {"UTC", "2024-03-05T00:00:00", "2024-03-05T20:00:00+00:00"},
      // Only times of the years 0001 to 9999 (UTC), after the market-close rule, can be stored.
      {"America/New_York", "9999-12-31", std::nullopt},
      {"America/New_York", "9999-12-31T00:00:00-05:00", std::nullopt},
      {"Asia/Tokyo", "9999-12-31", "9999-12-31T11:00:00+00:00"},
      {"UTC", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"UTC", "0001-01-01T00:00:00+01:00", std::nullopt},
      {"UTC", "0000-06-01T10:00:00Z", std::nullopt},
      {"UTC", "0001-01-01T10:00:00", "0001-01-01T10:00:00Z"},
      {"UTC", "05.03.2024", std::nullopt},
      {"UTC", "", std::nullopt},
      {"UTC", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The parser takes no zone argument, so the zone must be in force before the call. Declaring
    // it inside the loop ends it with each case.
    ScopedTz tz(c.zone);
    EXPECT_EQ(parse_timestamp_string(c.text), c.expected) << c.zone << " '" << c.text << "'";
  }
}

TEST(HistoricalTimestamps, MarketCloseRuleOnlyMovesLocalMidnight) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  ScopedTz tz("Europe/Berlin");
  const sys_seconds berlin_midnight{seconds{1709593200}};  // 2024-03-05T00:00:00+01:00
  // Twenty hours are 72000 seconds: 1709593200 becomes 1709665200, which is 19:00 UTC or 20:00 in
  // Berlin. The next check shows that one second past midnight is already left alone.
  EXPECT_EQ(with_local_market_close_fallback(berlin_midnight), sys_seconds{seconds{1709593200 + 20 * 3600}});
  EXPECT_EQ(with_local_market_close_fallback(berlin_midnight + seconds{1}), berlin_midnight + seconds{1});
}

// --- CSV --------------------------------------------------------------------------------------------

TEST(HistoricalCsv, RecordsHonourQuotesDelimiterAndTrimming) {
  struct Case {
    const char* line;
    char delimiter;
    std::vector<std::string> fields;
  };
  // Quotes may open and close in the middle of a field and are dropped, while a doubled quote
  // inside them yields one. Trimming also reaches blanks that stood inside quotes. A trailing
  // delimiter adds an empty last field, and an empty line is one empty field rather than none.
  const Case cases[] = {
      {"2024-03-05,\"1,234.5\"", ',', {"2024-03-05", "1,234.5"}},
      {"a,\"say \"\"hi\"\"\",c", ',', {"a", "say \"hi\"", "c"}},
      {"x;y;", ';', {"x", "y", ""}},
      {"a,b", ';', {"a,b"}},
      {"  a  ,\"  b  \"", ',', {"a", "b"}},
      {"ab\"c,d", ',', {"abc,d"}},  // an unclosed quote runs to the end of the line
      {"", ',', {""}},
      {"pre\"mid\"post,z", ',', {"premidpost", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv_record(c.line, c.delimiter), c.fields) << c.line;
}

TEST(HistoricalCsv, ReadsRowsByHeaderWithDelimiterAndNumberFormat) {
  ScopedTz tz("Europe/Berlin");
  // Semicolon header, columns found without regard to case, German numbers.
  auto rows = rows_of("Date;Close\n2024-03-05;1.234,5\n", csv_server("date", "close", "de-DE"));
  ASSERT_EQ(rows.size(), 1u);
  // The values stand in the order timestamp, price, open, low, high, volume. Under de-DE the dot
  // groups thousands and the comma marks decimals, so 1.234,5 is 1234.5.
  EXPECT_EQ(rows[0], (HistoricalQuoteRowOut{"2024-03-05T19:00:00+00:00", 1234.5, {}, {}, {}, {}}));

  // A time that does not read skips the line without an error.
  EXPECT_TRUE(rows_of("Date;Close\n05.03.2024;1.234,5\n", csv_server("date", "close", "de-DE")).empty());

  // A semicolon inside a quoted header field still makes the semicolon the delimiter.
  EXPECT_EQ(error_of("\"a;b\",Date;Close\n", csv_server()), "Historical CSV missing field: Date");
  // The data line starts with an empty field for the quoted column, so the date and price are
  // found at positions 1 and 2. The carriage return before each line feed must not end up in the
  // Close header or in the price.
  rows = rows_of("\"x;y\";Date;Close\r\n;2024-03-06;7\r\n", csv_server());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].price, 7);
}

TEST(HistoricalCsv, OptionalColumnsShortLinesAndBlankLines) {
  ScopedTz tz("UTC");
  auto server = csv_server();
  server.open_field = "Open";
  server.low_field = "Low";
  // An optional column missing from the header just leaves its value absent; a missing time or
  // price column is an error.
  server.high_field = "NoSuchColumn";
  server.volume_field = "Volume";
  // The blank line before the header is passed over, so the header is the first line with text,
  // and the blanks around it do not stop Date and Volume from matching.
  const std::string body =
      "\n  Date,Open,Low,Close,Volume  \n"
      "2024-03-05,,9.5,10,1000\n"
      "\n"
      "2024-03-06\n"                       // fewer fields than the price column: skipped
      "2024-03-07,11,x,\"1,012.25\"\n"     // low unreadable, volume missing
      "2024-03-08,1,2,NaN,4\n"             // price not a number: skipped
      "2024-03-09,1,2,1e400,4\n"           // price not finite: skipped
      "2024-03-10,1e999,2,12,inf\n";       // optional values not finite: absent
  auto rows = rows_of(body, server);
  // Of the six dated lines, those of 6, 8 and 9 March drop out for want of a usable price. A bad
  // optional value costs only that value.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (HistoricalQuoteRowOut{"2024-03-05T20:00:00+00:00", 10, std::nullopt, 9.5, std::nullopt, 1000}));
  EXPECT_EQ(rows[1],
            (HistoricalQuoteRowOut{"2024-03-07T20:00:00+00:00", 1012.25, 11, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(rows[2], (HistoricalQuoteRowOut{"2024-03-10T20:00:00+00:00", 12, std::nullopt, 2, std::nullopt, std::nullopt}));
}

TEST(HistoricalCsv, ByteOrderMarkBeforeTheFirstHeaderIsDropped) {
  ScopedTz tz("UTC");
  // The literal is split after the mark because a hex escape takes in all hex digits that follow,
  // and the D and a of Date are hex digits.
  auto rows = rows_of(
      "\xEF\xBB\xBF"
      "Date,Close\n2024-03-05,10\n",
      csv_server());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].timestamp, "2024-03-05T20:00:00+00:00");
  // Only one mark is dropped: a second one belongs to the header text.
  EXPECT_EQ(error_of("\xEF\xBB\xBF\xEF\xBB\xBF"
                     "Date,Close\n",
                     csv_server()),
            "Historical CSV missing field: Date");
}

// A body with nothing but blank lines is a success with no rows, since there is no header to miss
// a column in.
TEST(HistoricalCsv, EmptyBodiesMissingColumnsAndLoneCarriageReturns) {
  EXPECT_TRUE(rows_of("", csv_server()).empty());
  EXPECT_TRUE(rows_of(" \n\r\n\t\n", csv_server()).empty());
  // The time column is looked for first.
  EXPECT_EQ(error_of("Day,Price\n", csv_server()), "Historical CSV missing field: Date");
  EXPECT_EQ(error_of("Date,Price\n", csv_server()), "Historical CSV missing field: Close");
  // Lines ended by a carriage return alone are one line: the header.
  EXPECT_TRUE(rows_of("Date,Close,x\r2024-03-05,1\r2024-03-06,2\r", csv_server()).empty());
  // Here the header's fields are Date, then Close run together with the first date, then 1, so no
  // column is called Price. The body above has an extra x column so that Close stays a field of
  // its own.
  EXPECT_EQ(error_of("Date,Close\r2024-03-05,1\r", csv_server("Date", "Price")), "Historical CSV missing field: Price");
}

TEST(HistoricalFormat, OnlyCsvAndJsonInAnyCase) {
  EXPECT_TRUE(parse_historical_rows("", csv_server()));
  // The path [] fans out over the root array itself; as that is empty, the read succeeds without
  // rows.
  auto j = json_server("[]", "[]");
  j.format = "Json";
  EXPECT_TRUE(parse_historical_rows("[]", j));
  auto s = csv_server();
  // Letter case is ignored but blanks are not trimmed, and the message repeats the format exactly
  // as configured.
  for (const char* format : {" csv", "xml", "", "csv "}) {
    s.format = format;
    EXPECT_EQ(error_of("Date,Close\n", s), std::string("Unsupported historical format: ") + format);
  }
  s.format = "CsV";
  EXPECT_TRUE(parse_historical_rows("Date,Close\n", s));
}

// --- JSON -------------------------------------------------------------------------------------------

TEST(HistoricalJson, PathsResolveKeysIndexesAndIgnoreStrayText) {
  // The key named $ shows that this resolver treats $ as an ordinary key, not as the document
  // root.
  const auto doc = nlohmann::json::parse(R"({"a":[10,20,[30,31]],"b":{"c":{"d":5}},"$":{"x":1}})");
  struct Case {
    const char* path;
    std::optional<nlohmann::json> expected;
  };
  // Empty segments between dots are skipped and text after a closing bracket is ignored, but a
  // bracket must hold a complete index that exists: negative, empty, unclosed, mixed or oversized
  // ones find nothing. Keys are case-sensitive, and a key applied to an array finds nothing.
  const Case cases[] = {
      {"b.c.d", 5},
      {"..b..c.d.", 5},
      {"a[1]", 20},
      {"a[+1]", 20},
      {"a[2][1]", 31},
      {"a[0]x", 10},
      {"$.x", 1},
      {"a[-1]", std::nullopt},
      {"a[]", std::nullopt},
      {"a[3]", std::nullopt},
      {"a[1", std::nullopt},
      {"a[1x]", std::nullopt},
      {"B.c.d", std::nullopt},
      {"a.b", std::nullopt},
      {"a[99999999999999999999999]", std::nullopt},
  };
  for (const auto& c : cases) {
    const nlohmann::json* v = resolve_json_path(doc, c.path);
    if (c.expected) {
      // Stops the test before the null pointer would be dereferenced on the next line.
      ASSERT_NE(v, nullptr) << c.path;
      EXPECT_EQ(*v, *c.expected) << c.path;
    } else {
      EXPECT_EQ(v, nullptr) << c.path;
    }
  }
  // Compares addresses: the result points into the caller's document, so it is valid only as long
  // as that document lives.
  EXPECT_EQ(resolve_json_path(doc, ""), &doc);
}

TEST(HistoricalJson, SeriesFanOutOnceAtTheFirstEmptyBrackets) {
  const auto doc = nlohmann::json::parse(
      R"({"chart":{"result":[{"timestamp":[1,2,3]}]},"prices":[{"date":"x","v":{"w":1}},{"date":"y","v":{"w":2}}],
          "partial":[{"date":"x"},{}],"one":7,"a":[{"b":[1]}]})");
  // Copies the pointed-to values so that series compare by content, and keeps an absent series
  // distinct from an empty one.
  auto values = [&](const char* path) -> std::optional<std::vector<nlohmann::json>> {
    auto s = resolve_json_series(doc, path);
    if (!s) return std::nullopt;
    std::vector<nlohmann::json> out;
    for (const auto* v : *s) out.push_back(*v);
    return out;
  };
  using V = std::vector<nlohmann::json>;
  EXPECT_EQ(values("chart.result[0].timestamp[]"), (V{1, 2, 3}));
  EXPECT_EQ(values("chart.result[0].timestamp"), (V{1, 2, 3})) << "an array reached without [] fans out too";
  EXPECT_EQ(values("prices[].date"), (V{"x", "y"}));
  EXPECT_EQ(values(" prices[]..v.w "), (V{1, 2}));
  // A single value that is not an array counts as a series of one.
  EXPECT_EQ(values("one"), (V{7}));
  EXPECT_EQ(values("partial[].date"), std::nullopt) << "one element without the key makes the series absent";
  EXPECT_EQ(values("a[].b[]"), std::nullopt) << "one level of fan-out only";
  // Explicit brackets demand an array, so the same number that reads as a series without them is
  // absent here.
  EXPECT_EQ(values("one[]"), std::nullopt);
  // Unlike resolve_json_path, where the empty path is the whole document, an empty path gives no
  // series.
  EXPECT_EQ(values(""), std::nullopt);
  EXPECT_EQ(values("missing"), std::nullopt);
}

TEST(HistoricalJson, ReadsParallelSeries) {
  ScopedTz tz("Europe/Berlin");
  auto server = json_server("chart.t", "chart.close");
  server.open_field = "chart.open";
  // Nothing exists at this path, so volume is absent in each row and the read still succeeds.
  server.volume_field = "chart.nothing";
  const std::string body = R"({"chart":{
      "t":     [1709596800, 1709596800000, "2024-03-07", 1709856000.0, null, -86400, "2024-03-09", 1710000000],
      "close": [1.5,        "2,5",         3,            4,            5,    6,      null,          "x"],
      "open":  [1,          null,          "1e999",      4,            5,    6]}})";
  auto rows = rows_of(body, server);
  // Entries pair up by index. Positions 0, 1, 2 and 5 survive: 3 has a fractional-type time, 4 a
  // null time, 6 a null price and 7 an unreadable one. The first two rows share a second and both
  // stay, because parsing does not remove duplicates.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (HistoricalQuoteRowOut{"2024-03-05T00:00:00+00:00", 1.5, 1.0, {}, {}, {}}));
  EXPECT_EQ(rows[1], (HistoricalQuoteRowOut{"2024-03-05T00:00:00+00:00", 25, {}, {}, {}, {}}))
      << "milliseconds; en-US drops the comma";
  EXPECT_EQ(rows[2], (HistoricalQuoteRowOut{"2024-03-07T19:00:00+00:00", 3, {}, {}, {}, {}}));
  // A negative JSON integer is accepted as a time before 1970, although the same kind of value as
  // text is rejected by parse_timestamp_string.
  EXPECT_EQ(rows[3], (HistoricalQuoteRowOut{"1969-12-31T00:00:00+00:00", 6, 6.0, {}, {}, {}}));
}

TEST(HistoricalJson, ParseAndPathErrors) {
  auto server = json_server("prices[].date", "prices[].close");
  // Calling rfind with position 0 tests for a prefix; the rest of the message is left unchecked.
  EXPECT_EQ(error_of("", server).rfind("Historical JSON parse failed: ", 0), 0u);
  EXPECT_EQ(error_of("<html><body>Not here</body></html>", server).rfind("Historical JSON parse failed: ", 0), 0u);
  EXPECT_EQ(error_of(R"({"prices":[{"close":1}]})", server), "Historical JSON field not found: prices[].date");
  EXPECT_EQ(error_of(R"({"prices":[{"date":"2024-03-05"}]})", server), "Historical JSON field not found: prices[].close");
  // A deeply nested answer is read without exhausting the stack.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(error_of(deep, server), "Historical JSON field not found: prices[].date");
  // The shorter series decides.
  auto rows = rows_of(R"({"prices":[{"date":"2024-03-05","close":1},{"date":"2024-03-06","close":2}]})", server);
  EXPECT_EQ(rows.size(), 2u);
  // An existing but empty array is a valid answer without rows, in contrast to a key that is
  // missing.
  EXPECT_TRUE(rows_of(R"({"prices":[]})", server).empty());
}

// A query that would take minutes (a pattern of its own per element, each slow to compile) ends at
// the reading's time budget with the time-out text.
TEST(HistoricalJson, QueriesStopAtTheBudget) {
  nlohmann::json doc = {{"a", nlohmann::json::array()}};
  // The appended number makes each pattern different, so a compiled pattern cannot be reused for
  // the next element.
  for (int i = 0; i < 20000; ++i) doc["a"].push_back({{"s", "abcd"}, {"p", "\\p{L}{4}" + std::to_string(i)}});
  auto server = json_server("$.a[?match(@.s,@.p)].s", "$.a[*].s");
  auto r = parse_historical_rows(doc.dump(), server, std::chrono::milliseconds(200));
  // Must stop here on a success, since there would be no error text to read below.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Extraction stopped: the page took longer than its time limit");
}

// The help's own example and the other shapes a JSONPath query takes; the short form keeps reading.
TEST(HistoricalJson, JsonPathQueriesSelectTheSeries) {
  ScopedTz tz("UTC");
  const std::string rows_body = R"({"rows":[{"t":"2024-03-05","close":"101.5"},{"t":"2024-03-06","close":102,"v":7}]})";
  const std::string column_body = R"({"t":["2024-03-05","2024-03-06"],"close":[101.5,102]})";
  // Both bodies describe the same two quotes, one as row objects and one as parallel columns, so
  // one expectation serves all the cases.
  const std::vector<HistoricalQuoteRowOut> expected = {{"2024-03-05T20:00:00+00:00", 101.5, {}, {}, {}, {}},
                                                       {"2024-03-06T20:00:00+00:00", 102, {}, {}, {}, {}}};
  struct Case {
    const char* body;
    const char* time;
    const char* price;
  };
  // The cases borrow pointers into the two body strings, which therefore have to outlive the
  // table.
  const Case cases[] = {
      {rows_body.c_str(), "$.rows[*].t", "$.rows[*].close"},
      {rows_body.c_str(), "  $.rows[*].t ", "$..close"},  // trimmed; descendants
      {rows_body.c_str(), "rows[].t", "rows[].close"},    // the short form
      {column_body.c_str(), "$.t", "$['close']"},         // one array selected whole
      {column_body.c_str(), "$.t[*]", "close"},
  };
  for (const auto& c : cases) {
    // Failures inside rows_of are reported at the helper's own line; the trace adds which pair of
    // paths was being read.
    SCOPED_TRACE(std::string(c.time) + " / " + c.price);
    EXPECT_EQ(rows_of(c.body, json_server(c.time, c.price)), expected);
  }
  // Optional series take JSONPath too; one that selects nothing leaves the value absent.
  auto server = json_server("$.rows[*].t", "$.rows[*].close");
  server.volume_field = "$.rows[*].v";
  server.open_field = "$.rows[*].open";
  auto rows = rows_of(rows_body, server);
  ASSERT_EQ(rows.size(), 2u);
  // The volume query selects one node, the 7 written in the 6 March object. Series pair by
  // position, so it lands in row 0.
  EXPECT_EQ(rows[0].volume, 7.0) << "the nodelist holds only the rows that have the member";
  EXPECT_EQ(rows[0].open, std::nullopt);

  EXPECT_EQ(error_of(rows_body, json_server("$.rows[*].time", "$.rows[*].close")),
            "Historical JSON field not found: $.rows[*].time");
  auto bad = error_of(rows_body, json_server("$.rows[*].t", "$.rows[*.close"));
  EXPECT_EQ(bad.rfind("Invalid JSONPath: ", 0), 0u) << bad;
  // The message also quotes the offending query, which tells the user which of several fields to
  // correct.
  EXPECT_NE(bad.find(" in $.rows[*.close"), std::string::npos) << bad;
  // A malformed query fails the whole read even in an optional field, whereas a valid one that
  // selects nothing does not.
  server.low_field = "$[";
  EXPECT_EQ(error_of(rows_body, server).rfind("Invalid JSONPath: ", 0), 0u);
}

// --- order and duplicates ---------------------------------------------------------------------------

TEST(HistoricalOrder, SortsBySecondThenTextAndKeepsTheFirstOfEachSecond) {
  // The price serves as a label showing which input row survived.
  auto row = [](const char* ts, double price) { return HistoricalQuoteRowOut{ts, price, {}, {}, {}, {}}; };
  std::vector<HistoricalQuoteRowOut> rows = {
      row("2024-03-06T10:00:00Z", 1),      row("2024-03-05T20:00:00+01:00", 2),  // the same second as the next row, larger text
      row("2024-03-05T19:00:00Z", 3),      row("2024-03-04T10:00:00.7Z", 4),    row("2024-03-04T10:00:00.2Z", 5),
      row("2024-03-06T10:00:00Z", 6),  // identical text: the first in the answer stays
      row("2024-01-01T00:00:00+05:00", 7),
  };
  sort_and_dedupe_historical_rows(rows);
  std::vector<double> prices;
  for (const auto& r : rows) prices.push_back(r.price);
  // In UTC, row 7 falls on 2023-12-31 at 19:00 and comes first. Rows 4 and 5 share a second, and
  // .2 sorts before .7, so 5 stays. Rows 2 and 3 are both 19:00 UTC, and the text with T19 beats
  // T20. Rows 1 and 6 are identical, so the earlier one wins, which requires ties to keep their
  // input order.
  EXPECT_EQ(prices, (std::vector<double>{7, 5, 3, 1}));
}

// --- shared vectors ---------------------------------------------------------------------------------

// The cases the interface's own re-extraction of a test answer is checked against too: the preview of
// an import-server test shows the rows the import stores.
TEST(HistoricalRows, SharedVectors) {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/historical-rows.json");
  ASSERT_TRUE(in.good());
  const auto cases = nlohmann::json::parse(in).at("cases");
  // Without this an empty list would let the test pass with nothing checked.
  ASSERT_FALSE(cases.empty());
  // An optional field is left out of the vector when unused; a null in its place would throw on
  // conversion to a string.
  auto text_or_absent = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    if (!object.contains(key)) return std::nullopt;
    return object.at(key).get<std::string>();
  };
  // Expected rows work the other way: each optional number must be present, with null for absent,
  // because at() throws on a missing key.
  auto number_or_absent = [](const nlohmann::json& value) -> std::optional<double> {
    if (value.is_null()) return std::nullopt;
    return value.get<double>();
  };
  for (const auto& c : cases) {
    const std::string name = c.at("name");
    // Set before parsing, since day-only times in the body depend on it.
    ScopedTz tz(c.at("zone").get<std::string>());
    const auto& s = c.at("server");
    ImportServer server;
    server.name = "vector";
    server.format = s.at("format");
    server.number_format = s.at("numberFormat");
    server.time_field = s.at("timeField");
    server.price_field = s.at("priceField");
    server.open_field = text_or_absent(s, "openField");
    server.low_field = text_or_absent(s, "lowField");
    server.high_field = text_or_absent(s, "highField");
    server.volume_field = text_or_absent(s, "volumeField");
    auto got = parse_historical_rows(c.at("body").get<std::string>(), server);
    // The flag may be omitted and then means success. For a failing vector only the failure is
    // checked, not its text, and the loop moves on because there are no rows to compare.
    if (c.value("fails", false)) {
      EXPECT_FALSE(got) << name;
      continue;
    }
    // Ends the whole test at the first unexpected error, so later vectors are not run.
    ASSERT_TRUE(got) << name << ": " << got.error();
    std::vector<HistoricalQuoteRowOut> want;
    for (const auto& r : c.at("rows")) {
      // Filled by position, so the order must match the row type: timestamp, price, open, low,
      // high, volume.
      want.push_back({r.at("timestamp").get<std::string>(), r.at("price").get<double>(), number_or_absent(r.at("open")),
                      number_or_absent(r.at("low")), number_or_absent(r.at("high")), number_or_absent(r.at("volume"))});
    }
    EXPECT_EQ(*got, want) << name;
  }
}

}  // namespace
}  // namespace zentrova::quotes
