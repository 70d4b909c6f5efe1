/*
 * Checks the split formula evaluator and the operation that applies a formula to an item's stored
 * quotes and trades. Quotes are changed when their id is in the request and their time is in its
 * range; trades are chosen by the range alone. Prices follow the formula while quantities and
 * volumes move the opposite way, so the value of a trade stays the same. The tests store quotes
 * and trades, apply a payload, and read the rows back. A refused request must leave the rows as
 * they were.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/ops_fixture.h"
#include "support/temp_dir.h"
#include "portfolio/quote_store.h"
#include "portfolio/split_ops.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

TEST(SplitFormula, EvaluatesTheGrammarAndRefusesEverythingElse) {
  // An empty `value` marks a formula that must be refused; `error_prefix` is set for those cases
  // alone.
  struct Case {
    const char* formula;
    double q;
    std::optional<double> value;
    const char* error_prefix;
  };
  // The minus sign binds to `q` alone, so `-q+300` at 100 gives 200, and equal operators run left
  // to right, so `10/4*q` at 2 is 2.5 * 2 = 5. At 100, `q-100` gives 0, which is refused like a
  // negative result, and so is the division by zero. Exponents such as `1e3` are not part of the
  // grammar.
  const Case cases[] = {
      {"q/2", 100, 50, nullptr},
      {"1/q", 4, 0.25, nullptr},
      {"q*2", 1.5, 3, nullptr},
      {" ( q + 0.5 ) * 2 ", 1, 3, nullptr},
      {"-q+300", 100, 200, nullptr},
      {"q - -1", 1, 2, nullptr},
      {"10/4*q", 2, 5, nullptr},
      {"q-200", 100, std::nullopt, "split formula result must be a positive number"},
      {"q-100", 100, std::nullopt, "split formula result must be a positive number"},
      {"1/q", 0, std::nullopt, "split formula result must be a positive number"},
      {"q/x", 10, std::nullopt, "invalid formula: "},
      {"sin(q)", 1, std::nullopt, "invalid formula: "},
      {"q^2", 2, std::nullopt, "invalid formula: "},
      {"_pi*q", 2, std::nullopt, "invalid formula: "},
      {"q,1", 2, std::nullopt, "invalid formula: "},
      {"1e3*q", 2, std::nullopt, "invalid formula: "},
      {"q/(2", 2, std::nullopt, "invalid formula: "},
      {"", 2, std::nullopt, "invalid formula: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto r = eval_split_formula(c.formula, c.q);
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_DOUBLE_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      // `rfind` from position 0 tests for a prefix, which leaves the parser's own wording after it
      // open.
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    }
  }
}

class SplitOps : public OpsTest {
 protected:
  // A quote with explicit fields, answered with its row id text.
  std::string add_quote(const std::string& item, const std::string& time, double price, std::optional<double> open = {},
                        std::optional<double> low = {}, std::optional<double> high = {}, std::optional<double> volume = {}) {
    auto c = db();
    auto stmt = c.prepare(
        "INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // An EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(stmt && stmt->bind_all(std::stoll(item), epoch(time), price, open, low, high, volume) && stmt->run());
    return std::to_string(c.last_insert_rowid());
  }
  // The optional fields keep a missing value apart from a stored 0, which the rescaling treats
  // differently from a price of 0.
  struct Quote {
    double price;
    std::optional<double> open, low, high, volume;
  };
  Quote quote(const std::string& row_id) {
    auto c = db();
    auto stmt = c.prepare("SELECT price, open, min, max, volume FROM quote_history WHERE row_id = " + row_id);
    // A row must exist for this id, since the columns are read straight after the step.
    EXPECT_TRUE(stmt && *stmt->step());
    return {stmt->column_double(0), *stmt->read_optional_real(1), *stmt->read_optional_real(2), *stmt->read_optional_real(3),
            *stmt->read_optional_real(4)};
  }
  // The two dates stay on January whatever instants a caller passes; `start_at` and `end_at` are
  // what the tests vary to move the range.
  records::SplitApplyPayload payload(const std::string& item, const std::string& formula, std::vector<std::string> ids,
                                     std::string start = "2024-01-01T00:00:00.000Z",
                                     std::string end = "2024-01-31T23:59:59.000Z") {
    records::SplitApplyPayload p;
    p.item_id = item;
    p.formula = formula;
    p.start_date = "2024-01-01";
    p.end_date = "2024-01-31";
    p.start_at = std::move(start);
    p.end_at = std::move(end);
    p.affected_quote_ids = std::move(ids);
    return p;
  }
};

TEST_F(SplitOps, RescalesQuotesTradesAndMirrors) {
  const std::string apple = add_item("Apple");
  // The low of 0 is deliberate: `q/2` at 0 gives 0, which would be refused as a price, yet here it
  // has to stay 0 without failing the split.
  const std::string q1 = add_quote(apple, "2024-01-10T10:00:00Z", 100, 98, 0, 102, 1000);
  const std::string q2 = add_quote(apple, "2024-01-11T10:00:00Z", 4, {}, {}, {}, 10);
  // Lies inside the range, but its id is left out of the request below.
  const std::string outside_ids = add_quote(apple, "2024-01-12T10:00:00Z", 80);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-05", 10, 100, {}, 5)));   // 1, mirror 2
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-01-06", 10, 100, {}, 5)));  // 3, mirror 4
  store_unchecked(make_tx(apple, "sell", "2024-01-07", 10, 100, {}, 1200), true);  // 5, mirror 6 (an older oversell)
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-08", 10, {}, {}, 0)));  // 7: no price
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-02-08", 10, 100, {}, 0)));  // 9: after the range

  // The id 9999 belongs to no quote; it is passed over without an error.
  auto r = apply_split_formula(app, payload(apple, "q/2", {q1, q2, "9999"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->updated_quotes, 2u);
  // Rows 1, 3 and 5. Their mirrors are rewritten too but not counted, row 7 has no price to
  // rescale, and row 9 lies after the range.
  EXPECT_EQ(r->updated_transactions, 3u);
  EXPECT_EQ(records::to_compact(*r), "{\"updatedQuotes\":2,\"updatedTransactions\":3}");

  auto a = quote(q1);
  EXPECT_EQ(a.price, 50);
  EXPECT_EQ(a.open, 49);
  EXPECT_EQ(a.low, 0);
  EXPECT_EQ(a.high, 51);
  // Volume is multiplied by old price over new price: 1000 * 100 / 50 = 2000.
  EXPECT_EQ(a.volume, 2000);
  EXPECT_EQ(quote(q2).price, 2);
  EXPECT_EQ(quote(q2).volume, 20);
  EXPECT_EQ(quote(outside_ids).price, 80) << "a quote not confirmed by the user keeps its values";

  auto rows = tx_rows();
  auto by_id = [&](std::int64_t id) {
    for (const auto& row : rows)
      if (row.id == id) return row;
    ADD_FAILURE() << "no row " << id;
    return TxRow{};
  };
  EXPECT_EQ(by_id(1).quantity, 20);
  EXPECT_EQ(by_id(1).price, 50);
  EXPECT_EQ(by_id(2).type, "debit");
  // Quantity becomes 10 * 100 / 50 = 20, and the fee is not rescaled: 20 * 50 + 5 = 1005 for the
  // buy, 20 * 50 - 5 = 995 for the sell.
  EXPECT_EQ(by_id(2).amount, 1005);
  EXPECT_EQ(by_id(4).type, "credit");
  EXPECT_EQ(by_id(4).amount, 995);
  EXPECT_EQ(by_id(6).type, "debit");
  // The fee of 1200 exceeds the proceeds of 20 * 50 = 1000, so this sell costs cash and its mirror
  // is a debit of 200.
  EXPECT_EQ(by_id(6).amount, 200);
  EXPECT_EQ(by_id(7).quantity, 10);
  EXPECT_EQ(by_id(9).price, 100);
}

TEST_F(SplitOps, TheTotalsAfterTheRangeCountTheNewUnits) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1000.0)));
  const std::string q1 = add_quote(apple, "2024-01-02T16:00:00Z", 20);
  const std::string q2 = add_quote(apple, "2024-01-03T16:00:00Z", 22);
  // This quote and the next are already in new units, which is why the totals dip to 800 + 10 * 11
  // = 910 until the split is applied.
  add_quote(apple, "2024-02-08T16:00:00Z", 11);  // after the split
  add_quote(apple, "2024-02-10T16:00:00Z", 12);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-02", 10, 20, {}, 0)));
  // Cash 800 from the 2nd; 10 units before the split.
  ASSERT_EQ(prices(2), (std::vector<double>{1000, 1000, 1020, 910, 920}));

  // January keeps its totals, as 800 + 20 * 10 = 1000 equals 800 + 10 * 20. February is recomputed
  // with 20 units: 800 + 20 * 11 = 1020 and 800 + 20 * 12 = 1040.
  auto r = apply_split_formula(app, payload(apple, "q/2", {q1, q2}));
  ASSERT_TRUE(r) << r.error();
  // 20 units at half the price in January; 20 units at the prices quoted after the split.
  EXPECT_EQ(prices(2), (std::vector<double>{1000, 1000, 1020, 1020, 1040}));
}

TEST_F(SplitOps, InverseFormulaScalesVolumeByTheSquare) {
  const std::string fx = add_item("EURUSD", "currency");
  const std::string q = add_quote(fx, "2024-01-10T10:00:00Z", 4, {}, {}, {}, 3);
  ASSERT_TRUE(apply_split_formula(app, payload(fx, "1/q", {q})));
  EXPECT_EQ(quote(q).price, 0.25);
  // The price goes from 4 to 0.25, a ratio of 16, so the volume is 3 * 16 = 48.
  EXPECT_EQ(quote(q).volume, 48);
}

TEST_F(SplitOps, RangeBoundsAreInclusiveInstants) {
  const std::string apple = add_item("Apple");
  // The range below starts at midnight +02:00, which is this very instant, and ends at 21:59:59Z,
  // the instant of the next quote.
  const std::string at_start = add_quote(apple, "2024-01-04T22:00:00Z", 10);
  const std::string at_end = add_quote(apple, "2024-01-05T21:59:59Z", 10);
  // One second too early. Its id is sent all the same, so a listed quote outside the range must be
  // skipped.
  const std::string before = add_quote(apple, "2024-01-04T21:59:59Z", 10);
  set_settings(false, true);
  // 23:00 UTC on the 4th is inside a range given with a +02:00 offset that starts at 22:00 UTC.
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-04T23:00:00Z", 10, 100, {}, 0)));
  auto r = apply_split_formula(
      app, payload(apple, "q*2", {at_start, at_end, before}, "2024-01-05T00:00:00+02:00", "2024-01-05T23:59:59+02:00"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->updated_quotes, 2u);
  EXPECT_EQ(r->updated_transactions, 1u);
  EXPECT_EQ(quote(at_start).price, 20);
  EXPECT_EQ(quote(at_end).price, 20);
  EXPECT_EQ(quote(before).price, 10);
  EXPECT_EQ(tx_rows()[0].price, 200);
}

// Every value is computed before anything is written: a failure leaves the history untouched, so a
// retry applies the split exactly once.
TEST_F(SplitOps, FailedSplitChangesNothing) {
  const std::string apple = add_item("Apple");
  const std::string good = add_quote(apple, "2024-01-10T10:00:00Z", 300);
  // 150 - 200 is negative, while the quote before it gives a valid 100. A split that wrote as it
  // went would already have changed the first.
  const std::string bad = add_quote(apple, "2024-01-11T10:00:00Z", 150);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-05", 10, 300, {}, 0)));
  auto r = apply_split_formula(app, payload(apple, "q-200", {good, bad}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "split formula result must be a positive number");
  EXPECT_EQ(quote(good).price, 300);
  EXPECT_EQ(tx_rows()[0].price, 300);
  EXPECT_EQ(tx_rows()[1].amount, 3000);

  // Raises the price to 250, so the formula now gives 50 and the same request can go through.
  sql("UPDATE quote_history SET price = 250 WHERE row_id = " + bad);
  r = apply_split_formula(app, payload(apple, "q-200", {good, bad}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(quote(good).price, 100);
  EXPECT_EQ(quote(bad).price, 50);
  EXPECT_EQ(tx_rows()[0].price, 100);
  EXPECT_EQ(tx_rows()[1].amount, 3000);  // 30 at 100
}

// A split rescales the trades in its range; the sells after it must still be covered.
TEST_F(SplitOps, ASplitThatLeavesALaterSellShortIsRefused) {
  // The error text shows a local time of day, so the zone is fixed.
  ScopedEnv tz("TZ", "UTC");
  const std::string apple = add_item("Apple");
  const std::string q = add_quote(apple, "2024-01-10T10:00:00Z", 100);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-05", 10, 100, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-02-10", 8, 120, {}, 0)));
  // Doubling the price halves the January buy from 10 units to 5, fewer than the 8 sold in
  // February.
  auto r = apply_split_formula(app, payload(apple, "q*2", {q}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot sell 8 Apple on 2024-02-10 12:00: only 5 held at that date");
  // The quote alone could have been rescaled; it is kept because the whole split is refused.
  EXPECT_EQ(quote(q).price, 100);
  EXPECT_EQ(tx_rows()[0].quantity, 10);
}

TEST_F(SplitOps, OnlyAMutualMirrorIsRewritten) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-02", {}, {}, 777.0)));  // 1
  set_settings(false, true);
  auto buy = make_tx(apple, "buy", "2024-01-05", 10, 100, {}, 0, "2");
  buy.mirror_tx_id = "1";  // a link the cash credit does not return
  ASSERT_TRUE(save_transaction(app, buy));
  // No quote ids are sent, yet the trade in the range is still rescaled.
  ASSERT_TRUE(apply_split_formula(app, payload(apple, "q/2", {})));
  auto credit = tx_rows("id = 1");
  EXPECT_EQ(credit[0].type, "credit");
  // Had the one-way link been followed, this credit would have been rewritten from the buy's 20 *
  // 50 = 1000.
  EXPECT_EQ(credit[0].amount, 777);
  EXPECT_EQ(tx_rows("id = 2")[0].price, 50);
}

// Apart from the bad field each payload is valid, so the prefix shows which check refused it. The
// last case has neither quotes nor trades to work on, so the formula must be checked even when
// there is nothing to rescale.
TEST_F(SplitOps, RequestErrors) {
  struct Case {
    records::SplitApplyPayload p;
    std::string prefix;
  };
  const std::string apple = add_item("Apple");
  const Case cases[] = {
      {payload("abc", "q/2", {}), "invalid split item_id: abc"},
      {payload(apple, "q/2", {}, "2024-13-01"), "invalid split start_at '2024-13-01': "},
      {payload(apple, "q/2", {}, "2024-01-01T00:00:00Z", "later"), "invalid split end_at 'later': "},
      {payload(apple, "q/x", {}), "invalid formula: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto r = apply_split_formula(app, c.p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace zentrova::portfolio
