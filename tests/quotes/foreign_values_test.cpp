// Rows another program wrote into the portfolio with a time outside the years 0001-9999 or a number
// that is not finite: every reader leaves them out, names the item and the count in the log, and
// nothing loops over them or refuses the file for them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"
#include "portfolio/tx_ops.h"
#include "portfolio/holdings.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "settings/settings_store.h"

namespace zentrova::quotes {
namespace {

using zentrova::testing::epoch;
using zentrova::testing::make_tx;

// One foreign write: the rows it plants, as sqlite3 runs them with ITEM replaced by the item's id.
struct ForeignRows {
  const char* name;
  std::string statements;
  // The planted quote of 3 at 6 Mar 2024 counts, without its optional value that is not finite.
  bool price_counts = false;
};

void PrintTo(const ForeignRows& c, std::ostream* out) { *out << c.name; }

std::string replaced(std::string text, const std::string& item) {
  for (auto at = text.find("ITEM"); at != std::string::npos; at = text.find("ITEM", at)) text.replace(at, 4, item);
  return text;
}

// A held item (10 units bought at 1 on 2 Jan 2024, one quote of 2 on 5 Mar 2024) and a cash credit of
// 1000; another program then plants the case's rows beside them through a sqlite3 process.
class ForeignValues : public testing::HistoryTest, public ::testing::WithParamInterface<ForeignRows> {
 protected:
  ForeignValues() {
    pin_clock("2024-06-01T12:00:00Z");
    item = add_item("Acme Corp");
    sql("INSERT INTO tx (item_id, type, date, quantity, price) VALUES (" + item + ", 'buy', " +
        std::to_string(epoch("2024-01-02T12:00:00Z")) + ", 10, 1)");
    sql("INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', " +
        std::to_string(epoch("2024-01-01T12:00:00Z")) + ", 1000)");
    insert_quote(std::stoll(item), "2024-03-05T10:00:00Z", 2);
  }

  void plant(const std::string& statements) {
    auto path = app.active_portfolio_path();
    ASSERT_TRUE(path);
    const std::string script = replaced(statements, item);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sqlite3", "sqlite3", "-bail", path->c_str(), script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed: " << script;
  }

  std::string item;
};

// Every reader answers from the good rows only.
TEST_P(ForeignValues, EveryReaderSkipsTheRowsAndNamesTheItem) {
  plant(GetParam().statements);
  const bool counts = GetParam().price_counts;
  const std::string good_time = counts ? "2024-03-06T10:00:00.000Z" : "2024-03-05T10:00:00.000Z";
  const double good_price = counts ? 3 : 2;
  const std::size_t quote_rows = counts ? 2 : 1;

  // A backdated save rebuilds the cash history and the Total's days from 1 Mar on.
  ASSERT_TRUE(
      portfolio::save_transaction(app, make_tx("1", "credit", "2024-03-01T12:00:00Z", std::nullopt, std::nullopt, 100.0)));
  const auto total = quotes(2);
  ASSERT_FALSE(total.empty());
  EXPECT_EQ(total.back().price, 1000 + 100 + 10 * good_price) << "cash 1100, 10 units";
  EXPECT_EQ(epoch_seconds_to_quote_timestamp(total.back().timestamp), good_time);
  {
    // As the open values the file: by each item's own seek, and from one pass over the newest rows.
    auto c = db();
    ASSERT_TRUE(portfolio::upsert_total_investment_snapshot(c, true));
    portfolio::NewestQuotePrices newest;
    ASSERT_TRUE(newest_quotes_with_conn(c, &newest));
    ASSERT_TRUE(portfolio::upsert_total_investment_snapshot(c, true, nullptr, &newest));
  }
  EXPECT_EQ(quotes(2).back().price, 1100 + 10 * good_price);

  auto listed = list_all_quotes(app, item);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), quote_rows);
  EXPECT_EQ((*listed)[0].price, good_price);
  EXPECT_EQ((*listed)[0].timestamp, good_time);
  EXPECT_FALSE((*listed)[0].open || (*listed)[0].volume);

  auto chart = get_quote_history(app, item, "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->size(), quote_rows);
  EXPECT_EQ(chart->back().price, good_price);

  auto grouped = list_all_quotes_grouped(app);
  ASSERT_TRUE(grouped);
  ASSERT_EQ(grouped->at(item).size(), quote_rows);

  for (const auto& latest : {get_latest_prices(app), get_latest_prices_for_items(app, {item})}) {
    ASSERT_TRUE(latest);
    auto it = std::find_if(latest->begin(), latest->end(), [&](const auto& p) { return p.item_id == item; });
    ASSERT_NE(it, latest->end());
    EXPECT_EQ(it->price, good_price);
    EXPECT_EQ(it->timestamp, good_time);
  }

  auto metrics = get_quote_metrics_grouped(app, "1y");
  ASSERT_TRUE(metrics);
  auto row = std::find_if(metrics->begin(), metrics->end(), [&](const auto& m) { return m.item_id == item; });
  ASSERT_NE(row, metrics->end());
  EXPECT_EQ(row->latest_price, good_price);
  EXPECT_EQ(row->latest_timestamp, good_time);

  auto trades = portfolio::list_transactions(app, item);
  ASSERT_TRUE(trades);
  EXPECT_EQ(trades->size(), 1u);
  auto cash = portfolio::list_transactions(app, "1");
  ASSERT_TRUE(cash);
  EXPECT_EQ(cash->size(), 2u);

  auto holdings = portfolio::list_item_holdings(app);
  ASSERT_TRUE(holdings);
  EXPECT_EQ(holdings->at(item).quantity, 10);
  {
    auto c = db();
    EXPECT_EQ(portfolio::compute_qty_from_conn_by_row_id(c, std::stoll(item)).value(), 10);
  }

  EXPECT_FALSE(logs.matching("1 rows of item ").empty()) << ::testing::PrintToString(logs.lines());
}

// Times in other units and at the limits of a 64-bit integer: a quote, a trade of the item and a
// cash credit at that time.
std::vector<ForeignRows> time_cases() {
  const std::vector<std::pair<const char*, const char*>> times = {
      {"milliseconds", "1765000000000"},      {"microseconds", "1765000000000000"},
      {"nanoseconds", "1765000000000000000"}, {"int64_max", "9223372036854775807"},
      {"int64_min", "-9223372036854775808"},  {"negative_before_year_1", "-62135596801"},
      {"after_year_9999", "253402300800"},
  };
  std::vector<ForeignRows> out;
  for (const auto& [name, t] : times) {
    const std::string time = t;
    out.push_back({name, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (ITEM, " + time +
                             ", 9999); INSERT INTO tx (item_id, type, date, quantity, price) VALUES (ITEM, 'buy', " + time +
                             ", 5, 1); INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', " + time +
                             ", 500);"});
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(Times, ForeignValues, ::testing::ValuesIn(time_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Numbers that are not finite (9e999 is SQLite's infinity; a NaN SQLite stores as NULL), each in a row
// newer than every good one.
std::vector<ForeignRows> number_cases() {
  const std::string when = std::to_string(epoch("2024-03-06T10:00:00Z"));
  const std::string quote = "INSERT INTO quote_history (item_id, timestamp, price, open, volume) VALUES (ITEM, " + when;
  const std::string buy = "INSERT INTO tx (item_id, type, date, quantity, price, taxes) VALUES (ITEM, 'buy', " + when;
  return {
      {"price_inf", quote + ", 9e999, NULL, NULL);"},
      {"price_minus_inf", quote + ", -9e999, NULL, NULL);"},
      {"open_inf", quote + ", 3, 9e999, NULL);", true},
      {"volume_minus_inf", quote + ", 3, NULL, -9e999);", true},
      {"quantity_inf", buy + ", 9e999, 1, NULL);"},
      {"quantity_minus_inf", buy + ", -9e999, 1, NULL);"},
      {"trade_price_inf", buy + ", 5, 9e999, NULL);"},
      {"taxes_minus_inf", buy + ", 5, 1, -9e999);"},
      {"cash_amount_inf", "INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', " + when + ", 9e999);"},
  };
}
// A quote another program stored between two saves of this program counts in the Total the second
// save stores, although that save touches only the cash: the Total is never carried over from a
// stored row that another program's rows have made stale.
TEST_F(ForeignValues, ASaveAfterAnotherProgramsQuoteCountsItInTheTotal) {
  ASSERT_TRUE(
      portfolio::save_transaction(app, make_tx("1", "credit", "2024-05-01T12:00:00Z", std::nullopt, std::nullopt, 100.0)));
  ASSERT_EQ(quotes(2).back().price, 1000 + 100 + 10 * 2);
  plant("INSERT INTO quote_history (item_id, timestamp, price) VALUES (ITEM, " +
        std::to_string(epoch("2024-05-20T10:00:00Z")) + ", 5);");
  ASSERT_TRUE(
      portfolio::save_transaction(app, make_tx("1", "credit", "2024-05-21T12:00:00Z", std::nullopt, std::nullopt, 10.0)));
  EXPECT_EQ(quotes(2).back().price, 1000 + 100 + 10 + 10 * 5) << "cash 1110, 10 units at the other program's 5";
}

// Within one session: once a save of this program has summed the Total, the next save changes it by
// the difference it makes; a sqlite3 process that writes a quote between two saves makes the next save
// sum the Total whole again, so that the quote counts, and every stored Total row from that save's day
// on is then what a whole rebuild gives.
TEST_F(ForeignValues, AnotherProgramsQuoteBetweenTwoSavesOfOneSessionCounts) {
  struct Case {
    const char* name;
    const char* quote_time;
    double price;
    const char* save_date;
    double newest_price;  // the item's newest price after the quote (the first case's stays newest)
  };
  const Case cases[] = {
      {"a newer quote, then an appended save", "2024-05-20T10:00:00Z", 5, "2024-05-21T12:00:00Z", 5},
      {"an older quote, then a save dated before it", "2024-03-10T10:00:00Z", 4, "2024-03-01T12:00:00Z", 5},
  };
  const bool one_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  zentrova::testing::TraceTarget tx_trace("app_lib::tx_ops");
  const std::string by_difference = "the Total changes by the difference";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        portfolio::save_transaction(app, make_tx("1", "credit", "2024-04-01T12:00:00Z", std::nullopt, std::nullopt, 100.0)));
    const std::size_t differences = logs.matching(by_difference).size();
    ASSERT_TRUE(
        portfolio::save_transaction(app, make_tx("1", "credit", "2024-04-02T12:00:00Z", std::nullopt, std::nullopt, 1.0)));
    ASSERT_EQ(logs.matching(by_difference).size(), differences + 1) << "the second save changes by the difference";
    const double cash = quotes(1).back().price;
    plant("INSERT INTO quote_history (item_id, timestamp, price) VALUES (ITEM, " + std::to_string(epoch(c.quote_time)) +
          ", " + std::to_string(c.price) + ");");
    ASSERT_TRUE(portfolio::save_transaction(app, make_tx("1", "credit", c.save_date, std::nullopt, std::nullopt, 10.0)));
    EXPECT_EQ(logs.matching(by_difference).size(), differences + 1) << "after another program's write: summed whole";
    const auto changed = quotes(2);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().price, cash + 10 + 10 * c.newest_price) << "10 units at the newest price";
    auto conn = db();
    // From the day of the last save on, which the save summed whole.
    ASSERT_TRUE(portfolio::rebuild_total_history_from(conn, epoch(c.save_date), one_per_day));
    EXPECT_EQ(quotes(2), changed);
  }
}

INSTANTIATE_TEST_SUITE_P(NonFinite, ForeignValues, ::testing::ValuesIn(number_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A time or price that is no number at all (a text, a blob), in a quote newer than every good one: the
// newest-quote readers step past it to the good row and say so in the log.
std::vector<ForeignRows> type_cases() {
  const std::string quote = "INSERT INTO quote_history (item_id, timestamp, price) VALUES (ITEM, " +
                            std::to_string(epoch("2024-03-06T10:00:00Z"));
  return {
      {"price_text", quote + ", 'abc');"},
      {"price_blob", quote + ", x'00');"},
      {"time_text", "INSERT INTO quote_history (item_id, timestamp, price) VALUES (ITEM, '2024-03-06', 9999);"},
  };
}
INSTANTIATE_TEST_SUITE_P(NotANumber, ForeignValues, ::testing::ValuesIn(type_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrova::quotes
