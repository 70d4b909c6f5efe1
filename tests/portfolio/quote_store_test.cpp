#include "portfolio/quote_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <limits>
#include <set>

#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "support/item_fixture.h"
#include "support/portfolio_db.h"
#include "support/reporting_child.h"
#include "support/temp_dir.h"

namespace zentrova::portfolio {
namespace {

using testing::epoch;
using testing::exec;
using testing::insert_item_row;
using testing::item_named;
using testing::query_int;
using testing::query_string;
using zentrova::testing::ScopedTz;
using zentrova::testing::TempDir;

TEST(ParseNumericRowId, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"42", 42},
      {"  42 ", 42},
      {"\t42\n", 42},
      {"\xC2\xA0"
       "42"
       "\xE3\x80\x80",
       42},  // no-break space, ideographic space
      {"+7", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4 2", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xC2"
       "42",
       std::nullopt},  // a stray byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numeric_row_id(c.text), c.want) << "'" << c.text << "'";
}

TEST(QuoteTimestamps, NormalizeAndConvert) {
  EXPECT_EQ(normalize_quote_timestamp_epoch_seconds("2024-03-10T12:00:00.750+02:00").value(), epoch("2024-03-10T10:00:00Z"));
  EXPECT_EQ(normalize_quote_timestamp("2024-03-10T12:00:00.750+02:00").value(), "2024-03-10T10:00:00.000Z");
  auto bad = normalize_quote_timestamp_epoch_seconds("yesterday");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid quote timestamp 'yesterday': ", 0), 0u) << bad.error();
}

// Local day bounds, including zones whose clock change skips or repeats a midnight. Every quote on
// such a day must still have a day.
TEST(LocalDayBounds, ZonesAndClockChanges) {
  struct Case {
    const char* zone;
    const char* time;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"UTC", "2024-03-10T12:00:00Z", "2024-03-10T00:00:00Z", "2024-03-11T00:00:00Z"},
      // East of UTC: 00:30 local is still the previous UTC date, but belongs to the local date.
      {"Asia/Tokyo", "2024-03-10T00:30:00+09:00", "2024-03-09T15:00:00Z", "2024-03-10T15:00:00Z"},
      {"Asia/Tokyo", "2024-03-09T23:30:00+09:00", "2024-03-08T15:00:00Z", "2024-03-09T15:00:00Z"},
      // Midnight skipped (00:00 -> 01:00): the day starts where the gap ends.
      {"America/Santiago", "2023-09-03T12:00:00-03:00", "2023-09-03T04:00:00Z", "2023-09-04T03:00:00Z"},
      {"America/Santiago", "2023-09-02T12:00:00-04:00", "2023-09-02T04:00:00Z", "2023-09-03T04:00:00Z"},
      {"America/Havana", "2023-03-12T12:00:00-04:00", "2023-03-12T05:00:00Z", "2023-03-13T04:00:00Z"},
      {"Asia/Beirut", "2023-03-26T12:00:00+03:00", "2023-03-25T22:00:00Z", "2023-03-26T21:00:00Z"},
      {"Africa/Cairo", "2023-04-28T12:00:00+03:00", "2023-04-27T22:00:00Z", "2023-04-28T21:00:00Z"},
      {"Africa/Cairo", "2023-04-27T12:00:00+02:00", "2023-04-26T22:00:00Z", "2023-04-27T22:00:00Z"},
      // Midnight repeated (01:00 -> 00:00): the day starts at the earlier midnight and lasts 25 hours.
      {"America/Havana", "2023-11-05T12:00:00-05:00", "2023-11-05T04:00:00Z", "2023-11-06T05:00:00Z"},
      {"America/Havana", "2023-11-04T12:00:00-04:00", "2023-11-04T04:00:00Z", "2023-11-05T04:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    auto bounds = get_local_day_bounds_epoch_seconds(c.time);
    ASSERT_TRUE(bounds) << c.zone << " " << c.time << ": " << bounds.error();
    EXPECT_EQ(bounds->start, epoch(c.start)) << c.zone << " " << c.time;
    EXPECT_EQ(bounds->end, epoch(c.end)) << c.zone << " " << c.time;
  }
  auto bad = get_local_day_bounds_epoch_seconds("2024-13-01T00:00:00Z");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid quote timestamp '2024-13-01T00:00:00Z': ", 0), 0u);
}

struct QuoteRow {
  std::int64_t row_id;
  std::int64_t item_id;
  std::string time;
  double price;
  std::optional<double> open{}, low{}, high{}, volume{};
};

class QuoteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db = testing::open_db(m_dir / "p.ztvdb");
    ASSERT_TRUE(portfolio::ensure_seed_system_items(m_db));
    insert_item_row(m_db, item_named("A").id("5").symbol("AAA"));
    insert_item_row(m_db, item_named("B").id("6").symbol("BBB"));
  }

  Status store(const std::string& row_id, const std::string& item, const std::string& time, double price, bool per_day,
               std::optional<double> open = std::nullopt, std::optional<double> volume = std::nullopt) {
    return upsert_quote_history_with_intraday_rule(m_db, row_id, item, time, price, open, std::nullopt, std::nullopt, volume,
                                                   per_day);
  }

  std::int64_t insert_raw(std::int64_t item, const std::string& time, double price) {
    exec(m_db, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (" + std::to_string(item) + ", " +
                   std::to_string(epoch(time)) + ", " + std::to_string(price) + ")");
    return m_db.last_insert_rowid();
  }

  std::vector<QuoteRow> rows() {
    std::vector<QuoteRow> out;
    auto stmt = m_db.prepare(
        "SELECT row_id, item_id, timestamp, price, open, min, max, volume FROM quote_history ORDER BY row_id");
    EXPECT_TRUE(stmt);
    while (auto r = stmt->step()) {
      if (!*r) break;
      QuoteRow q{stmt->column_int64(0), stmt->column_int64(1), epoch_seconds_to_quote_timestamp(stmt->column_int64(2)),
                 stmt->column_double(3)};
      if (!stmt->column_is_null(4)) q.open = stmt->column_double(4);
      if (!stmt->column_is_null(7)) q.volume = stmt->column_double(7);
      out.push_back(q);
    }
    return out;
  }

  TempDir m_dir;
  db::Connection m_db;
};

TEST_F(QuoteStoreTest, OnePerDayUpdatesTheDaysNewestRowAndDropsTheOthers) {
  ScopedTz tz("UTC");  // the rows' days are UTC days
  ASSERT_TRUE(store("", "5", "2024-03-10T09:00:00Z", 10.0, true));
  auto first = rows();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(store("", "5", "2024-03-10T15:00:00Z", 11.0, true, 10.5, 1000.0));
  auto after = rows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].row_id, first[0].row_id);
  EXPECT_EQ(after[0].time, "2024-03-10T15:00:00.000Z");
  EXPECT_EQ(after[0].price, 11.0);
  EXPECT_EQ(after[0].open, 10.5);
  EXPECT_EQ(after[0].volume, 1000.0);

  // A day that somehow holds three rows keeps its newest one, updated.
  insert_raw(5, "2024-03-11T08:00:00Z", 1);
  insert_raw(5, "2024-03-11T09:00:00Z", 2);
  std::int64_t newest = insert_raw(5, "2024-03-11T10:00:00Z", 3);
  insert_raw(6, "2024-03-11T10:00:00Z", 99);  // another item's row is never touched
  ASSERT_TRUE(store("", "5", "2024-03-11T12:00:00Z", 4, true));
  auto all = rows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].row_id, newest);
  EXPECT_EQ(all[1].price, 4);
  EXPECT_EQ(all[2].item_id, 6);
}

TEST_F(QuoteStoreTest, OnePerDayWithGivenRowId) {
  ScopedTz tz("UTC");  // the rows' days are UTC days
  std::int64_t yesterday = insert_raw(5, "2024-03-09T12:00:00Z", 1);
  std::int64_t today = insert_raw(5, "2024-03-10T08:00:00Z", 2);
  // Today has a quote: it takes the values; yesterday's named row stays.
  ASSERT_TRUE(store(std::to_string(yesterday), "5", "2024-03-10T12:00:00Z", 3, true));
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].price, 1);
  EXPECT_EQ(r[1].row_id, today);
  EXPECT_EQ(r[1].price, 3);
  // A day without a quote: the named row moves there.
  ASSERT_TRUE(store(std::to_string(yesterday), "5", "2024-03-12T12:00:00Z", 4, true));
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].row_id, yesterday);
  EXPECT_EQ(r[0].time, "2024-03-12T12:00:00.000Z");
  // A row id of another item is not moved: a new row is inserted.
  std::int64_t other = insert_raw(6, "2024-03-01T12:00:00Z", 7);
  ASSERT_TRUE(store(std::to_string(other), "5", "2024-03-20T12:00:00Z", 5, true));
  r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2].row_id, other);
  EXPECT_EQ(r[2].price, 7);
  EXPECT_EQ(r[3].price, 5);
}

TEST_F(QuoteStoreTest, FlagOffKeepsEveryQuoteUnlessARowIsNamed) {
  ASSERT_TRUE(store("", "5", "2024-03-10T09:00:00Z", 1, false));
  ASSERT_TRUE(store("", "5", "2024-03-10T09:00:00Z", 2, false));
  ASSERT_EQ(rows().size(), 2u);
  std::int64_t id = rows()[0].row_id;
  ASSERT_TRUE(store(" " + std::to_string(id) + " ", "5", "2024-05-01T00:00:00Z", 9, false));
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].row_id, id);
  EXPECT_EQ(r[0].time, "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(r[0].price, 9);
  ASSERT_TRUE(store(std::to_string(id), "6", "2024-05-01T00:00:00Z", 8, false));  // another item's row
  ASSERT_TRUE(store("12345", "5", "2024-05-01T00:00:00Z", 7, false));             // no such row
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(QuoteStoreTest, LocalMidnightDecidesTheDay) {
  {
    ScopedTz tz("Asia/Tokyo");
    ASSERT_TRUE(store("", "5", "2024-03-09T23:30:00+09:00", 1, true));
    ASSERT_TRUE(store("", "5", "2024-03-10T00:30:00+09:00", 2, true));  // same UTC date, next local day
    EXPECT_EQ(rows().size(), 2u);
    ASSERT_TRUE(store("", "5", "2024-03-10T23:59:59+09:00", 3, true));
    EXPECT_EQ(rows().size(), 2u);
  }
  // The same instant belongs to another day under another zone.
  const char* kJustAfterTokyoMidnight = "2024-03-10T00:10:00+09:00";
  auto in_utc = find_existing_quote_id_for_local_day(m_db, "5", kJustAfterTokyoMidnight);
  ASSERT_TRUE(in_utc && in_utc->has_value());
  EXPECT_EQ(**in_utc, rows()[0].row_id);
  {
    ScopedTz tz("Asia/Tokyo");
    auto in_tokyo = find_existing_quote_id_for_local_day(m_db, "5", kJustAfterTokyoMidnight);
    ASSERT_TRUE(in_tokyo && in_tokyo->has_value());
    EXPECT_EQ(**in_tokyo, rows()[1].row_id);
  }
  auto no_item = find_existing_quote_id_for_local_day(m_db, "abc", "2024-03-10T12:00:00Z");
  ASSERT_TRUE(no_item);
  EXPECT_FALSE(no_item->has_value());
}

// Days whose midnight is skipped or repeated take their quote, one per day, like any other day.
TEST_F(QuoteStoreTest, ClockChangeDaysStoreOneQuote) {
  struct Case {
    const char* zone;
    const char* morning;
    const char* evening;
  };
  const Case cases[] = {
      {"America/Santiago", "2023-09-03T01:30:00-03:00", "2023-09-03T22:00:00-03:00"},
      {"America/Santiago", "2023-09-02T00:30:00-04:00", "2023-09-02T23:30:00-04:00"},
      {"America/Havana", "2023-03-12T01:30:00-04:00", "2023-03-12T23:00:00-04:00"},
      {"America/Havana", "2023-11-05T00:30:00-04:00", "2023-11-05T23:00:00-05:00"},
      {"Asia/Beirut", "2023-03-26T01:30:00+03:00", "2023-03-26T23:00:00+03:00"},
      {"Africa/Cairo", "2023-04-28T01:30:00+03:00", "2023-04-28T23:00:00+03:00"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    exec(m_db, "DELETE FROM quote_history");
    auto first = store("", "5", c.morning, 1, true);
    ASSERT_TRUE(first) << c.zone << " " << c.morning << ": " << first.error();
    auto second = store("", "5", c.evening, 2, true);
    ASSERT_TRUE(second) << c.zone << " " << c.evening << ": " << second.error();
    auto r = rows();
    ASSERT_EQ(r.size(), 1u) << c.zone << " " << c.morning;
    EXPECT_EQ(r[0].price, 2);
  }
}

TEST_F(QuoteStoreTest, RefusesNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool per_day : {false, true}) {
    auto r = store("", "5", "2024-03-10T09:00:00Z", inf, per_day);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid quote price: inf is not a finite number");
    r = store("", "5", "2024-03-10T09:00:00Z", 1, per_day, -inf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid quote open: -inf is not a finite number");
    r = store("", "5", "2024-03-10T09:00:00Z", 1, per_day, std::nullopt, nan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid quote volume: nan is not a finite number");
  }
  EXPECT_TRUE(rows().empty());
  auto bad_time = store("", "5", "10.03.2024", 1, true);
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().rfind("invalid quote timestamp '10.03.2024': ", 0), 0u);
}

// A failure after the day's other rows were deleted undoes the deletion, alone and inside a caller's
// transaction.
TEST_F(QuoteStoreTest, FailedStoreLeavesTheDayAsItWas) {
  ScopedTz tz("UTC");  // the rows' day is a UTC day
  exec(m_db,
       "CREATE TRIGGER refuse_666 BEFORE UPDATE ON quote_history WHEN NEW.price = 666 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  insert_raw(5, "2024-03-10T08:00:00Z", 1);
  insert_raw(5, "2024-03-10T09:00:00Z", 2);

  auto r = store("", "5", "2024-03-10T12:00:00Z", 666, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to update same-day quote row: refused");
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_FALSE(m_db.in_transaction());

  auto tx = db::Transaction::begin(m_db, db::Transaction::Kind::kImmediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(store("", "6", "2024-03-10T12:00:00Z", 5, true));
  EXPECT_FALSE(store("", "5", "2024-03-10T12:00:00Z", 666, true));
  ASSERT_TRUE(m_db.in_transaction());
  ASSERT_TRUE(tx->commit());
  auto all = rows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].item_id, 6);
}

// ---------------------------------------------------------------------------------------------------
// A writer killed in the middle of its work loses nothing it committed and leaves a sound file.

// Child: stores quotes one by one (one per day, so each store is a delete-update-insert unit), the
// key of the k-th store being first_key + k - 1, and reports every store that returned as one step,
// until it is killed.
bool run_writer(const std::filesystem::path& path, std::int64_t first_key, int report_fd) {
  auto c = portfolio::open_portfolio_db_at(path);
  if (!c || !portfolio::ensure_seed_system_items(*c)) return false;
  for (std::int64_t key = first_key;; ++key) {
    std::string day = epoch_seconds_to_quote_timestamp(key * 86400);
    if (!upsert_quote_history_with_intraday_rule(*c, "", "1", day, static_cast<double>(key), 1.0, {}, {}, {}, true)) {
      return false;
    }
    zentrova::testing::report_step(report_fd);
  }
}

TEST(CrashSafety, KilledWriterKeepsEveryCommittedQuote) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  std::set<std::int64_t> committed;
  for (int round = 0; round < 20; ++round) {
    // The kill lands while the writer is busy with the next store after 1 to 10 returned ones, a
    // different number each round (110 over all rounds).
    const std::size_t stores = 1 + static_cast<std::size_t>(round * 7 % 10);
    const std::int64_t first_key = static_cast<std::int64_t>(round) * 100000 + 1;
    zentrova::testing::ReportingChild writer([&](int report_fd) { return run_writer(path, first_key, report_fd); });
    ASSERT_EQ(writer.wait_for_steps(stores), stores) << "writer stopped by itself in round " << round;
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
    for (std::size_t k = 0; k < writer.steps(); ++k) committed.insert(first_key + static_cast<std::int64_t>(k));

    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    ASSERT_EQ(query_string(c, "PRAGMA integrity_check"), "ok") << "round " << round;
    auto stmt = c.prepare("SELECT count(*) FROM quote_history WHERE item_id = 1 AND price = ?1 AND timestamp = ?2");
    ASSERT_TRUE(stmt);
    for (std::int64_t k : committed) {
      stmt->reset();
      ASSERT_TRUE(stmt->bind_all(static_cast<double>(k), k * 86400));
      auto row = stmt->step();
      ASSERT_TRUE(row && *row);
      ASSERT_EQ(stmt->column_int64(0), 1) << "committed quote " << k << " lost in round " << round;
    }
  }
  EXPECT_GT(committed.size(), 100u);
}

}  // namespace
}  // namespace zentrova::portfolio
