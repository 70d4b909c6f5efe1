#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "support/log_capture.h"
#include "support/fault_triggers.h"
#include "support/ops_fixture.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

class DerivedHistory : public OpsTest {
 protected:
  void add_quote(const std::string& item, const std::string& time, double price) {
    auto c = db();
    ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", item, time, price, {}, {}, {}, {}, false));
  }
};

TEST_F(DerivedHistory, CashBalanceFollowsTheCashTransactions) {
  struct Entry {
    const char* type;
    const char* date;
    std::optional<double> quantity, price, amount, taxes;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<double> balances;
  };
  const Case cases[] = {
      {"credits and debits",
       {{"credit", "2024-01-01", {}, {}, 1000, {}},
        {"debit", "2024-01-02", {}, {}, 200, {}},
        {"credit", "2024-01-03", {}, {}, 40, {}}},
       {1000, 800, 840}},
      {"taxes count only for a dividend",
       {{"dividend", "2024-01-01", {}, {}, 50, 10}, {"credit", "2024-01-02", {}, {}, 50, 10}},
       {40, 90}},
      // Without an amount a buy of the cash item adds Q * P + T and a sell subtracts Q * P - T; a missing
      // price counts as 1.
      {"cash trades without amount",
       {{"buy", "2024-01-01", 10, 2, {}, 1}, {"sell", "2024-01-02", 10, 2, {}, 1}, {"buy", "2024-01-03", 5, {}, {}, 0}},
       {21, 2, 7}},
      {"rows without a usable amount are left out",
       {{"credit", "2024-01-01", {}, {}, 100, {}},
        {"dividend", "2024-01-02", 3, 3, {}, {}},
        {"debit", "2024-01-03", {}, {}, {}, {}},
        {"swap", "2024-01-04", {}, {}, 7, {}}},
       {100}},
  };
  set_settings(false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    std::vector<records::Transaction> txs;
    for (const auto& e : c.entries) txs.push_back(make_tx("1", e.type, e.date, e.quantity, e.price, e.amount, e.taxes));
    ASSERT_TRUE(save_bulk_transactions(app, txs));
    auto rows = quotes(1);
    EXPECT_EQ(prices(1), c.balances);
    for (std::size_t i = 0; i < rows.size() && i < c.entries.size(); ++i) {
      EXPECT_EQ(rows[i].timestamp, epoch(std::string(c.entries[i].date) + "T12:00:00Z"));
    }
  }
}

TEST_F(DerivedHistory, OneQuotePerLocalDayKeepsTheDaysLastBalance) {
  ScopedTz tz("UTC");  // 09:00Z and 15:00Z are one local day here (two in Auckland, as they should be)
  const std::vector<records::Transaction> txs{make_tx("1", "credit", "2024-01-05T09:00:00Z", {}, {}, 100.0),
                                              make_tx("1", "credit", "2024-01-05T15:00:00Z", {}, {}, 100.0)};
  ASSERT_TRUE(save_bulk_transactions(app, txs));
  auto rows = quotes(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].price, 200);
  EXPECT_EQ(rows[0].timestamp, epoch("2024-01-05T15:00:00Z"));

  set_settings(true, false);
  ASSERT_TRUE(delete_transaction(app, "99"));  // any change rebuilds
  rows = quotes(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].price, 100);
  EXPECT_EQ(rows[1].price, 200);
}

TEST_F(DerivedHistory, LocalDayIsTheComputersDay) {
  zentrova::testing::ScopedTz tz("Asia/Tokyo");
  // 23:30 UTC on the 4th and 00:30 UTC on the 5th are both the 5th in Tokyo.
  const std::vector<records::Transaction> txs{make_tx("1", "credit", "2024-01-04T23:30:00Z", {}, {}, 100.0),
                                              make_tx("1", "credit", "2024-01-05T00:30:00Z", {}, {}, 50.0),
                                              make_tx("1", "credit", "2024-01-05T16:00:00Z", {}, {}, 1.0)};
  ASSERT_TRUE(save_bulk_transactions(app, txs));
  auto rows = quotes(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].price, 150);
  EXPECT_EQ(rows[0].timestamp, epoch("2024-01-05T00:30:00Z"));
  EXPECT_EQ(rows[1].price, 151);
}

TEST_F(DerivedHistory, MirrorsOfCashTransactionsAreCountedOnce) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 1, 10, {}, 0, "1")));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-02", {}, {}, 500.0, {}, "2")));
  auto linked_to_cash = make_tx("1", "credit", "2024-01-03", {}, {}, 70.0, {}, "3");
  linked_to_cash.mirror_tx_id = "2";  // names a cash transaction: left out
  auto linked_to_stock = make_tx("1", "credit", "2024-01-04", {}, {}, 30.0, {}, "4");
  linked_to_stock.mirror_tx_id = "1";  // names another item's transaction: counts
  ASSERT_TRUE(save_bulk_transactions(app, {linked_to_cash, linked_to_stock}));
  EXPECT_EQ(prices(1), (std::vector<double>{500, 530}));
}

TEST_F(DerivedHistory, ABackdatedSaveReadsEachMirrorAsAWholeRebuildDoes) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 1, 10, {}, 0, "1")));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-02", {}, {}, 500.0, {}, "2")));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-03", {}, {}, 70.0, {}, "3")));
  // The credit of 70's mirror as another program may have stored it: it is left out when the mirror
  // names another cash transaction.
  const struct {
    const char* mirror;
    bool left_out;
  } cases[] = {{"2", true},    {"x'32'", true} /* a blob reading "2" */, {"'abc'", false},
               {"1.5", false}, {"99", false} /* no such row */,          {"1", false} /* Apple's */,
               {"NULL", false}};
  double credits = 0;
  int day = 28;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    sql(std::string("UPDATE tx SET mirror_tx_id = ") + c.mirror + " WHERE id = 3");
    // Dated before every other row: the balances from it on are summed again.
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", fmt::format("2023-12-{:02}", day--), {}, {}, 1.0)));
    credits += 1;
    const auto after = quotes(1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().price, credits + 500 + (c.left_out ? 0 : 70));
    // A whole rebuild finds every row as the save left it.
    auto connection = db();
    ASSERT_TRUE(rebuild_cash_quote_history(connection, true));
    EXPECT_EQ(quotes(1), after);
  }
}

TEST_F(DerivedHistory, NoCashTransactionsGiveOneZeroQuoteNow) {
  pin_clock("2024-06-01T08:15:30Z");
  auto c = db();
  ASSERT_TRUE(ensure_cash_quote_history_initialized(c, true));
  EXPECT_EQ(quotes(1), (std::vector<QuoteRow>{{1, epoch("2024-06-01T08:15:30Z"), 0}}));
  // Only an empty history is built.
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 5.0)));
  ASSERT_TRUE(ensure_cash_quote_history_initialized(c, true));
  EXPECT_EQ(prices(1), (std::vector<double>{5}));
}

TEST_F(DerivedHistory, RebuildKeepsMatchingRowsAndReplacesForeignOnes) {
  ASSERT_TRUE(save_bulk_transactions(
      app, {make_tx("1", "credit", "2024-01-01", {}, {}, 10.0), make_tx("1", "credit", "2024-01-02", {}, {}, 20.0)}));
  auto before = quotes(1);
  ASSERT_EQ(before.size(), 2u);
  // A quote stored for the cash item by other means goes with the next rebuild.
  sql("INSERT INTO quote_history (item_id, timestamp, price, open) VALUES (1, " +
      std::to_string(epoch("2024-01-02T12:00:00Z")) + ", 30, 29)");
  sql("INSERT INTO quote_history (item_id, timestamp, price) VALUES (1, " + std::to_string(epoch("2024-03-01T00:00:00Z")) +
      ", 99)");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-03", {}, {}, 5.0)));
  auto after = quotes(1);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2].price, 35);

  // One inside the history, older than its newest row, goes too (a later transaction would otherwise
  // only extend the history past it).
  sql("INSERT INTO quote_history (item_id, timestamp, price) VALUES (1, " + std::to_string(epoch("2024-01-02T08:00:00Z")) +
      ", 999)");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-05", {}, {}, 1.0)));
  auto last = quotes(1);
  ASSERT_EQ(last.size(), 4u);
  for (const auto& q : last) EXPECT_NE(q.price, 999);
  EXPECT_EQ(last[3].price, 36);
}

// A change and its derived histories succeed or fail together: a rebuild or snapshot that fails
// fails the change, which is rolled back whole, and the error names the cause.
TEST_F(DerivedHistory, FailedRefreshFailsTheChangeAndKeepsEverythingAsItWas) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_bulk_transactions(
      app, {make_tx("1", "credit", "2024-01-01", {}, {}, 10.0), make_tx("1", "credit", "2024-01-02", {}, {}, 20.0)}));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-02", 1, 5, {}, 0)));
  struct Case {
    const char* name;
    const char* fault;  // a statement that breaks the refresh, undone after the case
    bool temp_trigger;   // the fault is a trigger on every connection, not a row
    const char* prefix;  // the error's beginning, where one history alone fails
    const char* cause;
  };
  const Case cases[] = {
      {"a cash row the rebuild cannot read",
       "INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', 'not a time', 5)", false,
       "failed to recompute cash quote history: ", "invalid quote timestamp 'not a time'"},
      {"the cash history refuses its rows",
       "CREATE TEMP TRIGGER no_cash BEFORE INSERT ON main.quote_history WHEN NEW.item_id = 1 "
       "BEGIN SELECT RAISE(ABORT, 'cash row refused'); END;"
       "CREATE TEMP TRIGGER no_cash_change BEFORE UPDATE ON main.quote_history WHEN NEW.item_id = 1 "
       "BEGIN SELECT RAISE(ABORT, 'cash row refused'); END",
       true, "failed to recompute cash quote history: ", "cash row refused"},
      {"the total history refuses its rows",
       "CREATE TEMP TRIGGER no_total BEFORE INSERT ON main.quote_history WHEN NEW.item_id = 2 "
       "BEGIN SELECT RAISE(ABORT, 'total row refused'); END;"
       "CREATE TEMP TRIGGER no_total_change BEFORE UPDATE ON main.quote_history WHEN NEW.item_id = 2 "
       "BEGIN SELECT RAISE(ABORT, 'total row refused'); END",
       true, "failed to ", "total row refused"},
  };
  using Change = std::function<Status()>;
  const std::pair<const char*, Change> changes[] = {
      {"save", [&] { return save_transaction(app, make_tx("1", "credit", "2024-01-03", {}, {}, 5.0)); }},
      {"bulk save", [&] { return save_bulk_transactions(app, {make_tx(apple, "buy", "2024-01-03", 2, 5, {}, 0)}); }},
      // The first credit: every later cash balance and total moves. (The buy and its mirror cancel
      // out in the total, which a rebuild then leaves as it is.)
      {"delete", [&] { return delete_transaction(app, std::to_string(tx_rows("item_id = 1").at(0).id)); }},
  };
  auto ids = [](const std::vector<TxRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  for (const auto& c : cases) {
    for (const auto& [change_name, change] : changes) {
      SCOPED_TRACE(std::string(c.name) + " / " + change_name);
      const auto tx_before = tx_rows();
      const auto cash_before = quotes(1);
      const auto total_before = quotes(2);
      Status result;
      if (c.temp_trigger) {
        FaultTriggers fault(c.fault);
        result = change();
      } else {
        sql(c.fault);
        result = change();
        sql("DELETE FROM tx WHERE date = 'not a time'");
      }
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
      EXPECT_NE(result.error().find(c.cause), std::string::npos) << result.error();
      EXPECT_EQ(ids(tx_rows()), ids(tx_before));
      EXPECT_EQ(quotes(1), cash_before);
      EXPECT_EQ(quotes(2), total_before);
    }
  }
}

// New transactions dated after the existing ones extend the history instead of rebuilding it; the
// values must be exactly those of a rebuild, whatever is added.
TEST_F(DerivedHistory, ExtendingTheHistoryMatchesARebuild) {
  const std::string apple = add_item("Apple");
  struct Step {
    records::Transaction tx;
    bool mirror_on;
  };
  const std::vector<Step> steps{
      {make_tx("1", "credit", "2024-01-01T09:00:00Z", {}, {}, 1000.0), true},
      {make_tx("1", "debit", "2024-01-01T15:00:00Z", {}, {}, 100.0), true},     // same day
      {make_tx(apple, "buy", "2024-01-02", 3, 10, {}, 1), true},                // stock trade with mirror
      {make_tx("1", "buy", "2024-01-03", 10, 2, {}, 1), true},                  // cash trade: mirror skipped
      {make_tx(apple, "dividend", "2024-01-04", {}, {}, 5.0, 1), false},        // no cash row at all
      {make_tx("1", "credit", "2024-01-04T10:00:00Z", {}, {}, std::nullopt), true},  // not counted
      {make_tx("1", "credit", "2024-01-05", {}, {}, 7.0), true},
      {make_tx("1", "credit", "2023-12-31", {}, {}, 50.0), true},               // older: rebuilt
      {make_tx(apple, "sell", "2024-01-06", 1, 20, {}, 2), true},
  };
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day ? "one quote per day" : "every quote");
    sql("DELETE FROM tx");
    sql("DELETE FROM quote_history");
    for (const auto& step : steps) {
      SCOPED_TRACE(step.tx.date);
      set_settings(step.mirror_on, one_per_day);
      ASSERT_TRUE(save_transaction(app, step.tx));
      auto extended = quotes(1);
      auto c = db();
      ASSERT_TRUE(rebuild_cash_quote_history(c, one_per_day));
      EXPECT_EQ(quotes(1), extended);
    }
  }
}

// A change dated inside the history brings the history up to date from that date on; whatever the
// change (backdated entries, a row moved to another day, deletes, mirrors, several rows of a day,
// the days of a clock change), the rows must be exactly those of a whole rebuild.
TEST_F(DerivedHistory, ChangesFromADateMatchARebuild) {
  const std::string apple = add_item("Apple");
  struct Zone {
    const char* name;
    std::string before, d, after;  // d: the local day of the clock change
  };
  for (const Zone& zone : {Zone{"Europe/Berlin", "2026-10-24", "2026-10-25", "2026-10-26"},
                           Zone{"America/Los_Angeles", "2026-10-31", "2026-11-01", "2026-11-02"}}) {
    ScopedTz tz(zone.name);
    const std::string& d = zone.d;
    const std::string& before = zone.before;
    const std::string& after = zone.after;
    auto at = [&](const std::string& day, const char* time) { return day + "T" + time + "Z"; };
    for (bool one_per_day : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", zone.name, one_per_day ? "one quote per day" : "every quote"));
      sql("DELETE FROM tx");
      sql("DELETE FROM quote_history");
      set_settings(true, one_per_day);
      ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", at(before, "08:00:00"), {}, {}, 1000.0),
                                               make_tx("1", "debit", at(d, "00:30:00"), {}, {}, 10.0),
                                               make_tx("1", "credit", at(d, "23:30:00"), {}, {}, 3.0),
                                               make_tx(apple, "buy", at(before, "09:00:00"), 2, 10, {}, 1),
                                               make_tx("1", "credit", at(after, "18:00:00"), {}, {}, 7.0)}));
      auto expect_rebuild_values = [&] {
        auto changed = quotes(1);
        auto c = db();
        ASSERT_TRUE(rebuild_cash_quote_history(c, one_per_day));
        EXPECT_EQ(quotes(1), changed);
      };
      ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", at(d, "12:00:00"), {}, {}, 100.0)));
      expect_rebuild_values();
      ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", at(d, "13:00:00"), 1, 30, {}, 0)));  // with mirror
      expect_rebuild_values();
      // The credit of 3 moves to the day before; then the debit is deleted.
      const auto moved = tx_rows("item_id = 1 AND amount = 3");
      ASSERT_EQ(moved.size(), 1u);
      ASSERT_TRUE(save_transaction(
          app, make_tx("1", "credit", at(before, "20:00:00"), {}, {}, 3.0, {}, std::to_string(moved[0].id))));
      expect_rebuild_values();
      const auto debit = tx_rows("item_id = 1 AND type = 'debit' AND amount = 10");
      ASSERT_EQ(debit.size(), 1u);
      ASSERT_TRUE(delete_transaction(app, std::to_string(debit[0].id)));
      expect_rebuild_values();
      // 1000 + 3 + 100 + 30 (the sale's mirror) - 21 (the buy's mirror, taxes 1) + 7
      EXPECT_EQ(prices(1).back(), 1119);
    }
  }
}

// The whole cash history is looked at again whenever a cash quote may have come from elsewhere: a
// row stored since the last check, a quote stored for the cash item through the store, a file
// without the check's mark, and a row that took the id of a checked one after the top rows went.
TEST_F(DerivedHistory, ForeignCashRowsAreFoundWithOrWithoutTheCheckMark) {
  struct Case {
    const char* name;
    std::function<void()> foreign;
  };
  const std::int64_t foreign_time = epoch("2024-01-02T08:00:00Z");
  const std::string insert = "INSERT INTO quote_history (item_id, timestamp, price) VALUES (1, " +
                             std::to_string(foreign_time) + ", 999)";
  const Case cases[] = {
      {"a row stored after the check", [&] { sql(insert); }},
      {"a quote stored through the store", [&] { add_quote("1", "2024-01-02T08:00:00Z", 999); }},
      {"a file without the mark",
       [&] {
         sql(insert);
         auto c = db();
         ASSERT_TRUE(forget_cash_history_check(c));
       }},
      {"a checked row id taken again",
       [&] {
         sql("DELETE FROM quote_history WHERE row_id = (SELECT MAX(row_id) FROM quote_history)");
         sql("UPDATE quote_history SET timestamp = " + std::to_string(foreign_time) +
             ", price = 999 WHERE row_id = "
             "(SELECT MAX(row_id) FROM quote_history WHERE item_id = 1)");
         sql("DELETE FROM quote_history WHERE row_id > (SELECT MAX(row_id) FROM quote_history WHERE item_id = 1)");
       }},
  };
  set_settings(true, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    sql("DELETE FROM quote_history");
    ASSERT_TRUE(save_bulk_transactions(
        app, {make_tx("1", "credit", "2024-01-01", {}, {}, 10.0), make_tx("1", "credit", "2024-01-03", {}, {}, 20.0),
              make_tx("1", "credit", "2024-01-05", {}, {}, 40.0)}));
    c.foreign();
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-04", {}, {}, 1.0)));
    EXPECT_EQ(prices(1), (std::vector<double>{10, 30, 31, 71}));
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-06", {}, {}, 1.0)));
    EXPECT_EQ(prices(1), (std::vector<double>{10, 30, 31, 71, 72}));
  }
}

TEST_F(DerivedHistory, BackdatedChangeMovesEveryLaterBalance) {
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day);
    set_settings(true, one_per_day);
    sql("DELETE FROM tx");
    sql("DELETE FROM quote_history");
    ASSERT_TRUE(save_bulk_transactions(
        app, {make_tx("1", "credit", "2024-01-02", {}, {}, 10.0), make_tx("1", "credit", "2024-01-03", {}, {}, 20.0)}));
    auto before = quotes(1);
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 5.0)));
    auto after = quotes(1);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(prices(1), (std::vector<double>{5, 15, 35}));
    EXPECT_EQ(after[1].row_id, before[0].row_id);
    EXPECT_EQ(after[2].row_id, before[1].row_id);
    ASSERT_TRUE(delete_transaction(app, "1"));
    EXPECT_EQ(prices(1), (std::vector<double>{5, 25}));
  }
}

// Rows of one time stand in transaction order (by row id): the newest of them is the balance that
// later rows build on and that the total takes.
TEST_F(DerivedHistory, RowsOfOneTimeKeepTheTransactionOrder) {
  set_settings(true, false);
  ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", "2024-01-02", {}, {}, 100.0, {}, "10"),
                                           make_tx("1", "credit", "2024-01-02", {}, {}, 100.0, {}, "11")}));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 50.0)));  // backdated
  EXPECT_EQ(prices(1), (std::vector<double>{50, 150, 250}));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-03", {}, {}, 10.0)));  // extends
  EXPECT_EQ(prices(1), (std::vector<double>{50, 150, 250, 260}));

  // The same balances in the opposite order.
  ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", "2024-01-02", {}, {}, 200.0, {}, "10"),
                                           make_tx("1", "debit", "2024-01-02", {}, {}, 100.0, {}, "11")}));
  EXPECT_EQ(prices(1), (std::vector<double>{50, 250, 150, 160}));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-04", {}, {}, 1.0)));
  EXPECT_EQ(prices(1), (std::vector<double>{50, 250, 150, 160, 161}));
}

TEST_F(DerivedHistory, ExtensionAppliesOnlyToRowsAfterACompleteHistory) {
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 10.0)));  // id 1
  auto c = db();
  exec(c, "INSERT INTO tx (id, item_id, type, date, amount) VALUES (2, 1, 'credit', " +
              std::to_string(epoch("2024-01-02T12:00:00Z")) + ", 5)");
  const std::int64_t later[] = {2};
  auto r = extend_cash_quote_history(c, later, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(prices(1), (std::vector<double>{10, 15}));

  exec(c, "INSERT INTO tx (id, item_id, type, date, amount) VALUES (3, 1, 'credit', " +
              std::to_string(epoch("2023-06-01T12:00:00Z")) + ", 1)");
  const std::int64_t earlier[] = {3};
  r = extend_cash_quote_history(c, earlier, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(prices(1), (std::vector<double>{10, 15})) << "nothing changed";
}

TEST_F(DerivedHistory, AHistoryThatDoesNotEndAtTheNewestTransactionIsRebuilt) {
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 10.0)));
  sql("INSERT INTO quote_history (item_id, timestamp, price) VALUES (1, " + std::to_string(epoch("2024-01-03T00:00:00Z")) +
      ", 999)");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-05", {}, {}, 5.0)));
  EXPECT_EQ(prices(1), (std::vector<double>{10, 15}));
}

TEST_F(DerivedHistory, HeldQuantityIsFirstInFirstOutAndNeverNegative) {
  struct Case {
    std::vector<std::pair<const char*, double>> steps;
    double held;
  };
  const Case cases[] = {
      {{{"buy", 10}, {"sell", 4}, {"buy", 5}, {"sell", 8}}, 3},
      {{{"sell", 5}, {"buy", 10}}, 10},
      {{{"buy", 10}, {"sell", 15}}, 0},
      {{{"buy", 10}, {"dividend", 4}, {"sell", -3}}, 10},
  };
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  for (const auto& c : cases) {
    sql("DELETE FROM tx");
    int day = 1;
    for (auto [type, q] : c.steps) {
      store_unchecked(make_tx(apple, type, fmt::format("2024-01-{:02}", day++), q, 1, 1.0, 0));
    }
    auto conn = db();
    auto held = compute_qty_from_conn_by_row_id(conn, std::stoll(apple));
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(*held, c.held);
  }
}

TEST_F(DerivedHistory, TotalSumsHeldItemsAtTheirLatestPricesPlusCash) {
  const std::string a = add_item("A");
  const std::string b = add_item("B");
  const std::string c = add_item("C");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2024-01-01", 3, 1, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(b, "buy", "2024-01-01", 2, 1, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(b, "sell", "2024-01-02", 2, 1, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(c, "buy", "2024-01-01", 5, 2, {}, 0)));  // held, no quote
  sql("DELETE FROM quote_history");
  add_quote(a, "2024-01-05T10:00:00Z", 10);
  add_quote(b, "2024-01-07T10:00:00Z", 99);
  add_quote("1", "2024-01-06T10:00:00Z", 100);
  auto conn = db();
  ASSERT_TRUE(upsert_total_investment_snapshot(conn, true));
  // A 3 x 10 + C 5 x 2 (its trade's price, as it has no quote) + cash 100; B holds nothing.
  EXPECT_EQ(quotes(2), (std::vector<QuoteRow>{{quotes(2).at(0).row_id, epoch("2024-01-06T10:00:00Z"), 140}}));

  // Without any quote the holdings are worth their trades' prices, dated by the latest of those
  // trades: A 3 x 1 + C 5 x 2 = 13 on 1 Jan (a date alone is stored at 12:00).
  sql("DELETE FROM quote_history");
  pin_clock("2024-02-01T00:00:00Z");
  ASSERT_TRUE(upsert_total_investment_snapshot(conn, true));
  EXPECT_EQ(quotes(2), (std::vector<QuoteRow>{{quotes(2).at(0).row_id, epoch("2024-01-01T12:00:00Z"), 13}}));

  // Without a quote or a trade there is nothing to value and no date to give it: nothing is stored.
  sql("DELETE FROM quote_history");
  sql("DELETE FROM tx");
  ASSERT_TRUE(upsert_total_investment_snapshot(conn, true));
  EXPECT_TRUE(quotes(2).empty());
}

// A snapshot that is stored already is read, not written again: an open while another program holds
// the write lock succeeds, and the total keeps its one row at the snapshot's time. With intraday
// quotes a changed value at the same time replaces that row instead of adding a second one.
// Auckland, across the night the clocks go forward (27 Sep 2026, 02:00 NZST -> 03:00 NZDT).
TEST_F(DerivedHistory, StoredSnapshotIsReadNotWrittenAgain) {
  ScopedTz tz("Pacific/Auckland");
  pin_clock("2026-09-28T00:00:00Z");
  const std::string a = add_item("A");
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day);
    set_settings(false, one_per_day);
    sql("DELETE FROM tx");
    sql("DELETE FROM quote_history");
    // 10 at 01:30 NZST and 5 at 03:30 NZDT, the same local day; 500 of cash the day before.
    ASSERT_TRUE(save_bulk_transactions(app, {make_tx(a, "buy", "2026-09-26T13:30:00Z", 10, 100, {}, 0),
                                             make_tx(a, "buy", "2026-09-26T14:30:00Z", 5, 120, {}, 0),
                                             make_tx("1", "credit", "2026-09-25T22:00:00Z", {}, {}, 500.0)}));
    add_quote(a, "2026-09-26T23:00:00Z", 125);  // 12:00 NZDT
    sql("DELETE FROM quote_history WHERE item_id = 2");
    auto conn = db();
    ASSERT_TRUE(upsert_total_investment_snapshot(conn, one_per_day));
    const auto stored = quotes(2);
    // 15 x 125 + 500, dated by the newest quote.
    ASSERT_EQ(stored, (std::vector<QuoteRow>{{stored.at(0).row_id, epoch("2026-09-26T23:00:00Z"), 2375}}));

    auto path = portfolio_db_path(app);
    ASSERT_TRUE(path);
    auto other = db::Connection::open(*path, db::OpenMode::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(conn.set_busy_timeout(0));
    auto again = upsert_total_investment_snapshot(conn, one_per_day);
    EXPECT_TRUE(again) << (again ? "" : again.error());
    ASSERT_TRUE(other->exec("ROLLBACK"));
    EXPECT_EQ(quotes(2), stored);

    // The quote moves to 130 at the same time: 15 x 130 + 500 in the same row.
    sql("UPDATE quote_history SET price = 130 WHERE item_id = " + a);
    ASSERT_TRUE(upsert_total_investment_snapshot(conn, one_per_day));
    EXPECT_EQ(quotes(2), (std::vector<QuoteRow>{{stored.at(0).row_id, epoch("2026-09-26T23:00:00Z"), 2450}}));
  }
}

// A stored snapshot is the total's newest row: total rows dated after it were made of quotes that
// are gone (the empty portfolio's total of 0 dated at its creation among them).
TEST_F(DerivedHistory, TotalSnapshotRemovesLaterTotalRowsInTheSameTransaction) {
  const std::string a = add_item("A");
  ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2024-01-01", 3, 1, {}, 0)));
  auto totals = [&] {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& q : quotes(2)) out.emplace_back(q.timestamp, q.price);
    return out;
  };
  using Rows = std::vector<std::pair<std::int64_t, double>>;
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day);
    sql("DELETE FROM quote_history");
    add_quote("2", "2024-01-04T10:00:00Z", 7);
    add_quote("2", "2024-01-05T18:00:00Z", 50);
    add_quote("2", "2024-02-01T00:00:00Z", 0);
    add_quote(a, "2024-01-05T10:00:00Z", 10);
    // A store that fails leaves the later rows too.
    {
      zentrova::testing::FaultTriggers fault(
          "CREATE TEMP TRIGGER no_total BEFORE INSERT ON main.quote_history "
          "WHEN NEW.item_id = 2 BEGIN SELECT RAISE(ABORT, 'no total'); END");
      auto failing = db();
      ASSERT_FALSE(upsert_total_investment_snapshot(failing, one_per_day));
    }
    EXPECT_EQ(totals().size(), 3u);
    auto conn = db();

    ASSERT_TRUE(upsert_total_investment_snapshot(conn, one_per_day));
    EXPECT_EQ(totals(), (Rows{{epoch("2024-01-04T10:00:00Z"), 7}, {epoch("2024-01-05T10:00:00Z"), 30}}));
  }
}

// A change dated before the total's newest day rebuilds the total's history from that local day on:
// each day is the cash balance plus units * price at the day's end, so that the newest change is a
// change of value and not a jump against snapshots taken before the backdated entry.
TEST_F(DerivedHistory, BackdatedChangeRebuildsTheTotalFromItsLocalDayOn) {
  ScopedTz tz("Europe/Berlin");  // summer time ends on 25 Oct 2026
  const std::string a = add_item("A");
  using Rows = std::vector<std::pair<std::string, double>>;
  auto totals = [&] {
    Rows out;
    for (const auto& q : quotes(2)) out.emplace_back(epoch_seconds_to_quote_timestamp(q.timestamp), q.price);
    return out;
  };
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day);
    sql("DELETE FROM tx");
    sql("DELETE FROM quote_history");
    set_settings(true, one_per_day);
    add_quote(a, "2026-10-20T18:00:00Z", 10);
    add_quote(a, "2026-10-23T18:00:00Z", 11);
    add_quote(a, "2026-10-24T22:30:00Z", 11.5);  // 25 Oct 00:30 there
    add_quote(a, "2026-10-25T22:30:00Z", 11.8);  // 25 Oct 23:30 there: the same local day
    add_quote(a, "2026-10-27T18:00:00Z", 12);
    pin_clock("2026-10-28T12:00:00Z");
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2026-10-19T08:00:00Z", {}, {}, 1000)));
    ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2026-10-20T09:00:00Z", 10, 10, {}, 0)));
    // Cash 900 from the buy on; 10 units at each day's last price.
    const Rows before{{"2026-10-19T08:00:00.000Z", 1000},
                      {"2026-10-20T18:00:00.000Z", 1000},
                      {"2026-10-23T18:00:00.000Z", 1010},
                      {"2026-10-25T22:30:00.000Z", 1018},
                      {"2026-10-27T18:00:00.000Z", 1020}};
    EXPECT_EQ(totals(), before);

    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2026-10-22T08:00:00Z", {}, {}, 500)));
    EXPECT_EQ(totals(), (Rows{{"2026-10-19T08:00:00.000Z", 1000},
                              {"2026-10-20T18:00:00.000Z", 1000},
                              {"2026-10-22T08:00:00.000Z", 1500},
                              {"2026-10-23T18:00:00.000Z", 1510},
                              {"2026-10-25T22:30:00.000Z", 1518},
                              {"2026-10-27T18:00:00.000Z", 1520}}));

    // Deleting it again rebuilds from its day as well; that day keeps no row of its own.
    const auto deposit = tx_rows("type = 'credit' AND amount = 500");
    ASSERT_EQ(deposit.size(), 1u);
    ASSERT_TRUE(delete_transaction(app, std::to_string(deposit[0].id)));
    EXPECT_EQ(totals(), before);
  }
}

// A total rebuilt from a changed day on equals one rebuilt whole, to the last bit, after every kind of
// backdated edit, and the daily totals from any day are the tail of the whole history. The zone
// changes its clocks at midnight (back from 24:00 to 23:00 in April, ahead from 00:00 to 01:00 in
// September), so days of 25 and 23 hours and a skipped midnight are among them.
TEST_F(DerivedHistory, TotalsRebuiltFromADayEqualTheWholeRebuild) {
  ScopedTz tz("America/Santiago");
  const std::string a = add_item("A");
  const std::string b = add_item("B");
  for (const auto& [item, time, price] : std::vector<std::tuple<std::string, std::string, double>>{
           {a, "2026-04-03T20:00:00Z", 10.25},
           {a, "2026-04-05T02:30:00Z", 10.5},  // 4 Apr 23:30 before the change
           {a, "2026-04-05T03:30:00Z", 10.75},  // 4 Apr 23:30 again, after it
           {a, "2026-04-06T15:00:00Z", 11.1},
           {a, "2026-09-05T20:00:00Z", 12.3},
           {a, "2026-09-06T04:30:00Z", 12.7},  // 6 Sep 01:30, just after the skipped midnight
           {a, "2026-09-07T15:00:00Z", 13.05},
           {b, "2026-04-04T12:00:00Z", 99.99},
           {b, "2026-09-06T12:00:00Z", 101.01},
       }) {
    add_quote(item, time, price);
  }
  pin_clock("2026-09-10T12:00:00Z");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2026-04-01T12:00:00Z", {}, {}, 10000)));
  ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2026-04-02T12:00:00Z", 10, 10, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(b, "buy", "2026-04-04T13:00:00Z", 5, 99, {}, 0)));

  using Rows = std::vector<std::pair<std::int64_t, double>>;
  auto stored = [&] {
    Rows out;
    for (const auto& q : quotes(2)) out.emplace_back(q.timestamp, q.price);
    return out;
  };
  const std::int64_t earliest = epoch("2026-03-01T00:00:00Z");
  for (const auto& edit : {
           make_tx("1", "credit", "2026-04-05T03:10:00Z", {}, {}, 500),  // in the repeated hour
           make_tx(a, "sell", "2026-09-06T04:10:00Z", 4, 12, {}, 0),     // right after the skip
           make_tx(b, "buy", "2026-04-03T00:00:00Z", 2, 98, {}, 0),       // before every quote of B
           make_tx("1", "debit", "2026-09-06T03:30:00Z", {}, {}, 250),   // 5 Sep 23:30, before the skip
       }) {
    SCOPED_TRACE(edit.type.text() + " " + edit.date);
    ASSERT_TRUE(save_transaction(app, edit));
    const Rows incremental = stored();
    ASSERT_FALSE(incremental.empty());
    {
      auto c = db();
      auto whole = rebuild_total_history_from(c, earliest, true);
      ASSERT_TRUE(whole) << whole.error();
    }
    EXPECT_EQ(stored(), incremental);

    auto c = db();
    auto all = compute_daily_totals_from(c, earliest);
    ASSERT_TRUE(all) << all.error();
    for (const char* from : {"2026-04-04T12:00:00Z", "2026-04-05T03:10:00Z", "2026-04-06T00:00:00Z", "2026-09-06T03:30:00Z",
                             "2026-09-06T04:10:00Z", "2026-09-08T00:00:00Z"}) {
      auto tail = compute_daily_totals_from(c, epoch(from));
      ASSERT_TRUE(tail) << tail.error();
      Rows want, got;
      for (const auto& r : all->rows) {
        if (r.epoch >= tail->day_start) want.emplace_back(r.epoch, r.value);
      }
      for (const auto& r : tail->rows) got.emplace_back(r.epoch, r.value);
      EXPECT_EQ(got, want) << from;
    }
  }
  // By hand, the end of 4 Apr (local), dated by its newest quote (A's, after the change): cash
  // 10000 - 100 - 495 - 196 + 500 (the credit of the repeated hour falls on that day), A 10 x 10.75,
  // B 7 x 99.99.
  const Rows totals = stored();
  const auto day = std::find_if(totals.begin(), totals.end(),
                                [&](const auto& r) { return r.first == epoch("2026-04-05T03:30:00Z"); });
  ASSERT_NE(day, totals.end());
  EXPECT_NEAR(day->second, 9709 + 107.5 + 699.93, 0.005);
}

// After every kind of change that reaches back (a backdated save, an edit moving a row earlier, a
// delete, a paste of several rows), the stored daily totals equal those of a rebuild of the whole
// history, to the bit. Auckland, across the night the clocks go forward (27 Sep 2026), three items.
TEST_F(DerivedHistory, TotalsAfterEveryBackdatedChangeEqualAWholeRebuild) {
  ScopedTz tz("Pacific/Auckland");
  const std::string a = add_item("A");
  const std::string b = add_item("B");
  const std::string c = add_item("C");
  for (const auto& [item, time, price] : std::vector<std::tuple<std::string, std::string, double>>{
           {a, "2026-09-20T23:00:00Z", 10.1},
           {a, "2026-09-26T13:30:00Z", 10.35},  // 27 Sep 01:30 NZST, before the change
           {a, "2026-09-26T14:30:00Z", 10.45},  // 27 Sep 03:30 NZDT, after it
           {a, "2026-10-01T01:00:00Z", 11.05},
           {b, "2026-09-22T01:00:00Z", 55.55},
           {b, "2026-09-27T01:00:00Z", 56.3},
           {c, "2026-09-25T01:00:00Z", 0.3},
       }) {
    add_quote(item, time, price);
  }
  pin_clock("2026-10-05T00:00:00Z");
  ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", "2026-09-19T01:00:00Z", {}, {}, 5000.1),
                                           make_tx(a, "buy", "2026-09-21T01:00:00Z", 30, 10.2, {}, 1.1),
                                           make_tx(b, "buy", "2026-09-23T01:00:00Z", 7, 55.1, {}, 0),
                                           make_tx(c, "buy", "2026-09-26T13:45:00Z", 1000, 0.29, {}, 0)}));
  using Rows = std::vector<std::pair<std::int64_t, double>>;
  auto stored = [&] {
    Rows out;
    for (const auto& q : quotes(2)) out.emplace_back(q.timestamp, q.price);
    return out;
  };
  auto id_of = [&](const std::string& where) { return std::to_string(tx_rows(where).at(0).id); };
  using Change = std::function<Status()>;
  const std::pair<const char*, Change> changes[] = {
      {"backdated save", [&] { return save_transaction(app, make_tx(b, "buy", "2026-09-20T01:00:00Z", 3, 54.9, {}, 0)); }},
      {"edit moved earlier",
       [&] {
         return save_transaction(app, make_tx(a, "buy", "2026-09-19T20:00:00Z", 30, 10.2, {}, 1.1, id_of("item_id = " + a)));
       }},
      {"sell on the change's night",
       [&] { return save_transaction(app, make_tx(a, "sell", "2026-09-26T14:10:00Z", 12, 10.4, {}, 0.5)); }},
      {"delete",
       [&] {
         return delete_transaction(
             app, id_of("item_id = " + b + " AND date = (SELECT MIN(date) FROM tx WHERE item_id = " + b + ")"));
       }},
      {"paste",
       [&] {
         return save_bulk_transactions(app, {make_tx("1", "debit", "2026-09-20T02:00:00Z", {}, {}, 123.45),
                                             make_tx(c, "sell", "2026-09-26T14:05:00Z", 400, 0.31, {}, 0),
                                             make_tx(b, "buy", "2026-09-24T01:00:00Z", 1, 55.7, {}, 0.2)});
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(change());
    const Rows incremental = stored();
    ASSERT_FALSE(incremental.empty());
    auto conn = db();
    auto whole = compute_daily_totals_from(conn, epoch("2026-09-01T00:00:00Z"));
    ASSERT_TRUE(whole) << whole.error();
    Rows want;
    for (const auto& r : whole->rows) want.emplace_back(r.epoch, r.value);
    EXPECT_EQ(incremental, want);
  }
}

// A save or delete changes the stored totals by the difference its items make; that must give, to the
// cent and in every row, what summing every item again gives: after each change a whole rebuild of
// the history changes no row, and after an appended change neither does a whole snapshot. Prices
// begin before the first transaction, one item is never traded, and one change falls on a day
// without a quote.
TEST_F(DerivedHistory, TotalsChangedByTheDifferenceEqualTheWholeSum) {
  ScopedTz tz("Europe/Berlin");
  const std::string a = add_item("A");
  const std::string b = add_item("B");
  const std::string idle = add_item("Idle");
  for (int day = 1; day <= 20; ++day) {
    const std::string date = fmt::format("2026-03-{:02}T16:00:00Z", day);
    add_quote(a, date, 10.07 + day * 0.13);
    if (day % 3 != 0) add_quote(b, date, 0.3 + day * 0.011);
    if (day % 5 == 0) add_quote(idle, date, 99.99);
  }
  pin_clock("2026-03-20T18:00:00Z");
  ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", "2026-03-05T09:00:00Z", {}, {}, 1000.1),
                                           make_tx(a, "buy", "2026-03-06T09:00:00Z", 3.3, 10.5, {}, 0.7),
                                           make_tx(b, "buy", "2026-03-08T09:00:00Z", 0.1, 0.35, {}, 0),
                                           make_tx(b, "buy", "2026-03-09T09:00:00Z", 0.2, 0.36, {}, 0)}));
  auto stored = [&] { return quotes(2); };
  auto id_of = [&](const std::string& where) { return std::to_string(tx_rows(where).at(0).id); };
  struct Change {
    const char* name;
    bool appended;
    // Summed whole: a change dated before the days the earlier saves left known right; every other
    // change follows a save of this program and goes by the difference.
    bool whole;
    std::function<Status()> run;
  };
  const Change changes[] = {
      {"appended cash credit", true, false,
       [&] { return save_transaction(app, make_tx("1", "credit", "2026-03-20T17:00:00Z", {}, {}, 0.1)); }},
      {"appended buy", true, false,
       [&] { return save_transaction(app, make_tx(a, "buy", "2026-03-20T17:30:00Z", 0.3, 12.7, {}, 0)); }},
      {"dated before all others", false, true,
       [&] { return save_transaction(app, make_tx("1", "credit", "2026-03-01T08:00:00Z", {}, {}, 0.2)); }},
      {"backdated buy of a new holding", false, false,
       [&] { return save_transaction(app, make_tx(idle, "buy", "2026-03-02T08:00:00Z", 1, 99, {}, 0)); }},
      {"on a day without a quote", false, false,
       [&] { return save_transaction(app, make_tx("1", "debit", "2026-03-03T02:00:00Z", {}, {}, 7.77)); }},
      {"a sell", false, false,
       [&] { return save_transaction(app, make_tx(b, "sell", "2026-03-10T09:00:00Z", 0.15, 0.4, {}, 0)); }},
      {"an edit moved earlier", false, false,
       [&] {
         return save_transaction(app, make_tx(a, "buy", "2026-03-04T09:00:00Z", 3.3, 10.5, {}, 0.7,
                                              id_of("item_id = " + a + " AND quantity = 3.3")));
       }},
      {"a delete", false, false, [&] { return delete_transaction(app, id_of("item_id = " + b + " AND quantity = 0.1")); }},
  };
  zentrova::testing::TraceTarget tx_trace("app_lib::tx_ops");
  LogCapture logs;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    const std::size_t differences = logs.matching("the Total changes by the difference").size();
    ASSERT_TRUE(change.run());
    const auto changed = stored();
    ASSERT_FALSE(changed.empty());
    for (const auto& row : changed) EXPECT_TRUE(TotalValue::stored_cents(row.price)) << row.price;
    EXPECT_EQ(logs.matching("the Total changes by the difference").size(), differences + (change.whole ? 0 : 1));
    auto c = db();
    auto whole = rebuild_total_history_from(c, epoch("2026-02-01T00:00:00Z"), true);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(stored(), changed);
    if (change.appended) {
      ASSERT_TRUE(upsert_total_investment_snapshot(c, true));
      EXPECT_EQ(stored(), changed);
    }
  }
}

// A holding on a day with no quote on or before it is worth the price of its latest trade up to that
// day, so that a first buy moves the money from the cash into the item instead of making it vanish.
TEST_F(DerivedHistory, HoldingWithoutAQuoteYetIsWorthItsLatestTradePrice) {
  ScopedTz tz("Australia/Sydney");
  const std::string a = add_item("A");
  using Rows = std::vector<std::pair<std::string, double>>;
  auto totals = [&] {
    Rows out;
    for (const auto& q : quotes(2)) out.emplace_back(epoch_seconds_to_quote_timestamp(q.timestamp), q.price);
    return out;
  };
  pin_clock("2026-11-20T03:00:00Z");
  add_quote(a, "2026-11-20T02:00:00Z", 58.15);  // the item's only quote, today
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2026-11-01T23:00:00Z", {}, {}, 1000)));
  // Cash 1000 - 5 x 50 - 1 = 749; the 5 units are worth 5 x 50 = 250 until the quote: 999.00;
  // today 749 + 5 x 58.15 = 1039.75.
  ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2026-11-04T23:00:00Z", 5, 50, {}, 1)));
  EXPECT_EQ(
      totals(),
      (Rows{{"2026-11-01T23:00:00.000Z", 1000}, {"2026-11-04T23:00:00.000Z", 999}, {"2026-11-20T02:00:00.000Z", 1039.75}}));

  // A later sell prices the rest: cash 749 + 2 x 60 = 869, 3 x 60 = 180 on 8 Nov (1049.00);
  // today 869 + 3 x 58.15 = 1043.45.
  ASSERT_TRUE(save_transaction(app, make_tx(a, "sell", "2026-11-07T23:00:00Z", 2, 60, {}, 0)));
  const Rows after{{"2026-11-01T23:00:00.000Z", 1000},
                   {"2026-11-04T23:00:00.000Z", 999},
                   {"2026-11-07T23:00:00.000Z", 1049},
                   {"2026-11-20T02:00:00.000Z", 869 + 3 * 58.15}};
  EXPECT_EQ(totals(), after);
  EXPECT_NEAR(totals().back().second, 1043.45, 1e-9);
}

// A held quantity that cannot be computed fails the snapshot instead of storing a total without the item.
TEST_F(DerivedHistory, UnreadableHoldingsFailTheTotalInsteadOfDroppingTheItem) {
  const std::string a = add_item("A");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(a, "buy", "2024-01-01", 3, 1, {}, 0)));
  add_quote(a, "2024-01-05T10:00:00Z", 10);
  add_quote("1", "2024-01-05T11:00:00Z", 100);
  auto conn = db();
  exec(conn, "DELETE FROM quote_history WHERE item_id = 2");
  exec(conn, "ALTER TABLE tx RENAME TO tx_elsewhere");
  LogCapture logs;
  auto r = upsert_total_investment_snapshot(conn, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("failed to compute held quantity of item_id=" + a + ": ", 0), 0u) << r.error();
  EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "compute_qty_from_conn_by_row_id: failed to compute held quantity").size(),
            1u);
  EXPECT_FALSE(compute_qty_from_conn_by_row_id(conn, std::stoll(a)));
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM quote_history WHERE item_id = 2"), 0);
}

}  // namespace
}  // namespace zentrova::portfolio
