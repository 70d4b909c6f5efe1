/*
 * Checks the storing, deleting and reading of quote history against a real database, together with
 * the effect of each write on the history of the total item, whose id is 2. Tests set up rows with
 * raw SQL, which leaves the total alone, then call the operation and compare stored rows, the
 * total's rows, error texts and captured log lines. Temporary triggers make the database refuse a
 * chosen row, to show that an operation which fails half-way leaves nothing behind. A failing data
 * folder shows which checks come before the portfolio is opened. The later tests follow how a
 * quote for a past day rebuilds the total from that day on, in several time zones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "history_fixture.h"
#include "support/fault_triggers.h"
#include "quotes/quote_history.h"

namespace zentrova::quotes {
namespace {

using zentrova::testing::epoch;
using records::QuoteHistoryRow;
using testing::HistoryTest;
using testing::quote_in;
using spdlog::level::info;
using spdlog::level::trace;
using spdlog::level::warn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds two items and readers of the stored state to the shared fixture. GoogleTest builds a new
// object for each test, so items, rows and captured log lines do not carry over.
class QuoteHistory : public HistoryTest {
 protected:
  QuoteHistory() {
    item = add_item("Acme Corp");
    other = add_item("Other Inc");
  }
  // Every quote row of an item, oldest first, as (row_id, seconds, price).
  std::vector<std::tuple<std::int64_t, std::int64_t, double>> stored(const std::string& item_id) {
    // The row id is part of the tuple so that a comparison notices a row that was deleted and
    // inserted again with the same time and price.
    std::vector<std::tuple<std::int64_t, std::int64_t, double>> out;
    for (const auto& q : quotes(std::stoll(item_id))) out.emplace_back(q.row_id, q.timestamp, q.price);
    return out;
  }
  // Writes a purchase of 10 units straight into the table, so no operation runs and the total is
  // not refreshed by it. From 2024-01-02 12:00 UTC on, the item then adds 10 times its price to
  // the total: a price of 3 gives 30.
  void make_held(const std::string& item_id) {
    sql("INSERT INTO tx (item_id, type, date, quantity, price) VALUES (" + item_id + ", 'buy', " +
        std::to_string(epoch("2024-01-02T12:00:00Z")) + ", 10, 1)");
  }
  // Counts over all lines captured so far in the test, so a second successful call raises the
  // number to 2. Zero after a failed write means that the metrics cache was left as it was.
  std::size_t cleared(const std::string& reason) {
    return logs.with_prefix(trace, "quote_metrics_cache: cleared (" + reason + ")").size();
  }
  // The stored total quotes as (time text, price), oldest first.
  std::vector<std::pair<std::string, double>> totals() {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& q : quotes(2)) out.emplace_back(epoch_seconds_to_timestamp(q.timestamp), q.price);
    return out;
  }
  std::string item;
  std::string other;
};

TEST_F(QuoteHistory, SaveQuoteStoresAndListsIt) {
  // The blank and plus sign in front of the id are accepted when it is parsed. The row is stored
  // under the plain id, while the log line below repeats the text as it was given.
  auto row = quote_in(" +" + item, "2024-03-05T10:00:00+01:00", 10.5);
  row.open = 10;
  row.low = 9.5;
  row.high = 11;
  ASSERT_TRUE(save_quote(app, row));
  auto listed = list_all_quotes(app, item).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].item_id, item);
  // 10:00 at +01:00 is 09:00 UTC; times come back in UTC with milliseconds, whatever offset they
  // were given in.
  EXPECT_EQ(listed[0].timestamp, "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(listed[0].price, 10.5);
  EXPECT_EQ(listed[0].open, 10);
  EXPECT_EQ(listed[0].low, 9.5);
  EXPECT_EQ(listed[0].high, 11);
  EXPECT_EQ(listed[0].volume, std::nullopt);
  EXPECT_TRUE(logs.has(info, "save_quote: itemId= +" + item + " price=10.5 saved successfully"));
  EXPECT_EQ(cleared("save_quote"), 1u);
  // An item without a position leaves the total item's history alone.
  EXPECT_TRUE(quotes(2).empty());

  // A held item refreshes the total.
  make_held(item);
  // The item has a transaction now, so the same call that left the total empty above must write to
  // it.
  ASSERT_TRUE(save_quote(app, quote_in(item, "2024-03-06T10:00:00Z", 12)));
  EXPECT_FALSE(quotes(2).empty());
}

TEST_F(QuoteHistory, SaveQuoteRefusals) {
  struct Case {
    double price;
    const char* item_id;
    const char* error;
  };
  // A non-finite price is refused before the portfolio is opened.
  app.fail_folder(platform::Folder::data, "no data folder");
  // The data folder fails during this loop, so an attempt to open the portfolio would give a
  // different error. An exact match on the price error therefore proves the order of the checks.
  for (const Case& c :
       {Case{kNaN, "3", "invalid quote price for id 7: NaN"}, Case{kInf, "3", "invalid quote price for id 7: inf"},
        Case{-kInf, "3", "invalid quote price for id 7: -inf"}}) {
    auto r = save_quote(app, quote_in(c.item_id, "2024-03-05T10:00:00Z", c.price, "7"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(logs.has(spdlog::level::err, std::string("save_quote: ") + c.error));
  }
  app.set_folder(platform::Folder::data, tmp.path() / "data");
  // These ids are refused with the folder working again: zero and negative numbers are treated
  // like text that is no number, and the message repeats the input.
  for (const char* bad : {"0", "-5", "abc", ""}) {
    auto r = save_quote(app, quote_in(bad, "2024-03-05T10:00:00Z", 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("invalid quote item id: ") + bad);
  }
  EXPECT_EQ(count_quotes(), 0);
  EXPECT_EQ(cleared("save_quote"), 0u);
}

// One save under the one-quote-per-day rule deletes the day's other quotes and updates the one it
// keeps; a failure of the update must leave the day as it was.
TEST_F(QuoteHistory, SaveQuoteIsAllOrNothing) {
  // The second setting is the one-quote-per-day rule. It is off here so that two quotes of one day
  // can be stored, and is switched on before the save that has to merge them.
  set_settings(true, false);
  ASSERT_TRUE(save_bulk_quotes(app, {quote_in(item, "2024-03-05T09:00:00Z", 1), quote_in(item, "2024-03-05T12:00:00Z", 2)}));
  const auto before = stored(item);
  ASSERT_EQ(before.size(), 2u);
  // Refuses the update to price 13 inside the database, after the operation may already have
  // deleted the day's other quote. That deletion is what the rollback has to undo.
  zentrova::testing::FaultTriggers fault(
      "CREATE TEMP TRIGGER refuse_13 BEFORE UPDATE ON main.quote_history WHEN NEW.price = 13 "
      "BEGIN SELECT RAISE(ABORT, 'price 13 refused'); END");
  set_settings(true, true);
  auto r = save_quote(app, quote_in(item, "2024-03-05T17:00:00Z", 13));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("price 13 refused"), std::string::npos) << r.error();
  // Both rows must be back with their old row ids, times and prices.
  EXPECT_EQ(stored(item), before);
  EXPECT_EQ(cleared("save_quote"), 0u);
  // The trigger is still in place, but 14 does not meet its condition. The same path now runs to
  // its end and leaves one row for the day.
  ASSERT_TRUE(save_quote(app, quote_in(item, "2024-03-05T17:00:00Z", 14)));
  ASSERT_EQ(stored(item).size(), 1u);
  EXPECT_EQ(std::get<2>(stored(item)[0]), 14);
}

TEST_F(QuoteHistory, BulkSaveIntradayRuleDecidesBetweenOneAndTwoRowsPerDay) {
  for (bool one_per_day : {true, false}) {
    // Clears the rows of the previous pass; the log lines stay, which is why the counts after the
    // loop are 2.
    sql("DELETE FROM quote_history");
    set_settings(true, one_per_day);
    ASSERT_TRUE(
        save_bulk_quotes(app, {quote_in(item, "2024-03-05T09:00:00Z", 1), quote_in(item, "2024-03-05T17:00:00Z", 2)}));
    auto rows = stored(item);
    if (one_per_day) {
      ASSERT_EQ(rows.size(), 1u);
      // The kept row carries the time as well as the price of the later quote, not a mix of the
      // two.
      EXPECT_EQ(std::get<1>(rows[0]), epoch("2024-03-05T17:00:00Z"));
      EXPECT_EQ(std::get<2>(rows[0]), 2);
    } else {
      EXPECT_EQ(rows.size(), 2u);
    }
  }
  EXPECT_EQ(cleared("save_bulk_quotes"), 2u);
  EXPECT_EQ(logs.with_prefix(info, "save_bulk_quotes: 2 quotes saved successfully in ").size(), 2u);
}

TEST_F(QuoteHistory, BulkSaveIsAllOrNothing) {
  // The one quote present before every case. As the first row of the table it gets row id 1, which
  // the comparison in the loop relies on.
  insert_quote(std::stoll(item), "2024-01-01T10:00:00Z", 100);
  // A store that fails half-way, inside the database.
  zentrova::testing::FaultTriggers fault(
      "CREATE TEMP TRIGGER refuse_13 BEFORE INSERT ON main.quote_history WHEN NEW.price = 13 "
      "BEGIN SELECT RAISE(ABORT, 'price 13 refused'); END");
  struct Case {
    std::vector<records::QuoteHistoryRowIn> rows;
    std::string error;
  };
  // Each case has at least one valid row before the bad one, so a store without a transaction
  // would leave that row behind. The reasons differ on purpose: a malformed id, a trigger, an item
  // that does not exist, a time without a clock part and a row that first replaced an existing
  // quote.
  const Case cases[] = {
      {{quote_in(item, "2024-03-05T10:00:00Z", 1), quote_in(other, "2024-03-05T10:00:00Z", 2),
        quote_in("0", "2024-03-06T10:00:00Z", 3)},
       "invalid quote item id in bulk save: 0"},
      {{quote_in(item, "2024-03-05T10:00:00Z", 1), quote_in(item, "2024-03-06T10:00:00Z", 13),
        quote_in(item, "2024-03-07T10:00:00Z", 3)},
       "price 13 refused"},
      {{quote_in(item, "2024-03-05T10:00:00Z", 1), quote_in("99", "2024-03-06T10:00:00Z", 2)}, "FOREIGN KEY"},
      {{quote_in(item, "2024-03-05T10:00:00Z", 1), quote_in(item, "2024-03-05", 2)},
       "invalid quote timestamp '2024-03-05': "},
      // The same day as the existing quote: the first row replaces it under the intraday rule, and
      // the failure afterwards must bring it back.
      {{quote_in(item, "2024-01-01T18:00:00Z", 5), quote_in(item, "2024-03-06T10:00:00Z", 13)}, "price 13 refused"},
  };
  for (const auto& c : cases) {
    auto r = save_bulk_quotes(app, c.rows);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(stored(item),
              (std::vector<std::tuple<std::int64_t, std::int64_t, double>>{{1, epoch("2024-01-01T10:00:00Z"), 100}}))
        << c.error;
    // Counts across both items, since the first case also writes a valid row for the other one,
    // which the check above would not see.
    EXPECT_EQ(count_quotes(), 1) << c.error;
  }
  EXPECT_EQ(cleared("save_bulk_quotes"), 0u);

  // A non-finite price anywhere fails before the portfolio is opened; an empty list does nothing.
  app.fail_folder(platform::Folder::data, "no data folder");
  auto r = save_bulk_quotes(app,
                            {quote_in(item, "2024-03-05T10:00:00Z", 1), quote_in(item, "2024-03-06T10:00:00Z", kNaN, "9")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid quote price for id 9: NaN");
  // The folder still fails at this point, so success shows that empty lists return before the
  // portfolio is opened.
  EXPECT_TRUE(save_bulk_quotes(app, {}));
  EXPECT_TRUE(delete_bulk_quotes(app, {}));
  EXPECT_EQ(cleared("save_bulk_quotes"), 0u);
  EXPECT_EQ(cleared("delete_bulk_quotes"), 0u);
}

TEST_F(QuoteHistory, DeleteQuoteAndBulkDelete) {
  make_held(item);  // so that a refreshed total has a quote to value
  auto a = insert_quote(std::stoll(item), "2024-03-05T10:00:00Z", 1);
  auto b = insert_quote(std::stoll(item), "2024-03-06T10:00:00Z", 13);
  auto c = insert_quote(std::stoll(item), "2024-03-07T10:00:00Z", 3);

  auto r = delete_quote(app, "abc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid quote row id: abc");
  // An id that matches nothing is no error, and the total is refreshed all the same.
  ASSERT_TRUE(quotes(2).empty());
  // insert_quote bypasses the operations, so the total was still empty just before. A row
  // appearing now can come only from this delete, although it removed nothing.
  ASSERT_TRUE(delete_quote(app, "424242"));
  EXPECT_FALSE(quotes(2).empty());
  EXPECT_EQ(cleared("delete_quote"), 1u);
  ASSERT_TRUE(delete_quote(app, std::to_string(a)));
  EXPECT_EQ(count_quotes("item_id = " + item), 2);

  // Bulk deletes: all or nothing.
  std::optional<zentrova::testing::FaultTriggers> fault;
  fault.emplace(
      "CREATE TEMP TRIGGER keep_13 BEFORE DELETE ON main.quote_history WHEN OLD.price = 13 "
      "BEGIN SELECT RAISE(ABORT, 'price 13 kept'); END");
  // The first id is valid and comes before the malformed one, so the quote it names must still be
  // there afterwards.
  r = delete_bulk_quotes(app, {std::to_string(c), "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid quote row id in bulk delete: x");
  // Here both ids are well formed. The first delete goes through and the database refuses the
  // second, so the transaction has to bring the first quote back: the count stays at 2.
  r = delete_bulk_quotes(app, {std::to_string(c), std::to_string(b)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("failed to delete quote row in bulk delete: ", 0), 0u) << r.error();
  EXPECT_EQ(count_quotes("item_id = " + item), 2);
  EXPECT_EQ(cleared("delete_bulk_quotes"), 0u);
  fault.reset();
  // The unknown id 999 does not spoil the batch, the same rule as for a single delete.
  ASSERT_TRUE(delete_bulk_quotes(app, {std::to_string(c), std::to_string(b), "999"}));
  EXPECT_EQ(count_quotes("item_id = " + item), 0);
  EXPECT_EQ(cleared("delete_bulk_quotes"), 1u);
}

// A quote write and the total's history it changes are stored together or not at all: with the
// total's rows refused, every write of a held item's quotes fails, names the cause and changes
// nothing (before, the quote was stored, the failure only logged and the write answered ok).
TEST_F(QuoteHistory, AWriteFailsWithTheTotalsItChanges) {
  make_held(item);
  const auto kept = insert_quote(std::stoll(item), "2024-03-05T10:00:00Z", 1);
  // Still empty, because the quote was inserted directly. The comparison in the loop thus requires
  // that no total row appears at all.
  const auto total_before = totals();
  const auto quotes_before = stored(item);
  // One trigger covers new total rows and the other covers changes to existing ones, so the
  // failure does not depend on which way the total is written. Quotes of other items are not
  // affected.
  zentrova::testing::FaultTriggers fault(
      "CREATE TEMP TRIGGER no_total BEFORE INSERT ON main.quote_history WHEN NEW.item_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'total row refused'); END;"
      "CREATE TEMP TRIGGER no_total_change BEFORE UPDATE ON main.quote_history WHEN NEW.item_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'total row refused'); END");
  struct Case {
    const char* operation;
    std::function<Status()> write;
  };
  const Case cases[] = {
      {"save_quote", [&] { return save_quote(app, quote_in(item, "2024-03-08T10:00:00Z", 7)); }},
      {"save_bulk_quotes",
       [&] {
         return save_bulk_quotes(app,
                                 {quote_in(item, "2024-03-08T10:00:00Z", 7), quote_in(item, "2024-03-09T10:00:00Z", 8)});
       }},
      {"delete_quote", [&] { return delete_quote(app, std::to_string(kept)); }},
      {"delete_bulk_quotes", [&] { return delete_bulk_quotes(app, {std::to_string(kept)}); }},
  };
  // The cases run one after another on the same database. Each depends on the one before having
  // changed nothing, the deletes above all, since they name the row stored at the start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto r = c.write();
    ASSERT_FALSE(r);
    // The total is updated by a snapshot or by a rebuild, depending on the days touched; either
    // beginning is accepted, but the database's own reason has to follow it.
    EXPECT_TRUE(r.error().starts_with("failed to update total investment snapshot: ") ||
                r.error().starts_with("failed to rebuild total history: "))
        << r.error();
    EXPECT_NE(r.error().find("total row refused"), std::string::npos) << r.error();
    EXPECT_EQ(stored(item), quotes_before);
    EXPECT_EQ(totals(), total_before);
    EXPECT_EQ(cleared(c.operation), 0u);
    // The failure must be logged under the operation's name exactly once, not once per layer it
    // passes through.
    EXPECT_EQ(logs.with_prefix(spdlog::level::err, std::string(c.operation) + ": failed to ").size(), 1u);
  }
}

TEST_F(QuoteHistory, OrderOfListsRangesAndLatestPrices) {
  const auto id = std::stoll(item);
  // Row ids are given by hand so that order by time and order by id disagree: 20 is inserted
  // before 15 at the same second.
  insert_quote(id, "2024-03-05T10:00:00Z", 1, 10);
  insert_quote(id, "2024-03-06T10:00:00Z", 2, 20);
  insert_quote(id, "2024-03-06T10:00:00Z", 3, 15);  // same time, smaller row id
  insert_quote(id, "2024-03-07T10:00:00Z", 4, 30);
  insert_quote(std::stoll(other), "2024-01-01T00:00:00Z", 9, 5);

  auto ids = [](const std::vector<QuoteHistoryRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  // On failure the expectation records the error and an empty list is returned, so the calling
  // check fails too without reading a missing value.
  auto history = [&](std::string_view from, std::string_view to) {
    auto rows = get_quote_history(app, item, from, to);
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or(std::vector<QuoteHistoryRow>{});
  };
  using V = std::vector<std::string>;
  // Newest first, and at equal times the larger row id first: the exact reverse of the range query
  // below.
  EXPECT_EQ(ids(list_all_quotes(app, item).value()), (V{"30", "20", "15", "10"}));
  // Both bounds are inclusive; equal times by ascending row id.
  EXPECT_EQ(ids(history("2024-03-05T10:00:00Z", "2024-03-06T11:00:00+01:00")), (V{"10", "15", "20"}));
  // The lower bound lies 0.999 seconds after the upper one and still finds the row at 10:00:00.
  // Fractions are dropped before the comparison, as stored times are whole seconds.
  EXPECT_EQ(ids(history("2024-03-05T10:00:00.999Z", "2024-03-05T10:00:00Z")), (V{"10"}));
  EXPECT_TRUE(history("2024-03-08T00:00:00Z", "2025-01-01T00:00:00Z").empty());

  auto grouped = list_all_quotes_grouped(app).value();
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(ids(grouped[item]), (V{"30", "20", "15", "10"}));
  EXPECT_EQ(ids(grouped[other]), (V{"5"}));
  EXPECT_EQ(logs.with_prefix(info, "list_all_quotes_grouped: loaded 5 quotes across 2 items from ").size(), 1u);

  auto latest = get_latest_prices(app);
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_EQ(latest->size(), 2u);
  EXPECT_EQ((*latest)[0], (records::LatestPrice{item, 4, "2024-03-07T10:00:00.000Z", {}, {}, {}, {}}));
  EXPECT_EQ((*latest)[1].item_id, other);
  // Removes the newest quote, which leaves rows 20 and 15 tied on the latest second. Row 20 has
  // price 2, and row 15 has price 3.
  sql("DELETE FROM quote_history WHERE row_id = 30");
  latest = get_latest_prices(app);
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)[0].price, 2) << "equal times: the larger row id";

  // The listed items only; malformed and repeated ids dropped.
  auto some = get_latest_prices_for_items(app, {item, " " + item, "+" + item, "x", "", "0"});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].item_id, item);
  EXPECT_EQ(logs.with_prefix(trace, "get_latest_prices_for_items: querying latest quotes for 5 items").size(), 1u);
  EXPECT_EQ(logs.with_prefix(trace, "get_latest_prices_for_items: rows=1 requested=1 in ").size(), 1u);
  // The ids are passed with the other item first, yet the answer comes in order of item id. An
  // unknown id adds no row and causes no failure.
  some = get_latest_prices_for_items(app, {other, item, "424242"});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].item_id, item);
}

// Times outside the years 0001-9999 are left out (foreign_values_test.cpp has every reader).
TEST_F(QuoteHistory, StoredSecondsAreWrittenInTheOutputForm) {
  // Begins and ends with the first and last second of the years 0001 to 9999. In between, -1 and 0
  // lie on either side of 1970, where rounding of negative seconds would show.
  const std::int64_t seconds[] = {-62135596800, -62135596799, -1, 0, 951782400, 1709596799, 253402300799};
  // One second beyond either end. These rows must be missing from the list, or the size check
  // below fails.
  sql("INSERT INTO quote_history (item_id, timestamp, price) VALUES (" + item + ", 253402300800, 1), (" + item +
      ", -62135596801, 1)");
  // Row ids count up from 100 in the order of the array, so id minus 100 gives back the index of
  // the expected value, whatever order the list comes in.
  std::int64_t row_id = 100;
  for (auto s : seconds) {
    sql("INSERT INTO quote_history (row_id, item_id, timestamp, price) VALUES (" + std::to_string(row_id++) + ", " + item +
        ", " + std::to_string(s) + ", 1)");
  }
  auto rows = list_all_quotes(app, item).value();
  ASSERT_EQ(rows.size(), std::size(seconds));
  for (const auto& row : rows) {
    const auto s = seconds[std::stoll(row.id) - 100];
    EXPECT_EQ(row.timestamp, epoch_seconds_to_timestamp(s)) << s;
  }
  // The list is newest first, so the largest value of the array stands at the front and the
  // smallest at the back.
  EXPECT_EQ(rows[0].timestamp, "9999-12-31T23:59:59.000Z");
  EXPECT_EQ(rows.back().timestamp, "0001-01-01T00:00:00.000Z");
}

TEST_F(QuoteHistory, ABadItemIdIsAnErrorWithAWarning) {
  auto listed = list_all_quotes(app, "x");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "list_all_quotes: invalid item_id 'x'");
  EXPECT_TRUE(logs.has(warn, "list_all_quotes: invalid item_id 'x'"));
}

// The chart's range query answers what went wrong instead of an empty history, and logs it.
TEST_F(QuoteHistory, RangeQueryAnswersItsErrors) {
  struct Case {
    std::string id, from, to;
    std::string error_prefix;
  };
  // The id is checked before the times, and each message names the bound that is wrong. A date
  // without a time and bare epoch seconds are both refused, although the table itself stores
  // seconds.
  const Case cases[] = {
      {"x", "2024-03-05T00:00:00Z", "2024-03-06T00:00:00Z", "get_quote_history: invalid item_id 'x'"},
      {item, "2024-03-05", "2024-03-06T00:00:00Z",
       "get_quote_history: invalid 'from' timestamp '2024-03-05': invalid quote timestamp '2024-03-05': "},
      {item, "2024-03-05T00:00:00Z", "1709596800", "get_quote_history: invalid 'to' timestamp '1709596800': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_prefix);
    auto rows = get_quote_history(app, c.id, c.from, c.to);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().rfind(c.error_prefix, 0), 0u) << rows.error();
    EXPECT_TRUE(logs.has(warn, rows.error()));
  }

  // No ids at all: nothing is opened.
  app.fail_folder(platform::Folder::data, "no data folder");
  // Success with a failing data folder shows that malformed ids are filtered out before the
  // portfolio is opened.
  auto none = get_latest_prices_for_items(app, {"", " ", "abc"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(QuoteHistory, AnUnreadablePortfolioIsAnErrorNotAnEmptyHistory) {
  insert_quote(std::stoll(item), "2024-03-05T10:00:00Z", 1);
  app.fail_folder(platform::Folder::data, "disk gone");
  // ASSERT_FALSE returns from the lambda alone, so a wrong answer skips the reads of its error but
  // the checks of the other operations still run.
  auto expect_error = [](const auto& answer, const std::string& op) {
    ASSERT_FALSE(answer) << op << " answered a value for a portfolio it could not open";
    EXPECT_EQ(answer.error().rfind(op + ": failed to open portfolio database: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find("disk gone"), std::string::npos) << answer.error();
  };
  expect_error(list_all_quotes(app, item), "list_all_quotes");
  expect_error(get_quote_history(app, item, "2024-03-05T00:00:00Z", "2024-03-06T00:00:00Z"), "get_quote_history");
  expect_error(list_all_quotes_grouped(app), "list_all_quotes_grouped");
  // The failure has to reach the log as well as the caller, in one warning per operation that
  // includes the underlying cause.
  for (const char* op : {"list_all_quotes", "get_quote_history", "list_all_quotes_grouped"}) {
    auto lines = logs.with_prefix(warn, std::string(op) + ": failed to open portfolio database: ");
    ASSERT_EQ(lines.size(), 1u) << op;
    EXPECT_NE(lines[0].find("disk gone"), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(logs.has(info, "list_all_quotes_grouped: loading quote history"));

  auto latest = get_latest_prices(app);
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().rfind("get_latest_prices: failed to open portfolio database: ", 0), 0u);
  latest = get_latest_prices_for_items(app, {item});
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().rfind("get_latest_prices_for_items: failed to open portfolio database: ", 0), 0u);
}

TEST_F(QuoteHistory, RowsThatDoNotMapAreSkippedAndCounted) {
  const auto id = std::stoll(item);
  insert_quote(id, "2024-03-05T10:00:00Z", 1);
  for (int i = 0; i < 5; ++i) {
    // SQLite keeps a text that is no number as text even in a numeric column, so these rows exist
    // but cannot be read as a price. The times differ by one second and all lie after the readable
    // quote.
    sql("INSERT INTO quote_history (item_id, timestamp, price) VALUES (" + item + ", " +
        std::to_string(epoch("2024-03-06T10:00:00Z") + i) + ", 'abc')");
  }
  EXPECT_EQ(list_all_quotes(app, item).value().size(), 1u);
  // Of the five failures the first three are logged one by one; the remaining 5 - 3 = 2 are summed
  // up in a single line.
  EXPECT_EQ(logs.with_prefix(warn, "list_all_quotes: failed to map row: ").size(), 3u);
  EXPECT_TRUE(logs.has(warn, "list_all_quotes: 2 additional row mapping errors suppressed"));
  EXPECT_EQ(get_quote_history(app, item, "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z").value().size(), 1u);
  EXPECT_EQ(logs.with_prefix(warn, "get_quote_history: failed to map row: ").size(), 3u);
  auto latest = get_latest_prices(app);
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 1u);
  // The unreadable rows are the newest ones, so the answer has to fall back to the last quote that
  // can be read and not leave the item out.
  EXPECT_EQ((*latest)[0].price, 1) << "unreadable rows are skipped silently";
}

TEST_F(QuoteHistory, ReplaceTotalHistoryReplacesOnlyTheBoundedDays) {
  using Totals = std::vector<std::pair<std::string, double>>;
  struct Case {
    std::optional<std::string> from, to;
    std::vector<records::QuoteHistoryRowIn> rows;
    Totals want;
  };
  // In the first case 2 January has no new row and its old quote must still go, while of the two
  // rows for 3 January the one with 31 stays. Both bounds are inclusive: a row at 23:59:59 on the
  // last day is accepted.
  const std::vector<Case> cases = {
      // Days 2 to 4 are replaced; the day outside keeps its quotes, the new day-3 rows obey the
      // one-quote-per-day rule (the later row of the day wins).
      {"2024-01-02",
       "2024-01-04",
       {quote_in("2", "2024-01-03T08:00:00Z", 30), quote_in("2", "2024-01-03T20:00:00Z", 31),
        quote_in("2", "2024-01-04T23:59:59Z", 40)},
       {{"2024-01-01T10:00:00.000Z", 1},
        {"2024-01-03T20:00:00.000Z", 31},
        {"2024-01-04T23:59:59.000Z", 40},
        {"2024-01-05T10:00:00.000Z", 5}}},
      // From only: everything from that day on goes, days before stay.
      {"2024-01-04",
       std::nullopt,
       {quote_in("2", "2024-02-01T00:00:00Z", 9)},
       {{"2024-01-01T10:00:00.000Z", 1},
        {"2024-01-02T10:00:00.000Z", 2},
        {"2024-01-03T10:00:00.000Z", 3},
        {"2024-02-01T00:00:00.000Z", 9}}},
      // Without bounds every total quote goes, also on days without a new row.
      {std::nullopt, std::nullopt, {quote_in("2", "2023-12-31T12:00:00Z", 7)}, {{"2023-12-31T12:00:00.000Z", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.value_or("-") + " to " + c.to.value_or("-"));
    sql("DELETE FROM quote_history");
    // Rebuilt for each case. The price equals the day number, so the expected lists show at once
    // which old quotes were kept.
    for (int day = 1; day <= 5; ++day) insert_quote(2, "2024-01-0" + std::to_string(day) + "T10:00:00Z", day);
    // Lies on a day inside the replaced range, so a delete that forgot to filter by item would
    // remove it.
    insert_quote(std::stoll(item), "2024-01-03T10:00:00Z", 99);
    ASSERT_TRUE(replace_total_history(app, c.from, c.to, c.rows));
    EXPECT_EQ(totals(), c.want);
    EXPECT_EQ(count_quotes("item_id = " + item), 1) << "other items are never touched";
  }
  EXPECT_GE(cleared("replace_total_history"), 3u);
}

TEST_F(QuoteHistory, ReplaceTotalHistoryRefusesABadRowAndChangesNothing) {
  // The price itself is valid, so this row passes the checks made up front and fails when it is
  // stored.
  auto nan_open = quote_in("2", "2024-01-04T10:00:00Z", 1);
  nan_open.open = kNaN;
  struct Case {
    std::optional<std::string> from, to;
    records::QuoteHistoryRowIn last;
    std::string error;
  };
  // The cases at the edge miss the range by one second: 5 January 00:00:00 comes just after the
  // last day and 1 January 23:59:59 just before the first.
  const std::vector<Case> cases = {
      {"2024-01-02", "2024-01-04", quote_in(item, "2024-01-03T10:00:00Z", 1), "row 2 is not of the total item: " + item},
      {"2024-01-02", "2024-01-04", quote_in("2", "2024-01-05T00:00:00Z", 1),
       "row 2 at 2024-01-05T00:00:00Z is outside the replaced days"},
      {"2024-01-02", "2024-01-04", quote_in("2", "2024-01-01T23:59:59Z", 1),
       "row 2 at 2024-01-01T23:59:59Z is outside the replaced days"},
      {std::nullopt, std::nullopt, quote_in("2", "yesterday", 1), "invalid quote timestamp 'yesterday': "},
      {std::nullopt, std::nullopt, quote_in("2", "2024-01-03T10:00:00Z", kNaN, "8"), "invalid quote price for id 8: NaN"},
      {"2024-02-30", std::nullopt, quote_in("2", "2024-03-01T10:00:00Z", 1),
       "invalid local date '2024-02-30': expected YYYY-MM-DD"},
      {"2024-01-04", "2024-01-02", quote_in("2", "2024-01-03T10:00:00Z", 1),
       "fromDate 2024-01-04 is after toDate 2024-01-02"},
      // Refused by the store itself, after the delete and the first row: the transaction undoes both.
      {"2024-01-02", "2024-01-04", nan_open, "invalid quote open: nan is not a finite number"},
  };
  for (int day = 1; day <= 5; ++day) insert_quote(2, "2024-01-0" + std::to_string(day) + "T10:00:00Z", day);
  const auto before = totals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A good row always comes first, which is why the messages speak of row 2: rows are counted
    // from 1.
    auto r = replace_total_history(app, c.from, c.to, {quote_in("2", "2024-01-03T12:00:00Z", 50), c.last});
    ASSERT_FALSE(r);
    // Compares just the beginning, since a refused time is followed by the parser's own
    // explanation.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(totals(), before);
  }
}

TEST_F(QuoteHistory, ReplaceTotalHistoryUsesLocalDays) {
  // Replaces the fixture's UTC for this test. Under UTC the quotes would fall on other days and
  // the bounds would cut elsewhere.
  zentrova::testing::ScopedTz tokyo{"Asia/Tokyo"};  // UTC+9: local 2024-01-02 starts at 2024-01-01T15:00Z
  insert_quote(2, "2024-01-01T14:59:59Z", 1);  // local 2024-01-01 23:59:59
  insert_quote(2, "2024-01-01T15:00:00Z", 2);  // local 2024-01-02 00:00:00
  insert_quote(2, "2024-01-02T14:59:59Z", 3);  // local 2024-01-02 23:59:59
  insert_quote(2, "2024-01-02T15:00:00Z", 4);  // local 2024-01-03 00:00:00

  // One second before the local day begins, so the call is refused and the four quotes stay in
  // place for the next step.
  auto outside = replace_total_history(app, "2024-01-02", "2024-01-02", {quote_in("2", "2024-01-01T14:59:59Z", 9)});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "row 1 at 2024-01-01T14:59:59Z is outside the replaced days");

  // The first row is the very first second of the local day, which UTC would count as 1 January.
  // The second, 09:00 at +09:00, is midnight UTC. The old quotes with 2 and 3 fall inside the day
  // and go, while 1 and 4 lie one second outside and stay.
  ASSERT_TRUE(
      replace_total_history(app, "2024-01-02", "2024-01-02",
                            {quote_in("2", "2024-01-01T15:00:00Z", 20), quote_in("2", "2024-01-02T09:00:00+09:00", 21)}));
  // Both new rows fall on local 2024-01-02, so the one-quote-per-day rule keeps the later one.
  EXPECT_EQ(totals(),
            (std::vector<std::pair<std::string, double>>{
                {"2024-01-01T14:59:59.000Z", 1}, {"2024-01-02T00:00:00.000Z", 21}, {"2024-01-02T15:00:00.000Z", 4}}));
}

// Imported history of a held item reaching back before the total's newest day rebuilds the total
// from the first imported day on: each day's value is units * that day's price, not a jump from the
// old snapshot to today's value.
TEST_F(QuoteHistory, ImportedHistoryRebuildsTheTotalFromItsFirstDay) {
  // In winter Berlin is one hour ahead of UTC, which moves the quote of 3 January 23:30 UTC to 4
  // January. The quote of 16:00 that day then replaces it, so the total has no row for 3 January.
  zentrova::testing::ScopedTz berlin{"Europe/Berlin"};
  make_held(item);  // 10 units from 2024-01-02 12:00
  insert_quote(std::stoll(item), "2024-01-05T16:00:00Z", 5);
  // The total's old snapshot, 10 units at a price of 5. It is newer than the imported days, so
  // appending a value for today would not fill the gap before it.
  insert_quote(2, "2024-01-05T16:00:00Z", 50);
  ASSERT_TRUE(save_bulk_quotes(app, {quote_in(item, "2024-01-01T16:00:00Z", 1), quote_in(item, "2024-01-02T16:00:00Z", 2),
                                     quote_in(item, "2024-01-03T23:30:00Z", 3),  // 4 Jan 00:30 there
                                     quote_in(item, "2024-01-04T16:00:00Z", 4)}));
  // 1 Jan: nothing held yet, so no row.
  EXPECT_EQ(totals(),
            (std::vector<std::pair<std::string, double>>{
                {"2024-01-02T16:00:00.000Z", 20}, {"2024-01-04T16:00:00.000Z", 40}, {"2024-01-05T16:00:00.000Z", 50}}));
}

TEST_F(QuoteHistory, AQuoteSavedOrDeletedByHandForAPastDayRebuildsTheTotalFromThatDay) {
  zentrova::testing::ScopedTz berlin{"Europe/Berlin"};
  make_held(item);  // 10 units from 2024-01-02 12:00
  ASSERT_TRUE(save_bulk_quotes(app, {quote_in(item, "2024-01-03T16:00:00Z", 3), quote_in(item, "2024-01-05T16:00:00Z", 5)}));
  using Totals = std::vector<std::pair<std::string, double>>;
  ASSERT_EQ(totals(), (Totals{{"2024-01-03T16:00:00.000Z", 30}, {"2024-01-05T16:00:00.000Z", 50}}));

  // Falls between two days that already have a total. A row of 10 * 4 = 40 must appear between
  // them, and the neighbours must keep their values.
  ASSERT_TRUE(save_quote(app, quote_in(item, "2024-01-04T16:00:00Z", 4)));
  EXPECT_EQ(totals(),
            (Totals{{"2024-01-03T16:00:00.000Z", 30}, {"2024-01-04T16:00:00.000Z", 40}, {"2024-01-05T16:00:00.000Z", 50}}));

  // A corrected price of 3 January (the day's row replaced under the one-quote-a-day rule).
  ASSERT_TRUE(save_quote(app, quote_in(item, "2024-01-03T17:00:00Z", 6)));
  EXPECT_EQ(totals(),
            (Totals{{"2024-01-03T17:00:00.000Z", 60}, {"2024-01-04T16:00:00.000Z", 40}, {"2024-01-05T16:00:00.000Z", 50}}));

  auto rows = stored(item);
  ASSERT_EQ(rows.size(), 3u);
  // Row ids are read from the list taken just before, so they stay valid for both deletes. A day
  // that loses its last quote loses its total row too and does not carry the previous value.
  ASSERT_TRUE(delete_quote(app, std::to_string(std::get<0>(rows[1]))));  // 4 January
  EXPECT_EQ(totals(), (Totals{{"2024-01-03T17:00:00.000Z", 60}, {"2024-01-05T16:00:00.000Z", 50}}));
  ASSERT_TRUE(delete_bulk_quotes(app, {std::to_string(std::get<0>(rows[0]))}));  // 3 January
  EXPECT_EQ(totals(), (Totals{{"2024-01-05T16:00:00.000Z", 50}}));

  // An item without transactions counts in no total: its past quotes leave the history alone, here
  // a total of 3 January kept from elsewhere.
  insert_quote(2, "2024-01-03T20:00:00Z", 77);
  // The saved day lies before the total row of 3 January. A rebuild from there would have dropped
  // the 77, as no held item has a quote on that day any more, so its survival shows that none took
  // place.
  ASSERT_TRUE(save_quote(app, quote_in(other, "2024-01-02T16:00:00Z", 9)));
  EXPECT_EQ(totals(), (Totals{{"2024-01-03T20:00:00.000Z", 77}, {"2024-01-05T16:00:00.000Z", 50}}));
}

}  // namespace
}  // namespace zentrova::quotes
