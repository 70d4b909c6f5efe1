#include <gtest/gtest.h>

#include <date/tz.h>
#include <fmt/format.h>

#include <filesystem>
#include <chrono>
#include <limits>
#include <thread>

#include "db/stored_values.h"
#include "history_fixture.h"
#include "portfolio/context.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_ops.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "support/sqlite3_process.h"

namespace zentrova::quotes {
namespace {

using zentrova::testing::epoch;
using records::QuoteMetricsRow;
using spdlog::level::info;
using spdlog::level::trace;
using testing::HistoryTest;
using testing::quote_in;

std::string ts(std::int64_t seconds) { return epoch_seconds_to_quote_timestamp(seconds); }

// --- the metrics pass --------------------------------------------------------------------------------

TEST(QuoteMetricsPass, LatestPreviousAndTimeframeQuotes) {
  zentrova::testing::ScopedTz utc("UTC");
  const std::int64_t day = 86'400;
  const std::int64_t t0 = epoch("2024-03-01T16:00:00Z");
  // Item 3: one quote per day for 10 days (ordered newest first).
  std::vector<MetricsInputRow> rows;
  for (int i = 9; i >= 0; --i) rows.push_back({3, t0 + i * day, 100.0 + i});
  // Item 4: a single quote. Item 5: two quotes at the same time, then an older pair at the same time.
  rows.push_back({4, t0, 7});
  rows.push_back({5, t0 + day, 51});  // larger row id first
  rows.push_back({5, t0 + day, 50});
  rows.push_back({5, t0, 41});
  rows.push_back({5, t0, 40});        // the smaller row id of the oldest time comes last

  struct Case {
    std::optional<std::int64_t> window;
    std::int64_t tf3_ts;
    double tf3_price;
    std::int64_t tf5_ts;
    double tf5_price;
  };
  const Case cases[] = {
      {7, t0 + 2 * day, 102, t0, 40},             // exactly 7 days before the latest counts
      {8, t0 + 1 * day, 101, t0, 40},
      {30, t0, 100, t0, 40},                      // nothing that old: the oldest quote
      {std::nullopt, t0, 100, t0, 40},            // "max": the oldest quote
      {0, t0 + 8 * day, 108, t0 + day, 50},       // the latest itself is never a candidate
      {std::numeric_limits<std::int64_t>::max(), t0, 100, t0, 40},
  };
  for (const auto& c : cases) {
    auto out = build_quote_metrics_from_ordered_rows(rows, c.window);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0],
              (QuoteMetricsRow{"3", 10, ts(t0 + 9 * day), 109.0, ts(t0 + 8 * day), 108.0, ts(c.tf3_ts), c.tf3_price}));
    EXPECT_EQ(out[1], (QuoteMetricsRow{"4", 1, ts(t0), 7.0, std::nullopt, std::nullopt, ts(t0), 7.0}));
    EXPECT_EQ(out[2], (QuoteMetricsRow{"5", 4, ts(t0 + day), 51.0, ts(t0 + day), 50.0, ts(c.tf5_ts), c.tf5_price}));
  }
  EXPECT_TRUE(build_quote_metrics_from_ordered_rows({}, 7).empty());
  // A window reaching below the smallest time saturates instead of wrapping.
  auto low = build_quote_metrics_from_ordered_rows(
      {{1, std::numeric_limits<std::int64_t>::min() + 5, 2}, {1, std::numeric_limits<std::int64_t>::min(), 1}},
      std::int64_t{10});
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].timeframe_price, 1.0);
}

// A timeframe counts days of the local calendar: across a clock change a week is 167 or 169 hours.
// The cutoff is the latest quote's wall time `days` local days earlier. The latest quote is followed
// by one quote per earlier local day at its wall time plus `later` minutes (the first of a repeated
// hour, the moment of the change for a skipped one); each is priced 1000 minus its distance in days.
TEST(QuoteMetricsPass, TimeframesCountLocalCalendarDays) {
  struct Case {
    const char* zone;
    const char* latest;  // UTC
    std::int64_t days;
    int later;             // minutes
    const char* expected;  // UTC time of the timeframe quote
    double price;
  };
  const Case cases[] = {
      // Berlin, 25 Oct 2026 03:00 CEST -> 02:00 CET. Fri 30 Oct 10:00 CET (09:00Z) back 7 days is
      // Fri 23 Oct 10:00 CEST (08:00Z), 169 hours: that day's 10:30 CEST quote (08:30Z) lies after the
      // cutoff (604,800 s would have taken it), so the 22 Oct one is the week's.
      {"Europe/Berlin", "2026-10-30T09:00:00Z", 7, 30, "2026-10-22T08:30:00Z", 992},
      // 29 Mar 2026 02:00 CET -> 03:00 CEST. Fri 3 Apr 10:00 CEST (08:00Z) back 7 days is Fri 27 Mar
      // 10:00 CET (09:00Z), 167 hours: that day's quote counts.
      {"Europe/Berlin", "2026-04-03T08:00:00Z", 7, 0, "2026-03-27T09:00:00Z", 993},
      // 30 days before Fri 20 Nov 10:00 CET is Wed 21 Oct 10:00 CEST (08:00Z); its 10:30 quote is after.
      {"Europe/Berlin", "2026-11-20T09:00:00Z", 30, 30, "2026-10-20T08:30:00Z", 969},
      // The cutoff in the repeated hour: Sun 1 Nov 02:30 CET (01:30Z) back 7 days is 25 Oct 02:30, taken
      // at its first occurrence (CEST, 00:30Z), which is that day's quote; 26 Oct 02:30 CET (01:30Z) is
      // after it.
      {"Europe/Berlin", "2026-11-01T01:30:00Z", 7, 0, "2026-10-25T00:30:00Z", 993},
      // The cutoff in the skipped hour: Sun 5 Apr 02:30 CEST (00:30Z) back 7 days is 29 Mar 02:30, which
      // does not exist: at the offset before the change (CET) it is 01:30Z, after that day's quote
      // (at the change, 01:00Z).
      {"Europe/Berlin", "2026-04-05T00:30:00Z", 7, 0, "2026-03-29T01:00:00Z", 993},
      // Los Angeles, 1 Nov 2026 02:00 PDT -> 01:00 PST. Thu 5 Nov 09:00 PST (17:00Z) back 7 days is
      // Thu 29 Oct 09:00 PDT (16:00Z): its 09:30 quote (16:30Z) is after, so 28 Oct's.
      {"America/Los_Angeles", "2026-11-05T17:00:00Z", 7, 30, "2026-10-28T16:30:00Z", 992},
      // 8 Mar 2026 02:00 PST -> 03:00 PDT. Thu 12 Mar 09:00 PDT (16:00Z) back 7 days is Thu 5 Mar 09:00
      // PST (17:00Z).
      {"America/Los_Angeles", "2026-03-12T16:00:00Z", 7, 0, "2026-03-05T17:00:00Z", 993},
      // A year: 365 days before Thu 5 Nov 2026 09:00 PST is Wed 5 Nov 2025 09:00 PST.
      {"America/Los_Angeles", "2026-11-05T17:00:00Z", 365, 0, "2025-11-05T17:00:00Z", 635},
      // Without a change in between nothing moves.
      {"UTC", "2026-10-30T09:00:00Z", 7, 0, "2026-10-23T09:00:00Z", 993},
  };
  for (const auto& c : cases) {
    zentrova::testing::ScopedTz tz(c.zone);
    const date::time_zone* zone = date::locate_zone(c.zone);
    const std::int64_t latest = epoch(c.latest);
    const auto latest_local = zone->to_local(date::sys_seconds{std::chrono::seconds{latest}});
    std::vector<MetricsInputRow> rows{{3, latest, 1000}};
    for (int back = 1; back <= 400; ++back) {
      const auto wall = latest_local - date::days{back} + std::chrono::minutes{c.later};
      const auto info = zone->get_info(wall);
      const std::int64_t at = info.result == date::local_info::nonexistent
                                  ? info.first.end.time_since_epoch().count()
                                  : (wall.time_since_epoch() - info.first.offset).count();
      rows.push_back({3, at, 1000.0 - back});
    }
    auto out = build_quote_metrics_from_ordered_rows(rows, c.days);
    ASSERT_EQ(out.size(), 1u) << c.zone;
    EXPECT_EQ(out[0].timeframe_timestamp, ts(epoch(c.expected))) << c.zone << " " << c.latest << " " << c.days;
    EXPECT_EQ(out[0].timeframe_price, c.price) << c.zone << " " << c.latest << " " << c.days;
  }
}

TEST(QuoteMetricsPass, TimeframeCodes) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1w", 7},    {"1m", 30},  {"3m", 91}, {"6m", 182},  {"1y", 365}, {"2y", 730}, {"5y", 1826}, {"max", std::nullopt},
      {"10y", 365}, {"1W", 365}, {"", 365},  {"MAX", 365},
  };
  for (const auto& [code, days] : cases) EXPECT_EQ(timeframe_days(code), days) << code;
}

TEST(QuoteMetricsPass, FileTimes) {
  zentrova::testing::TempDir tmp;
  EXPECT_EQ(file_mtime_ms(tmp / "missing"), 0u);
  zentrova::testing::write_text(tmp / "f", "x");
  std::filesystem::last_write_time(
      tmp / "f", std::filesystem::file_time_type::clock::from_sys(
                     std::chrono::sys_time<std::chrono::nanoseconds>{std::chrono::nanoseconds{1'700'000'000'123'456'789}}));
  EXPECT_EQ(file_mtime_ms(tmp / "f"), 1'700'000'000'123u);
}

// A large portfolio's metrics are read by several threads, each item on one of them. Every item must
// come out as the single ordered scan gives it, rows that do not read (a text or blob price, a time
// with a fraction or in text, an item id that is no integer) dropped the same way.
TEST_F(HistoryTest, MetricsReadByThreadsEqualTheSingleScan) {
  auto path = portfolio::portfolio_db_path(app);
  ASSERT_TRUE(path);
  auto c = db();
  zentrova::testing::exec(c, "PRAGMA foreign_keys=OFF");
  zentrova::testing::exec(c, "BEGIN");
  const std::int64_t day = 86'400, t0 = 1'700'000'000;
  for (int item = 3; item < 60; ++item) {
    for (int k = 0; k < (item * 7) % 23 + 1; ++k) {
      // Every fourth item has pairs of quotes at one time.
      std::int64_t ts = t0 + (item % 4 == 0 ? k / 2 : k) * day * (item % 5 + 1);
      zentrova::testing::exec(
          c, fmt::format("INSERT INTO quote_history (item_id, timestamp, price) VALUES ({}, {}, {})", item, ts, 10 + k));
    }
  }
  for (const char* junk : {
           "(5, 'soon', 1)",             // newest by the index order, but no time
           "(5, 1700000000.5, 2)",       // a time with a fraction
           "(6, 1800000000, 'n/a')",     // the newest time with a text price
           "(6, 1600000000, x'00')",     // the oldest time with a blob price
           "(7.5, 1700000000, 3)",       // an item id that is no integer
           "('abc', 1700000000, 4)",
           "(61, 'never', 5)",           // an item whose only row does not read
       }) {
    zentrova::testing::exec(c, std::string("INSERT INTO quote_history (item_id, timestamp, price) VALUES ") + junk);
  }
  zentrova::testing::exec(c, "COMMIT");

  for (std::optional<std::int64_t> window :
       {std::optional<std::int64_t>{7}, std::optional<std::int64_t>{}, std::optional<std::int64_t>{365}}) {
    auto single = compute_quote_metrics(c, *path, window, 1);
    ASSERT_TRUE(single) << single.error();
    ASSERT_EQ(single->size(), 57u);
    EXPECT_EQ(single->front().item_id, "3");
    EXPECT_EQ(single->back().item_id, "59");
    for (unsigned threads : {2u, 4u, 64u}) {
      auto shared = compute_quote_metrics(c, *path, window, threads);
      ASSERT_TRUE(shared) << shared.error();
      EXPECT_EQ(*shared, *single) << threads << " threads";
    }
  }
  // The junk rows of items 5 and 6 are not counted and never picked.
  auto rows = compute_quote_metrics(c, *path, std::nullopt, 4);
  ASSERT_TRUE(rows);
  const auto& six = (*rows)[3];
  ASSERT_EQ(six.item_id, "6");
  EXPECT_EQ(six.quote_count, static_cast<std::uint64_t>(6 * 7 % 23 + 1));
  EXPECT_EQ(six.latest_price, 10 + 6 * 7 % 23);
  EXPECT_EQ(six.timeframe_price, 10);
}

// The metrics are read by index seeks; every item must come out as the ordered pass gives it over the
// item's rows that read. Windows at the edges: none, zero (the newest row is never the timeframe's,
// a second row at its time is), one of a pair's times, and one so wide that the cutoff saturates.
TEST_F(HistoryTest, MetricsBySeeksEqualTheOrderedPass) {
  auto path = portfolio::portfolio_db_path(app);
  ASSERT_TRUE(path);
  auto c = db();
  zentrova::testing::exec(c, "PRAGMA foreign_keys=OFF");
  const std::int64_t day = 86'400, t0 = 1'700'000'000;
  const std::int64_t first = db::kFirstUsableSecond;
  for (const std::string& values : std::vector<std::string>{
           // Item 3: one row. Item 4: a pair at the newest time, a pair at an older one.
           fmt::format("(3, {}, 1)", t0),
           fmt::format("(4, {}, 1), (4, {}, 2), (4, {}, 3), (4, {}, 4)", t0, t0, t0 + 2 * day, t0 + 2 * day),
           // Item 5: rows that do not read around its rows, the newest of them by index order.
           fmt::format("(5, 'soon', 9), (5, {}, 'n/a'), (5, {}.5, 8), (5, {}, 2), (5, {}, 3), (5, {}, 1), "
                       "(5, {}, x'00'), (5, {}, 9e999), (5, {}, -9e999), (5, x'01', 4), (5, {}, 5)",
                       t0 + 9 * day, t0 + 3 * day, t0, t0 + day, t0 - day, t0 - 2 * day, t0 + 4 * day, t0 - 3 * day,
                       db::kLastUsableSecond + 1),
           // Item 6: the oldest usable times, where the cutoff of any window saturates.
           fmt::format("(6, {}, 1), (6, {}, 2), (6, {}, 3)", first, first, first + 1),
           // Item 7: only rows that do not read.
           "(7, 'never', 1), (7, 5.25, 2)",
       }) {
    zentrova::testing::exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES " + values);
  }

  std::vector<MetricsInputRow> ordered;
  {
    auto stmt = c.prepare("SELECT item_id, timestamp, price FROM quote_history WHERE " ZENTROVA_USABLE_TIME_SQL(
        "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price") " ORDER BY item_id, timestamp DESC, row_id DESC");
    ASSERT_TRUE(stmt);
    while (*stmt->step()) ordered.push_back({*stmt->read_integer(0), *stmt->read_integer(1), *stmt->read_real(2)});
  }
  for (std::optional<std::int64_t> window :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{1},
        std::optional<std::int64_t>{2}, std::optional<std::int64_t>{std::numeric_limits<std::int64_t>::max()}}) {
    const auto expected = build_quote_metrics_from_ordered_rows(ordered, window);
    ASSERT_EQ(expected.size(), 4u);
    for (unsigned threads : {1u, 3u}) {
      auto seeks = compute_quote_metrics(c, *path, window, threads);
      ASSERT_TRUE(seeks) << seeks.error();
      EXPECT_EQ(*seeks, expected) << "window " << window.value_or(-1) << ", " << threads << " threads";
    }
  }
  // By hand: item 5 counts its three rows that read (prices 3, 2, 1 from the newest); with a day's
  // window the cutoff is the time of the row priced 2.
  auto rows = compute_quote_metrics(c, *path, 1, 1);
  ASSERT_TRUE(rows);
  const auto& five = (*rows)[2];
  EXPECT_EQ(five.item_id, "5");
  EXPECT_EQ(five.quote_count, 3u);
  EXPECT_EQ(five.latest_price, 3.0);
  EXPECT_EQ(five.previous_price, 2.0);
  EXPECT_EQ(five.timeframe_price, 2.0);
  EXPECT_EQ(five.timeframe_timestamp, ts(t0));

  // Counts handed in serve the items they hold; the others are counted.
  const QuoteCounts known = {{5, 42}};
  for (unsigned threads : {1u, 3u}) {
    auto served = compute_quote_metrics(c, *path, 1, threads, 1, &known);
    ASSERT_TRUE(served) << served.error();
    ASSERT_EQ(served->size(), 4u);
    for (std::size_t i = 0; i < served->size(); ++i) {
      EXPECT_EQ((*served)[i].quote_count, i == 2 ? 42u : (*rows)[i].quote_count) << threads << " threads, row " << i;
    }
  }
}

// --- the cache ---------------------------------------------------------------------------------------

class QuoteMetricsCache : public HistoryTest {
 protected:
  QuoteMetricsCache() {
    item = add_item("Acme Corp");
    insert_quote(std::stoll(item), "2024-03-05T16:00:00Z", 10);
    insert_quote(std::stoll(item), "2024-03-06T16:00:00Z", 11);
  }
  std::vector<QuoteMetricsRow> metrics(const std::string& timeframe = "1y") {
    auto r = get_quote_metrics_grouped(app, timeframe);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<QuoteMetricsRow>{};
  }
  std::size_t hits() const { return logs.with_prefix(trace, "get_quote_metrics_grouped: cache hit timeframe=").size(); }
  std::size_t misses() const { return logs.with_prefix(info, "get_quote_metrics_grouped: timeframe=").size(); }

  struct Times {
    std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> files;
  };
  // The modification times of the portfolio and its companions, to put back later as a file clock
  // too coarse to tell two writes apart would leave them.
  Times file_times() {
    Times t;
    auto path = portfolio::portfolio_db_path(app);
    EXPECT_TRUE(path);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::path p = path->string() + suffix;
      std::error_code ec;
      auto time = std::filesystem::last_write_time(p, ec);
      if (!ec) t.files.emplace_back(p, time);
    }
    return t;
  }
  void restore(const Times& t) {
    for (const auto& [p, time] : t.files) {
      std::error_code ec;
      std::filesystem::last_write_time(p, time, ec);
    }
  }
  std::string item;
};

TEST_F(QuoteMetricsCache, HitWhileUnchangedMissAfterAnEdit) {
  auto first = metrics();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].latest_price, 11);
  EXPECT_EQ(first[0].timeframe_price, 10);
  EXPECT_EQ(logs.with_prefix(info, "get_quote_metrics_grouped: timeframe=1y items=1 in ").size(), 1u);
  EXPECT_EQ(metrics(), first);
  EXPECT_EQ(hits(), 1u);
  // Another timeframe text is another entry: "1W" reads as a year but is cached apart from "1w".
  metrics("1W");
  metrics("1w");
  EXPECT_EQ(misses(), 3u);
  metrics("1W");
  EXPECT_EQ(hits(), 2u);

  ASSERT_TRUE(save_quote(app, quote_in(item, "2024-03-07T16:00:00Z", 12)));
  EXPECT_EQ(metrics()[0].latest_price, 12);
  EXPECT_EQ(misses(), 4u);
}

TEST_F(QuoteMetricsCache, CommitsThatChangeNoRowKeepTheEntry) {
  // The screen's other reads open connections of their own, and each open seeds the system items:
  // a commit that changes no row once they exist, so the entry keeps answering.
  (void)portfolio::list_items_with_context(app);
  auto first = metrics();
  for (int i = 0; i < 2; ++i) {
    (void)portfolio::list_items_with_context(app);
    ASSERT_TRUE(get_latest_prices(app));
    EXPECT_EQ(metrics(), first);
  }
  EXPECT_EQ(hits(), 2u);
}

TEST_F(QuoteMetricsCache, AStoreWithinOneFileClockTickIsNotHidden) {
  auto before = file_times();
  ASSERT_EQ(metrics()[0].latest_price, 11);
  // A quote stored the way a refresh run stores it (no cache clear), with the file times left as
  // they were, as a coarse file clock would.
  {
    auto c = db();
    ASSERT_TRUE(
        portfolio::upsert_quote_history_with_intraday_rule(c, "", item, "2024-03-08T16:00:00Z", 13, {}, {}, {}, {}, true));
  }
  restore(before);
  EXPECT_EQ(metrics()[0].latest_price, 13);

  // A transaction edit clears the cache through the portfolio's hook.
  ASSERT_EQ(metrics()[0].latest_price, 13);
  const auto hits_before = hits();
  before = file_times();
  records::Transaction tx;
  tx.item_id = item;
  tx.type = records::TransactionType::kBuy;
  tx.date = "2024-03-08T12:00:00Z";
  tx.quantity = 1;
  tx.price = 13;
  ASSERT_TRUE(portfolio::save_transaction(app, tx));
  restore(before);
  EXPECT_EQ(logs.with_prefix(trace, "quote_metrics_cache: cleared (save_transaction)").size(), 1u);
  metrics();
  EXPECT_EQ(hits(), hits_before);
}

TEST_F(QuoteMetricsCache, ClearHookReachesThisCache) {
  metrics();
  portfolio::clear_quote_metrics_cache(app, "activate_portfolio_path");
  EXPECT_TRUE(logs.has(trace, "quote_metrics_cache: cleared (activate_portfolio_path)"));
  metrics();
  EXPECT_EQ(hits(), 0u);
  EXPECT_EQ(misses(), 2u);
}

TEST_F(QuoteMetricsCache, FailuresAreReportedAndNotCounted) {
  app.fail_folder(platform::Folder::data, "disk gone");
  auto r = get_quote_metrics_grouped(app, "1y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("get_quote_metrics_grouped: failed to open portfolio database: ", 0), 0u) << r.error();
  r = get_quote_metrics_grouped_for_items(app, "1y", {item});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("get_quote_metrics_grouped_for_items: failed to open portfolio database: ", 0), 0u);
  // Only malformed ids: nothing is opened.
  r = get_quote_metrics_grouped_for_items(app, "1y", {"", "x", "0", " "});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  app.set_folder(platform::Folder::data, tmp.path() / "data");
  for (int i = 0; i < 19; ++i) metrics();
  EXPECT_TRUE(logs.with_prefix(info, "quote_metrics_telemetry: ").empty()) << "the failed request was not counted";
}

TEST_F(QuoteMetricsCache, TelemetryEveryTwentyRequestsOfATimeframe) {
  for (int i = 0; i < 20; ++i) metrics();
  auto lines = logs.with_prefix(info, "quote_metrics_telemetry: timeframe=1y requests=20 hit_ratio=95.0% avg_hit_ms=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" last_items=1")) << lines[0];
  for (int i = 0; i < 19; ++i) metrics();
  EXPECT_EQ(logs.with_prefix(info, "quote_metrics_telemetry: ").size(), 1u);
  metrics();
  EXPECT_EQ(logs.with_prefix(info, "quote_metrics_telemetry: timeframe=1y requests=40 hit_ratio=97.5% ").size(), 1u);

  // Exact figures, and a clear starts the count again.
  clear_quote_metrics_cache(app.quote_metrics_cache(), "test");
  for (int i = 0; i < 19; ++i) record_quote_metrics_telemetry(app.quote_metrics_cache(), "5y", true, 2, 3);
  EXPECT_EQ(logs.with_prefix(info, "quote_metrics_telemetry: timeframe=5y").size(), 0u);
  record_quote_metrics_telemetry(app.quote_metrics_cache(), "5y", false, 10, 7);
  EXPECT_TRUE(logs.has(
      info,
      "quote_metrics_telemetry: timeframe=5y requests=20 hit_ratio=95.0% avg_hit_ms=2.0 avg_miss_ms=10.0 last_items=7"));
  for (int i = 0; i < 20; ++i) record_quote_metrics_telemetry(app.quote_metrics_cache(), "max", false, 1, 0);
  EXPECT_TRUE(logs.has(
      info,
      "quote_metrics_telemetry: timeframe=max requests=20 hit_ratio=0.0% avg_hit_ms=0.0 avg_miss_ms=1.0 last_items=0"));
}

TEST_F(QuoteMetricsCache, ForItemsIsUncachedAndNamesASingleItem) {
  const std::string second = add_item("Second Ltd");
  insert_quote(std::stoll(second), "2024-03-06T16:00:00Z", 5);
  {
    auto c = db();
    zentrova::testing::exec(c, "PRAGMA foreign_keys=OFF");
    zentrova::testing::exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (77, 1709740800, 1)");
  }
  auto r = get_quote_metrics_grouped_for_items(app, "max", {item, " " + item, "+" + item});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].quote_count, 2u);
  EXPECT_EQ(logs.with_prefix(
                    info, "get_quote_metrics_grouped_for_items: timeframe=max item_count=1 item_name=Acme Corp rows=1 in ")
                .size(),
            1u);
  r = get_quote_metrics_grouped_for_items(app, "1y", {"77"});
  ASSERT_TRUE(r);
  EXPECT_EQ(
      logs.with_prefix(info, "get_quote_metrics_grouped_for_items: timeframe=1y item_count=1 item_name=<unknown> rows=1 in ")
          .size(),
      1u);
  r = get_quote_metrics_grouped_for_items(app, "1y", {second, item, "424242"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].item_id, item);
  EXPECT_EQ((*r)[1].item_id, second);
  EXPECT_EQ(logs.with_prefix(info, "get_quote_metrics_grouped_for_items: timeframe=1y item_count=3 rows=2 in ").size(), 1u);
  EXPECT_EQ(hits() + misses(), 0u);
  EXPECT_TRUE(logs.with_prefix(info, "quote_metrics_telemetry: ").empty());
}

// Another program's writes to the quote rows, each by a `sqlite3` process beside this one: replaces,
// an ignored insert, both upserts, the row id -1, a row moved to another item, one that does not read
// (a text time) and a delete. After each, every item's count is the number of its rows that read: in
// a fresh application, which has only the counts an earlier pass kept for the next run, in the whole
// portfolio's pass and in a read of the two items.
TEST_F(QuoteMetricsCache, CountsFollowEveryWriteOfAnotherProgram) {
  const std::string other = add_item("Other");
  const auto path = portfolio::portfolio_db_path(app);
  ASSERT_TRUE(path);
  const std::string writes[] = {
      "INSERT OR REPLACE INTO quote_history (row_id, item_id, timestamp, price) "
      "SELECT min(row_id), {b}, 1709740800, 20 FROM quote_history WHERE item_id = {a}",
      "REPLACE INTO quote_history (row_id, item_id, timestamp, price) VALUES (1000, {a}, 1709827200, 13)",
      "INSERT OR IGNORE INTO quote_history (row_id, item_id, timestamp, price) "
      "VALUES (1000, {b}, 5, 5), (2000, {b}, 1709913600, 21)",
      "INSERT INTO quote_history (row_id, item_id, timestamp, price) VALUES (2000, {a}, 9, 9), (2001, {a}, 1710000000, 14) "
      "ON CONFLICT (row_id) DO NOTHING",
      "INSERT INTO quote_history (row_id, item_id, timestamp, price) VALUES (2001, {a}, 1, 1) "
      "ON CONFLICT (row_id) DO UPDATE SET item_id = {b}, price = excluded.price",
      "INSERT INTO quote_history (row_id, item_id, timestamp, price) VALUES (-1, {a}, 1710086400, 15)",
      "INSERT OR REPLACE INTO quote_history (row_id, item_id, timestamp, price) VALUES (-1, {b}, 1710086400, 22)",
      "UPDATE quote_history SET item_id = {a} WHERE row_id = 2000",
      "INSERT INTO quote_history (item_id, timestamp, price) VALUES ({a}, 'soon', 16)",
      "DELETE FROM quote_history WHERE row_id = 1000",
  };
  auto counted = [&](const std::string& id) {
    return static_cast<std::uint64_t>(
        count_quotes("item_id = " + id + " AND typeof(timestamp) = 'integer' AND typeof(price) IN ('integer', 'real')"));
  };
  auto check = [&](const std::vector<QuoteMetricsRow>& rows, const std::string& write, const char* how) {
    ASSERT_EQ(rows.size(), 2u) << how << " after " << write;
    EXPECT_EQ(rows[0].quote_count, counted(item)) << how << " after " << write;
    EXPECT_EQ(rows[1].quote_count, counted(other)) << how << " after " << write;
  };
  (void)metrics();  // counts kept for the file as it is now
  for (const auto& text : writes) {
    const std::string write = fmt::format(fmt::runtime(text), fmt::arg("a", item), fmt::arg("b", other));
    // The file system's clock ticks between a read and the next write, as between two people's actions.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto run = zentrova::testing::run_sqlite3(*path, write);
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(run.ok) << write << ": " << run.output;
    {
      decltype(app) fresh(tmp.path());
      auto rows = get_quote_metrics_grouped(fresh, "1y");
      ASSERT_TRUE(rows) << rows.error();
      check(*rows, write, "a fresh application");
    }
    check(metrics(), write, "the whole portfolio");
    auto listed = get_quote_metrics_grouped_for_items(app, "1y", {item, other});
    ASSERT_TRUE(listed) << listed.error();
    check(*listed, write, "the two items");
  }
  EXPECT_EQ(counted(item), 2u);
  EXPECT_EQ(counted(other), 3u);
}

// An import keeps the counts its commit left, for the file as the commit left it: a fresh
// application (the next process) is served them without counting, and they equal a fresh count of
// every item it touched, the total item's rewritten rows among them. Replacing a day's quote, a day
// between stored ones and new days under the one-quote-per-day rule, then rows appended with it off,
// each import starting from the counts the one before kept. Another program's write after that (a
// `sqlite3` process) makes them stale.
TEST_F(QuoteMetricsCache, AnImportKeepsTheCountsItLeaves) {
  const std::string other = add_item("Other");
  insert_quote(std::stoll(other), "2024-03-01T16:00:00Z", 20);
  insert_quote(std::stoll(other), "2024-03-04T16:00:00Z", 21);
  records::Transaction buy;
  buy.item_id = item;
  buy.type = records::TransactionType::kBuy;
  buy.date = "2024-03-05T12:00:00Z";
  buy.quantity = 2;
  buy.price = 10;
  ASSERT_TRUE(portfolio::save_transaction(app, buy));
  const auto path = portfolio::portfolio_db_path(app);
  ASSERT_TRUE(path);
  auto counted = [&](const std::string& id) {
    return static_cast<std::uint64_t>(
        count_quotes("item_id = " + id + " AND typeof(timestamp) = 'integer' AND typeof(price) IN ('integer', 'real')"));
  };
  auto kept = [&] { return kept_quote_counts(app, *path, db::file_state(*path)); };
  // The count a fresh application (the next process) answers for an item.
  auto fresh_count = [&](const std::string& id) -> std::uint64_t {
    decltype(app) fresh(tmp.path());
    auto rows = get_quote_metrics_grouped(fresh, "1y");
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& row : rows ? *rows : std::vector<QuoteMetricsRow>{}) {
      if (row.item_id == id) return row.quote_count;
    }
    return 0;
  };
  (void)metrics();  // counts kept for the file as it is now
  ASSERT_TRUE(kept());

  const std::int64_t a = std::stoll(item);
  const std::int64_t b = std::stoll(other);
  const struct {
    const char* what;
    bool one_quote_per_day;
    std::vector<QuoteValues> rows;
  } kImports[] = {
      {"one quote per day",
       true,
       {{a, epoch("2024-03-06T18:00:00Z"), 12},
        {a, epoch("2024-03-07T16:00:00Z"), 13},
        {b, epoch("2024-03-02T16:00:00Z"), 22},
        {b, epoch("2024-03-08T16:00:00Z"), 23},
        {b, epoch("2024-03-09T16:00:00Z"), 24}}},
      {"every row appended", false, {{a, epoch("2024-03-07T17:00:00Z"), 14}, {b, epoch("2024-03-09T17:00:00Z"), 25}}},
  };
  for (const auto& import : kImports) {
    std::size_t next = 0;
    ASSERT_TRUE(import_quote_values_from(
        app, [&]() -> Result<const QuoteValues*> { return next < import.rows.size() ? &import.rows[next++] : nullptr; },
        import.one_quote_per_day))
        << import.what;
    const auto counts = kept();
    ASSERT_TRUE(counts) << import.what;
    for (const auto& id : {item, other, std::string("2")}) {
      const auto it = counts->find(std::stoll(id));
      EXPECT_EQ(it == counts->end() ? 0 : it->second, counted(id)) << import.what << ", item " << id;
    }
    EXPECT_GT(counted("2"), 0u) << import.what;
    EXPECT_EQ(fresh_count(item), counted(item)) << import.what;
    EXPECT_EQ(fresh_count(other), counted(other)) << import.what;
  }
  EXPECT_EQ(counted(item), 4u);
  EXPECT_EQ(counted(other), 6u);

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto run = zentrova::testing::run_sqlite3(
      *path, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (" + item + ", 1710500000, 15)");
  ASSERT_TRUE(run.ran);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_FALSE(kept());
  EXPECT_EQ(fresh_count(item), 5u);
}

}  // namespace
}  // namespace zentrova::quotes
