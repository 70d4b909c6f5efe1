/*
 * Follows a historical quote import from two local dates through the filled URL to the rows read
 * from the answer. The range and URL tests call their functions directly; the HistoricalDownload
 * tests run against a loopback HTTP server. There, download_historical_quotes and
 * test_historical_import_config are given the same server settings, and their rows must agree. The
 * dates mean local days, so a time zone has to be in force before a range is computed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/time_text.h"
#include "platform/headless_platform.h"
#include "quotes/historical_import.h"
#include "settings/settings_store.h"
#include "quotes/context.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using records::HistoricalQuoteRowOut;
using records::ImportServer;
using zentrova::testing::LoopbackReply;
using zentrova::testing::LoopbackServer;
using zentrova::testing::ScopedTz;
using zentrova::testing::TempDir;

LoopbackReply reply(int status, std::string body, std::string content_type) {
  LoopbackReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Unreadable text records a test failure and yields 0, so the caller can go on without reading an
// empty result.
std::int64_t epoch(const std::string& rfc3339) {
  auto r = parse_rfc3339(rfc3339);
  EXPECT_TRUE(r) << rfc3339;
  return r ? r->epoch_seconds : 0;
}

// --- date range -------------------------------------------------------------------------------------

TEST(HistoricalRange, LocalDaysFromMidnightTo235959) {
  // start and end are the expected UTC instants, both inclusive. Berlin is at UTC+1 on 5 March, so
  // its day runs from 23:00:00Z on the 4th to 22:59:59Z on the 5th.
  struct Case {
    const char* zone;
    const char* from;
    const char* to;
    const char* start;
    const char* end;
  };
  // Besides the clock changes, the rows cover days before 1970, where the seconds are negative
  // (1969-12-31 in UTC is -86400 to -1), and a date without leading zeros.
  const Case cases[] = {
      {"Europe/Berlin", "2024-03-05", "2024-03-05", "2024-03-04T23:00:00Z", "2024-03-05T22:59:59Z"},
      {"UTC", "1970-01-01", "1970-01-02", "1970-01-01T00:00:00Z", "1970-01-02T23:59:59Z"},
      {"UTC", "1969-12-31", "1969-12-31", "1969-12-31T00:00:00Z", "1969-12-31T23:59:59Z"},
      {"UTC", "2024-3-5", "2024-03-05", "2024-03-05T00:00:00Z", "2024-03-05T23:59:59Z"},
      // A start day whose local midnight is skipped begins at the first instant after the gap.
      {"America/Santiago", "2024-09-08", "2024-09-08", "2024-09-08T04:00:00Z", "2024-09-09T02:59:59Z"},
      {"America/Asuncion", "2024-10-06", "2024-10-07", "2024-10-06T04:00:00Z", "2024-10-08T02:59:59Z"},
      {"America/Havana", "2024-03-10", "2024-03-10", "2024-03-10T05:00:00Z", "2024-03-11T03:59:59Z"},
      {"Asia/Beirut", "2024-03-31", "2024-03-31", "2024-03-30T22:00:00Z", "2024-03-31T20:59:59Z"},
      // A repeated midnight starts at its earlier instant; a repeated 23:59:59 ends at its later one.
      {"America/Havana", "2024-11-03", "2024-11-03", "2024-11-03T04:00:00Z", "2024-11-04T04:59:59Z"},
      {"America/Santiago", "2024-04-06", "2024-04-06", "2024-04-06T03:00:00Z", "2024-04-07T03:59:59Z"},
      {"America/Asuncion", "2024-03-23", "2024-03-23", "2024-03-23T03:00:00Z", "2024-03-24T03:59:59Z"},
      {"Asia/Beirut", "2024-10-26", "2024-10-26", "2024-10-25T21:00:00Z", "2024-10-26T21:59:59Z"},
  };
  for (const auto& c : cases) {
    // The parser takes no zone argument, so the row's zone must be set before the call; being
    // scoped to the loop body, it does not reach the next row.
    ScopedTz tz(c.zone);
    auto r = parse_local_date_range_to_epoch_seconds(c.from, c.to);
    ASSERT_TRUE(r) << c.zone << " " << c.from << ": " << r.error();
    EXPECT_EQ(r->start, epoch(c.start)) << c.zone << " " << c.from;
    EXPECT_EQ(r->end, epoch(c.end)) << c.zone << " " << c.to;
  }
}

// fromDate is read first, then toDate, and their order is compared only when both are readable. So
// "x" with an empty toDate names fromDate, and 2024-13-01 with the earlier 2000-01-01 reports the
// month out of range, not the order.
TEST(HistoricalRange, ErrorsInOrder) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  };
  const Case cases[] = {
      {"2024-03-05", "2024-03-04", "toDate must be on or after fromDate"},
      {"", "2024-03-04", "Invalid fromDate '': premature end of input"},
      {"x", "", "Invalid fromDate 'x': input contains invalid characters"},
      {"2024-13-01", "2000-01-01", "Invalid fromDate '2024-13-01': input is out of range"},
      {"2024-02-30", "2024-03-01", "Invalid fromDate '2024-02-30': input is out of range"},
      {"2024-03-05", "2024-03-05x", "Invalid toDate '2024-03-05x': trailing input"},
      {"2024-03-05", "2024-03", "Invalid toDate '2024-03': premature end of input"},
  };
  for (const auto& c : cases) {
    auto r = parse_local_date_range_to_epoch_seconds(c.from, c.to);
    ASSERT_FALSE(r) << c.from << " " << c.to;
    EXPECT_EQ(r.error(), c.error);
  }
}

// --- URL templates ----------------------------------------------------------------------------------

TEST(HistoricalUrl, FillsPlaceholdersInOrder) {
  // In UTC the epoch placeholders are whole days: 1970-01-01 to 1970-01-02 gives 0 and 2 * 86400 -
  // 1 = 172799.
  ScopedTz tz("UTC");
  // {year}, {month}, {day}, {hour} and {minute} come from the current time, not from the range.
  // The pinned 2030 date differs from the dates in the table, so a mix-up with {fromYear} would
  // show.
  zentrova::set_clock(std::make_shared<ManualClock>(
      std::chrono::system_clock::time_point{std::chrono::seconds{epoch("2030-06-07T08:09:00Z")}}));
  struct Case {
    const char* tmpl;
    const char* symbol;
    const char* interval;
    const char* from;
    const char* to;
    const char* expected;
  };
  // The symbol is percent-encoded, so the space in BRK B becomes %20. Placeholder names are
  // case-sensitive, which leaves {FromYear} alone, and a repeated placeholder is filled each time.
  // Unknown names such as {other} and the outer spaces stay as they are.
  const Case cases[] = {
      {"http://h/q?s={symbol}&a={fromEpochSec}&b={toEpochSec}&i={interval}", "BRK B", "1d", "1970-01-01", "1970-01-02",
       "http://h/q?s=BRK%20B&a=0&b=172799&i=1d"},
      {"{fromYear}/{fromMonth}/{fromDay}-{toYear}.{toMonth}.{toDay} {FromYear}", "X", "1d", "2024-03-05", "2024-04-10",
       "2024/03/05-2024.04.10 {FromYear}"},
      {"{year}{month}{day}T{hour}{minute} {fromYear}", "X", "", "2024-03-05", "2024-03-05", "20300607T0809 2024"},
      {"{fromEpochSec}:{fromEpochSec}", "X", "", "1969-12-31", "1969-12-31", "-86400:-86400"},
      // The interval goes in last and as stored: braces in it are not placeholders any more.
      {" x={interval}&{other} ", "A/B", "{symbol}", "2024-03-05", "2024-03-05", " x={symbol}&{other} "},
  };
  for (const auto& c : cases) {
    auto range = parse_local_date_range_to_epoch_seconds(c.from, c.to);
    ASSERT_TRUE(range);
    // The epoch placeholders use the computed range, while the year, month and day parts come from
    // the date texts, which is why both are passed.
    EXPECT_EQ(resolve_historical_url(c.tmpl, c.symbol, range->start, range->end, c.interval, c.from, c.to), c.expected);
  }
  // Unreadable dates leave their placeholders as written.
  EXPECT_EQ(resolve_historical_url("{fromYear}-{toDay}", "X", 0, 0, "", "bad", "2024-01-02"), "{fromYear}-02");
  // Month and day are padded to two digits but the year is not, so 0999 becomes 999. The date is
  // readable, so none of y, m and d appears in the result.
  EXPECT_EQ(iso_date_parts_or_placeholders("0999-1-2", "y", "m", "d"), (DateParts{"999", "01", "02"}));
  // Drops the manual clock, which would otherwise stay in force for later tests in this process.
  zentrova::set_clock(nullptr);
}

// --- downloads and the two commands -----------------------------------------------------------------

class HistoricalDownload : public ::testing::Test {
 protected:
  HistoricalDownload() : app(tmp.path()) {}
  ~HistoricalDownload() override {}

  // The field names match the CSV headers used below, and the query carries the symbol, both range
  // ends and the interval so that a test can check them in the request. JSON tests replace the
  // field paths and clear the optional open field.
  ImportServer server(const std::string& path, const std::string& format = "csv") {
    ImportServer s;
    s.name = "loopback";
    s.url = http.url(path) + "?s={symbol}&from={fromEpochSec}&to={toEpochSec}&i={interval}";
    s.format = format;
    s.interval = "1d";
    s.number_format = "en-US";
    s.time_field = "Date";
    s.price_field = "Close";
    s.open_field = "Open";
    return s;
  }

  // An unexpected success records a failure and returns a marker text, so callers can compare the
  // result without asking a successful result for its error.
  static std::string error_of(const Result<std::vector<HistoricalQuoteRowOut>>& r) {
    EXPECT_FALSE(r);
    return r ? "<no error>" : r.error();
  }

  // The order of these members matters: app is built on the path of tmp, so tmp must come first,
  // and since members are destroyed in reverse, app is gone before the folder.
  TempDir tmp;
  zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<quotes::Context>> app;
  LoopbackServer http;
  // A test that needs another zone sets its own ScopedTz on top of this one.
  ScopedTz tz{"UTC"};
};

TEST_F(HistoricalDownload, CsvAnswerSortedWithoutDuplicateDays) {
  // The lines are out of order and 5 March appears twice. The result is sorted by time and keeps
  // the first line for that day, with price 11 rather than 99.
  http.on("/csv",
          reply(200, "Date,Open,Close\n2024-03-07,1,13\n2024-03-05,1,11\n2024-03-06,1,12\n2024-03-05,9,99\n", "text/csv"));
  auto s = server("/csv");
  auto rows = download_historical_quotes(app, s, "BRK B", "2024-03-05", "2024-03-07");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  // A date without a time is placed at 20:00 local time, here UTC. The last three values stay
  // empty because no fields are configured for them.
  EXPECT_EQ((*rows)[0], (HistoricalQuoteRowOut{"2024-03-05T20:00:00+00:00", 11, 1.0, {}, {}, {}}));
  EXPECT_EQ((*rows)[1].price, 12);
  EXPECT_EQ((*rows)[2].price, 13);

  // Taken before the second command runs, so that only the download's own request is counted. The
  // upper bound 1709855999 is the start 1709596800 plus three days less one second.
  auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/csv?s=BRK%20B&from=1709596800&to=1709855999&i=1d");

  auto test = test_historical_import_config(app, s, "BRK B", "2024-03-05", "2024-03-07");
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ(test->resolved_url, http.url("/csv") + "?s=BRK%20B&from=1709596800&to=1709855999&i=1d");
  EXPECT_EQ(test->extracted_rows, *rows);
  EXPECT_EQ(test->error, std::nullopt);
  EXPECT_EQ(test->body_length, test->raw_body.size());
  EXPECT_EQ(test->raw_body.rfind("Date,Open,Close\n", 0), 0u);
}

// The [] in a path steps through the array elements. The format name is accepted in capitals, and
// a price may be a number or a numeric string. Times given as epoch seconds keep their instant, so
// these rows stay at midnight instead of moving to 20:00, and the newest-first answer comes back
// oldest first.
TEST_F(HistoricalDownload, JsonAnswer) {
  http.on("/json", reply(200, R"({"prices":[{"d":1709769600,"c":"3.5"},{"d":1709683200,"c":2}]})", "application/json"));
  auto s = server("/json", "JSON");
  s.time_field = "prices[].d";
  s.price_field = "prices[].c";
  s.open_field.reset();
  auto rows = download_historical_quotes(app, s, "X", "2024-03-06", "2024-03-07");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<HistoricalQuoteRowOut>{{"2024-03-06T00:00:00+00:00", 2, {}, {}, {}, {}},
                                                       {"2024-03-07T00:00:00+00:00", 3.5, {}, {}, {}, {}}}));
}

// A server that answers more than was asked for: only the chosen local days are kept, in the test
// as in the download. In Auckland (UTC+13 in March) the range 2024-03-05..06 is
// 2024-03-04T11:00Z..2024-03-06T10:59:59Z.
TEST_F(HistoricalDownload, RowsOutsideTheChosenRangeAreDropped) {
  ScopedTz auckland{"Pacific/Auckland"};
  // The two arrays are paired by position, so each price from 1 to 7 identifies its time. Price 1
  // is one second before the range, 5 is exactly on its last second and 6 is one second past it.
  http.on("/wide", reply(200,
                         R"({"t":["2024-03-04T10:59:59Z","2024-03-04T11:00:01Z","2024-03-05","2024-03-06",)"
                         R"("2024-03-06T10:59:59Z","2024-03-06T11:00:00Z","2024-03-07"],"c":[1,2,3,4,5,6,7]})",
                         "application/json"));
  auto s = server("/wide", "json");
  s.time_field = "$.t";
  s.price_field = "$.c";
  s.open_field.reset();
  auto rows = download_historical_quotes(app, s, "X", "2024-03-05", "2024-03-06");
  ASSERT_TRUE(rows) << rows.error();
  std::vector<double> prices;
  for (const auto& row : *rows) prices.push_back(row.price);
  // 2024-03-06 alone is 20:00 local on the 6th = 07:00Z, inside; the 7th's 20:00 is outside.
  EXPECT_EQ(prices, (std::vector<double>{2, 3, 4, 5}));
  auto test = test_historical_import_config(app, s, "X", "2024-03-05", "2024-03-06");
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ(test->extracted_rows, *rows);
}

// An answer that arrives but cannot be read is an error for the download. The test command still
// succeeds and puts the same message in its error field beside the raw body, so the answer can be
// inspected.
TEST_F(HistoricalDownload, ReadingErrorsFailTheDownloadButFillTheTestResult) {
  const std::string page = "<!doctype html><html><body>Kein Kurs für Sie</body></html>";
  http.on("/page", reply(200, page, "text/html; charset=utf-8"));
  http.on("/csv", reply(200, "Datum,Close\n2024-03-05,1\n", "text/csv"));
  http.on("/noprice", reply(200, "Date,Close\n2024-03-05,n/a\n2024-03-06,\n", "text/csv"));

  auto json = server("/page", "json");
  auto download = download_historical_quotes(app, json, "X", "2024-03-05", "2024-03-05");
  EXPECT_EQ(error_of(download).rfind("Historical JSON parse failed: ", 0), 0u) << error_of(download);
  auto test = test_historical_import_config(app, json, "X", "2024-03-05", "2024-03-05");
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ(test->raw_body, page);
  // The length counts bytes, not characters: the ü in the page adds two.
  EXPECT_EQ(test->body_length, page.size());
  EXPECT_TRUE(test->extracted_rows.empty());
  EXPECT_EQ(test->error, error_of(download));

  test = test_historical_import_config(app, server("/csv"), "X", "2024-03-05", "2024-03-05");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->error, "Historical CSV missing field: Date");
  EXPECT_EQ(test->raw_body, "Datum,Close\n2024-03-05,1\n");

  // No readable price: no rows and no error.
  download = download_historical_quotes(app, server("/noprice"), "X", "2024-03-05", "2024-03-06");
  ASSERT_TRUE(download);
  EXPECT_TRUE(download->empty());
  test = test_historical_import_config(app, server("/noprice"), "X", "2024-03-05", "2024-03-06");
  ASSERT_TRUE(test);
  EXPECT_TRUE(test->extracted_rows.empty());
  EXPECT_EQ(test->error, std::nullopt);
}

// A 404 or 503 fails both commands with the same message, so the test command returns no partial
// result as it does for reading errors. A 204 counts as success with an empty body.
TEST_F(HistoricalDownload, HttpStatusesAndTransportFailures) {
  http.on("/missing", reply(404, "nope", "text/plain"));
  http.on("/busy", reply(503, "later", "text/plain"));
  http.on("/empty", reply(204, "", "text/csv"));
  struct Case {
    const char* path;
    const char* error;
  };
  for (const Case& c : {Case{"/missing", "Historical request failed: HTTP 404 Not Found"},
                        Case{"/busy", "Historical request failed: HTTP 503 Service Unavailable"}}) {
    EXPECT_EQ(error_of(download_historical_quotes(app, server(c.path), "X", "2024-03-05", "2024-03-05")), c.error);
    auto test = test_historical_import_config(app, server(c.path), "X", "2024-03-05", "2024-03-05");
    ASSERT_FALSE(test);
    EXPECT_EQ(test.error(), c.error);
  }
  auto empty = test_historical_import_config(app, server("/empty"), "X", "2024-03-05", "2024-03-05");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->body_length, 0u);
  EXPECT_TRUE(empty->extracted_rows.empty());

  // A refused connection.
  int closed_port = 0;
  {
    // The port is read while the server lives; leaving the block shuts the server down, so nothing
    // listens there when the download connects.
    LoopbackServer gone;
    closed_port = gone.port();
  }
  ImportServer refused = server("/x");
  refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto r = download_historical_quotes(app, refused, "X", "2024-03-05", "2024-03-05");
  EXPECT_EQ(error_of(r).rfind("Historical request failed: ", 0), 0u);
  // No status was received, so the message must not contain one; this tells a transport failure
  // from an HTTP error.
  EXPECT_EQ(error_of(r).find("HTTP "), std::string::npos) << error_of(r);
}

// A template of only spaces and tabs counts as missing, and it is reported although both dates are
// unreadable as well.
TEST_F(HistoricalDownload, BlankTemplateIsReportedBeforeTheDates) {
  ImportServer s = server("/x");
  s.url = " \t ";
  EXPECT_EQ(error_of(download_historical_quotes(app, s, "X", "not a date", "")), "Import server URL is missing");
  s = server("/x");
  EXPECT_EQ(error_of(download_historical_quotes(app, s, "X", "2024-03-06", "2024-03-05")),
            "toDate must be on or after fromDate");
  // Both errors are found before anything is sent.
  EXPECT_EQ(http.request_count(), 0);
}

TEST_F(HistoricalDownload, BodyIsDecodedAsUtf8WhateverTheDeclaredCharset) {
  http.on("/latin",
          reply(200, "Date,Close\nd\xE9j\xE0,1\n\xF0\x9F\x98\x80\xED\xA0\x80\xC3", "text/csv; charset=iso-8859-1"));
  auto test = test_historical_import_config(app, server("/latin"), "X", "2024-03-05", "2024-03-05");
  ASSERT_TRUE(test) << test.error();
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(test->raw_body, "Date,Close\nd" + fffd + "j" + fffd + ",1\n\xF0\x9F\x98\x80" + fffd + fffd + fffd + fffd);
  // The length is measured after decoding: 26 bytes are sent, and six of them grow to three bytes
  // each, which gives 38.
  EXPECT_EQ(test->body_length, test->raw_body.size());
}

}  // namespace
}  // namespace zentrova::quotes
