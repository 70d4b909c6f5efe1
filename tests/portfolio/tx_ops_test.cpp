#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/ops_fixture.h"
#include "db/registry.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_ops.h"
#include "portfolio/holdings.h"
#include "support/temp_dir.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

using records::Transaction;

class TxOps : public OpsTest {
 protected:
  // Stores a vector case's transactions on `item` in list order (so ids follow it), without cash
  // mirrors and without the save's checks: some cases hold what a file of an older build may hold
  // (oversells, buys without units).
  void store_case(const std::string& item, const nlohmann::json& c) {
    auto optional_number = [](const nlohmann::json& tx, const char* key) -> std::optional<double> {
      if (!tx.contains(key) || tx.at(key).is_null()) return std::nullopt;
      return tx.at(key).get<double>();
    };
    for (const auto& tx : c.at("transactions")) {
      store_unchecked(make_tx(item, tx.at("type").get<std::string>(), tx.at("date").get<std::string>(),
                              optional_number(tx, "quantity"), optional_number(tx, "price"), optional_number(tx, "amount"),
                              optional_number(tx, "taxes")));
      // A mirror link is stored as it stands; the row it names need not exist for the figures.
      if (tx.contains("mirror_tx_id")) {
        sql("UPDATE tx SET mirror_tx_id = " + tx.at("mirror_tx_id").get<std::string>() +
            " WHERE id = (SELECT MAX(id) FROM tx)");
      }
    }
  }
};

TEST_F(TxOps, MirrorCarriesTheMoneyEachTradeMoved) {
  struct Case {
    const char* type;
    std::optional<double> quantity, price, amount, taxes;
    const char* mirror_type;
    double mirror_amount;
    const char* notes;
  };
  const Case cases[] = {
      {"buy", 10, 5, std::nullopt, 2, "debit", 52, "Buy Apple"},
      {"sell", 10, 5, std::nullopt, 60, "debit", 10, "Sell Apple"},
      {"sell", 10, 5, std::nullopt, 2, "credit", 48, "Sell Apple"},
      {"dividend", std::nullopt, std::nullopt, 30, 5, "credit", 25, "Dividends Apple"},
      {"dividend", std::nullopt, std::nullopt, 10, 20, "debit", 10, "Dividends Apple"},
      {"buy", 0, 5, std::nullopt, 0, "credit", 0, "Buy Apple"},
      {"buy", 3, 4, std::nullopt, std::nullopt, "debit", 12, "Buy Apple"},
  };
  const std::string apple = add_item("Apple");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " -> " + c.mirror_type);
    sql("DELETE FROM tx");
    store_unchecked(make_tx(apple, c.type, "2024-03-05", c.quantity, c.price, c.amount, c.taxes), true);
    auto rows = tx_rows();
    ASSERT_EQ(rows.size(), 2u);
    const TxRow& source = rows[0];
    const TxRow& mirror = rows[1];
    EXPECT_EQ(source.type, c.type);
    EXPECT_EQ(source.taxes, c.taxes.value_or(0.0));
    EXPECT_EQ(source.mirror, mirror.id);
    EXPECT_EQ(mirror.id, source.id + 1);
    EXPECT_EQ(mirror.item_id, 1);
    EXPECT_EQ(mirror.type, c.mirror_type);
    EXPECT_EQ(mirror.amount, c.mirror_amount);
    EXPECT_EQ(mirror.taxes, 0.0);
    EXPECT_FALSE(mirror.quantity);
    EXPECT_FALSE(mirror.price);
    EXPECT_EQ(mirror.notes, c.notes);
    EXPECT_EQ(mirror.mirror, source.id);
    EXPECT_EQ(mirror.date, source.date);
  }
}

TEST_F(TxOps, CashMovementsAreStoredWithNonNegativeAmounts) {
  struct Case {
    const char* item;  // "1" is the cash item
    const char* type;
    std::optional<double> amount;
    const char* stored_type;
    std::optional<double> stored_amount;
  };
  const std::string stock = add_item("Apple");
  const Case cases[] = {
      {"1", "credit", -20, "debit", 20},
      {"1", "debit", -7.5, "credit", 7.5},
      {"1", "debit", 0, "credit", 0},
      {"1", "credit", 15, "credit", 15},
      {"1", "debit", std::nullopt, "debit", std::nullopt},
      {stock.c_str(), "credit", -20, "credit", -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.type);
    sql("DELETE FROM tx");
    ASSERT_TRUE(save_transaction(app, make_tx(c.item, c.type, "2024-03-05", std::nullopt, std::nullopt, c.amount)));
    auto rows = tx_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, c.stored_type);
    EXPECT_EQ(rows[0].amount, c.stored_amount);
  }
}

TEST_F(TxOps, AnInvalidDateStoresNothing) {
  auto saved = save_transaction(app, make_tx("1", "credit", "2024-13-05", std::nullopt, std::nullopt, 5));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("invalid transaction date '2024-13-05': ", 0), 0u);
  EXPECT_TRUE(tx_rows().empty());
}

TEST_F(TxOps, IdRules) {
  // Rows 1..5 exist; 7 does not.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1.0)));
  struct Case {
    const char* given;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"", 6},    {"abc", 6}, {"0", 6}, {"000", 6}, {"-4", 6},  // not an id above 0: new
      {"17", 17},                                            // plain digits: used as given
      {"+3", 3},                                             // signed: used because row 3 exists
      {"+7", 6},                                             // signed, no row 7: new
      {" 4 ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    sql("DELETE FROM tx WHERE id > 5");
    sql("UPDATE tx SET amount = 1.0");
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-02-01", {}, {}, 9.0, {}, c.given)));
    auto rows = tx_rows("amount = 9.0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, c.stored);
  }
}

TEST_F(TxOps, CallerChosenIdNextToTheLargestDoesNotCollideWithItsMirror) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 100.0)));  // id 1
  // 2 is the largest id plus one: the mirror must not take it too.
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-02", 1, 10, {}, 0, "2")));
  auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].id, 2);
  EXPECT_EQ(rows[1].type, "buy");
  EXPECT_EQ(rows[1].mirror, 3);
  EXPECT_EQ(rows[2].type, "debit");
  EXPECT_EQ(rows[2].mirror, 2);
  // A caller id far above the largest: the mirror comes after it.
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-03", 1, 10, {}, 0, "50")));
  EXPECT_EQ(tx_rows("id = 50")[0].mirror, 51);
}

// Callers may number new transactions themselves, a whole list at once or list after list (an import,
// a generated fixture). Every buy must end with a cash debit of its own of Q x P + T, whatever ids the
// records carry: no record is saved over a mirror that belongs to another record.
TEST_F(TxOps, CallerNumberedListsKeepEveryBuysMirror) {
  struct Case {
    const char* name;
    std::vector<std::vector<const char*>> calls;  // the ids of each bulk save's buys, in list order
  };
  // Row 1 is a deposit; a buy saved with an empty id first takes 2, its mirror 3.
  const Case cases[] = {
      {"ascending", {{"200000", "200001", "200002"}}},
      {"descending", {{"200002", "200001", "200000"}}},
      {"mixed with empty ids", {{"", "4", "", "5", "6"}}},
      {"list after list", {{"100", "101"}, {"102", "103"}, {"104"}}},
      {"colliding with a stored mirror", {{""}, {"3", "4"}}},
      {"edit and a new record on its old mirror's id", {{"2"}, {"2", "3"}}},
      {"a new record on a mirror's id, then its source edited", {{"2"}, {"3", "2"}}},
  };
  const std::string apple = add_item("Apple");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1000.0)));
    std::map<std::int64_t, double> quantity_of_id;  // the last values saved under a given id
    std::vector<double> unnumbered;                 // the quantities of records saved without an id
    double n = 0;
    for (const auto& call : c.calls) {
      std::vector<Transaction> list;
      for (const char* id : call) {
        n += 1;  // record n: n units at 10 + n with taxes 1, on day n of February
        list.push_back(make_tx(apple, "buy", fmt::format("2024-02-{:02}", static_cast<int>(n)), n, 10 + n, {}, 1, id));
        if (*id) {
          quantity_of_id[std::stoll(id)] = n;
        } else {
          unnumbered.push_back(n);
        }
      }
      ASSERT_TRUE(save_bulk_transactions(app, list));
    }
    std::vector<double> expected = unnumbered;
    for (const auto& [id, q] : quantity_of_id) expected.push_back(q);
    std::sort(expected.begin(), expected.end());

    const auto rows = tx_rows();
    std::map<std::int64_t, TxRow> by_id;
    for (const auto& r : rows) by_id[r.id] = r;
    std::vector<double> bought;
    double spent = 0;
    for (const auto& buy : rows) {
      if (buy.type != "buy") continue;
      SCOPED_TRACE("buy " + std::to_string(buy.id));
      bought.push_back(*buy.quantity);
      if (auto given = quantity_of_id.find(buy.id); given != quantity_of_id.end()) {
        EXPECT_EQ(*buy.quantity, given->second);
      }
      ASSERT_TRUE(buy.mirror);
      ASSERT_TRUE(by_id.contains(*buy.mirror));
      const TxRow& mirror = by_id[*buy.mirror];
      const double cost = *buy.quantity * *buy.price + *buy.taxes;
      EXPECT_EQ(mirror.item_id, 1);
      EXPECT_EQ(mirror.type, "debit");
      EXPECT_EQ(mirror.amount, cost);
      EXPECT_EQ(mirror.mirror, buy.id);
      EXPECT_EQ(mirror.date, buy.date);
      spent += cost;
    }
    std::sort(bought.begin(), bought.end());
    EXPECT_EQ(bought, expected);
    // Nothing else is there and nothing else was replaced: the deposit and one debit per buy.
    EXPECT_EQ(rows.size(), 1 + 2 * expected.size());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].type, "credit");
    EXPECT_EQ(rows[0].amount, 1000.0);
    ASSERT_FALSE(prices(1).empty());
    EXPECT_DOUBLE_EQ(prices(1).back(), 1000 - spent);
  }
}

// A credit or debit of the cash item saved under a mirror's id is an edit of that mirror: it replaces
// the row in place, as any cash transaction is edited.
TEST_F(TxOps, ACashEditUnderAMirrorsIdReplacesTheMirror) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-05", 10, 5, {}, 2)));  // 1, mirror 2
  auto edit = make_tx("1", "debit", "2024-03-05", {}, {}, 60.0, 0, "2");
  edit.mirror_tx_id = "1";
  ASSERT_TRUE(save_bulk_transactions(app, {edit}));
  const auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mirror, 2);
  EXPECT_EQ(rows[1].id, 2);
  EXPECT_EQ(rows[1].amount, 60.0);
  EXPECT_EQ(rows[1].mirror, 1);
  EXPECT_EQ(prices(1), (std::vector<double>{-60}));
}

// A cash row saved under a stored mirror's id, as an import that overwrites a duplicate saves it
// (without a link), or with a link to some other row, stays that mirror: the source and the row name
// each other, the cash counts the buy once, and a later edit or deletion of the buy replaces or
// removes that row rather than adding a second debit.
TEST_F(TxOps, ACashRowSavedOverAMirrorKeepsBothLinks) {
  struct Case {
    const char* name;
    double amount;               // the cash row's debit
    std::optional<const char*> link;  // the link the record carries
  };
  const Case cases[] = {
      {"the same debit, no link", 52, std::nullopt},
      {"another debit, no link", 60, std::nullopt},
      {"a link to the deposit", 60, "1"},
      {"a link to a row that does not exist", 60, "99"},
  };
  const std::string apple = add_item("Apple");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-03-01", {}, {}, 1000.0)));     // 1
    ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-05", 10, 5, {}, 2)));        // 2, mirror 3
    ASSERT_EQ(prices(1).back(), 948);
    auto row = make_tx("1", "debit", "2024-03-05", c.amount, 1, c.amount, 0, "3");
    if (c.link) row.mirror_tx_id = *c.link;
    ASSERT_TRUE(save_bulk_transactions(app, {row}));
    auto rows = tx_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].mirror, 3);
    EXPECT_EQ(rows[2].mirror, 2);
    EXPECT_EQ(rows[2].amount, c.amount);
    EXPECT_EQ(prices(1).back(), 1000 - c.amount);

    ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-05", 20, 5, {}, 2, "2")));  // edited: 102
    rows = tx_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].amount, 102);
    EXPECT_EQ(rows[2].mirror, 2);
    EXPECT_EQ(rows[1].mirror, rows[2].id);
    EXPECT_EQ(prices(1).back(), 898);

    ASSERT_TRUE(delete_transaction(app, "2"));
    rows = tx_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(prices(1).back(), 1000);
  }
  // A cash row saved over a plain cash row stays a plain row.
  sql("DELETE FROM tx");
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-03-01", {}, {}, 1000.0)));
  ASSERT_TRUE(save_bulk_transactions(app, {make_tx("1", "credit", "2024-03-01", {}, {}, 900.0, 0, "1")}));
  const auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].mirror);
  EXPECT_EQ(prices(1).back(), 900);
}

TEST_F(TxOps, ResavingASourceReplacesItsMirror) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-05", 10, 5, {}, 2)));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-03-06", {}, {}, 1000.0)));  // id 3
  auto edited = make_tx(apple, "buy", "2024-03-05", 20, 5, {}, 2, "1");
  ASSERT_TRUE(save_transaction(app, edited));
  auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].quantity, 20);
  EXPECT_EQ(rows[0].mirror, 4);
  EXPECT_EQ(rows[1].id, 3);
  EXPECT_EQ(rows[2].id, 4);
  EXPECT_EQ(rows[2].amount, 102);
  EXPECT_EQ(rows[2].mirror, 1);

  // With mirroring off nothing is made or removed, and the link sent along is kept.
  set_settings(false, true);
  edited.quantity = 30;
  edited.mirror_tx_id = "4";
  ASSERT_TRUE(save_transaction(app, edited));
  rows = tx_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].quantity, 30);
  EXPECT_EQ(rows[0].mirror, 4);
  EXPECT_EQ(rows[2].amount, 102);
}

TEST_F(TxOps, DeleteFollowsTheMirrorLinkBothWays) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-05", 10, 5, {}, 2)));  // 1, mirror 2
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-06", 5, 6, {}, 0)));  // 3, mirror 4
  ASSERT_TRUE(delete_transaction(app, "1"));
  auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 3);
  EXPECT_EQ(rows[1].id, 4);
  ASSERT_TRUE(delete_transaction(app, "4"));  // the mirror alone: its source stays, detached
  rows = tx_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 3);
  EXPECT_FALSE(rows[0].mirror);
  for (const char* id : {"abc", "99", "", "0"}) EXPECT_TRUE(delete_transaction(app, id)) << id;
  EXPECT_EQ(tx_rows().size(), 1u);
}

// A link is followed only when the linked row names this row back: a stale or hand-made link never
// deletes or detaches an unrelated transaction.
TEST_F(TxOps, OneSidedLinksNeverTouchUnrelatedRows) {
  const std::string apple = add_item("Apple");
  const std::string bond = add_item("Bond");
  ASSERT_TRUE(save_transaction(app, make_tx(bond, "buy", "2024-01-01", 1, 100, {}, 0)));    // 1, mirror 2
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-02", {}, {}, 500.0)));  // 3
  set_settings(false, true);
  // Sources sent with links to rows that do not link back: the bond's buy, the bond's mirror and a
  // plain cash credit.
  for (const char* target : {"1", "2", "3"}) {
    auto tx = make_tx(apple, "buy", "2024-02-01", 1, 10, {}, 0, "10");
    tx.mirror_tx_id = target;
    ASSERT_TRUE(save_transaction(app, tx));
    ASSERT_TRUE(delete_transaction(app, "10"));
    EXPECT_EQ(tx_rows().size(), 3u) << "link to " << target;
  }
  // The same when the one-sided source is saved again with mirroring on.
  auto tx = make_tx(apple, "buy", "2024-02-01", 1, 10, {}, 0, "10");
  tx.mirror_tx_id = "3";
  ASSERT_TRUE(save_transaction(app, tx));
  set_settings(true, true);
  ASSERT_TRUE(save_transaction(app, tx));
  EXPECT_EQ(tx_rows("id = 3").size(), 1u);
  EXPECT_EQ(tx_rows("id = 10")[0].mirror, 11);
  // A cash credit pointing at a source that has a mirror of its own does not detach that source.
  set_settings(false, true);
  auto stray = make_tx("1", "credit", "2024-03-01", {}, {}, 1.0, {}, "20");
  stray.mirror_tx_id = "1";
  ASSERT_TRUE(save_transaction(app, stray));
  ASSERT_TRUE(delete_transaction(app, "20"));
  EXPECT_EQ(tx_rows("id = 1")[0].mirror, 2);
}

TEST_F(TxOps, TradesOnTheCashItemTakeTheirMirrorAlongWhenDeleted) {
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1000.0)));  // 1
  ASSERT_TRUE(save_transaction(app, make_tx("1", "buy", "2024-01-02", 10, 2, {}, 1)));       // 2, mirror 3
  ASSERT_EQ(tx_rows().size(), 3u);
  EXPECT_EQ(prices(1), (std::vector<double>{1000, 1021}));  // the mirror is not counted twice
  ASSERT_TRUE(delete_transaction(app, "2"));
  auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(prices(1), (std::vector<double>{1000}));
}

TEST_F(TxOps, TheTotalItemAndUnreadableItemIdsAreRefused) {
  struct Case {
    const char* item;
    const char* error;
  };
  const Case cases[] = {
      {"2", "Transactions are not allowed for Total"},  {" 2", "Transactions are not allowed for Total"},
      {"02", "Transactions are not allowed for Total"}, {"+2", "Transactions are not allowed for Total"},
      {"2.0", "invalid transaction item_id '2.0'"},     {"abc", "invalid transaction item_id 'abc'"},
      {"", "invalid transaction item_id ''"},
  };
  const std::string apple = add_item("Apple");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto r = save_transaction(app, make_tx(c.item, "buy", "2024-01-01", 1, 1, {}, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    std::vector<Transaction> bulk{make_tx(apple, "buy", "2024-01-01", 1, 1, {}, 0),
                                  make_tx(c.item, "buy", "2024-01-02", 1, 1, {}, 0),
                                  make_tx(apple, "buy", "2024-01-03", 1, 1, {}, 0)};
    auto b = save_bulk_transactions(app, bulk);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), c.error);
    EXPECT_TRUE(tx_rows().empty());
  }
}

TEST_F(TxOps, BulkSaveAndDeleteAreAllOrNothing) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_bulk_transactions(app, {}));
  std::vector<Transaction> bulk{make_tx(apple, "buy", "2024-01-01", 2, 10, {}, 0),
                                make_tx("1", "credit", "2024-01-02", {}, {}, 100.0),
                                make_tx(apple, "dividend", "2024-01-03", {}, {}, 4.0, 1)};
  ASSERT_TRUE(save_bulk_transactions(app, bulk));
  EXPECT_EQ(tx_rows().size(), 5u);
  EXPECT_EQ(prices(1), (std::vector<double>{-20, 80, 83}));

  bulk.push_back(make_tx(apple, "buy", "not a date", 1, 1, {}, 0));
  EXPECT_FALSE(save_bulk_transactions(app, bulk));
  EXPECT_EQ(tx_rows().size(), 5u);

  // A mirror listed after its source is already gone when its turn comes.
  ASSERT_TRUE(delete_bulk_transactions(app, {"1", "2", "3"}));
  auto rows = tx_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "dividend");
  EXPECT_EQ(prices(1), (std::vector<double>{3}));
}

TEST_F(TxOps, FirstInFirstOutQuantityAndCost) {
  struct Step {
    const char* type;
    std::optional<double> quantity, price, taxes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double quantity, cost;
  };
  const Case cases[] = {
      {"partial sell consumes the oldest batch first", {{"buy", 10, 5, 10}, {"buy", 10, 6, 0}, {"sell", 15, 7, 3}}, 5, 30},
      {"sell beyond the holdings stops at zero", {{"buy", 10, 5, 10}, {"buy", 10, 6, 0}, {"sell", 25, 7, 0}}, 0, 0},
      {"sell before any buy removes nothing", {{"sell", 5, 7, 0}, {"buy", 10, 5, 0}}, 10, 50},
      {"buy without quantity changes nothing", {{"buy", 0, 5, 10}, {"buy", std::nullopt, 5, 0}, {"buy", 2, 3, 1}}, 2, 7},
      {"sell taxes never change the cost basis", {{"buy", 4, 10, 0}, {"sell", 1, 50, 999}}, 3, 30},
  };
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    int day = 1;
    for (const auto& s : c.steps) {
      store_unchecked(make_tx(apple, s.type, fmt::format("2024-01-{:02}", day++), s.quantity, s.price, {}, s.taxes));
    }
    auto r = get_qty_and_cost(app, apple).value();
    EXPECT_DOUBLE_EQ(r.quantity, c.quantity);
    EXPECT_DOUBLE_EQ(r.cost_basis, c.cost);
  }
  EXPECT_EQ(get_qty_and_cost(app, "x").value(), records::QtyAndCostResult{});  // names no item: nothing held
}

// The cases of a vector file shared with the interface's tests (tests/vectors/<file>).
nlohmann::json shared_cases(const std::string& file) {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/" + file);
  EXPECT_TRUE(in.good()) << file;
  return in.good() ? nlohmann::json::parse(in).at("cases") : nlohmann::json::array();
}

bool close(double got, double want) { return std::abs(got - want) <= 1e-9 * std::max(1.0, std::abs(want)); }

// The cases the interface's own first-in-first-out holdings are checked against too.
TEST_F(TxOps, FirstInFirstOutSharedVectors) {
  const auto cases = shared_cases("fifo.json");
  ASSERT_FALSE(cases.empty());
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  for (const auto& c : cases) {
    const std::string name = c.at("name");
    sql("DELETE FROM tx");
    store_case(apple, c);
    const auto got = get_qty_and_cost(app, apple).value();
    const double quantity = c.at("quantity"), cost = c.at("costBasis");
    EXPECT_TRUE(close(got.quantity, quantity)) << name << ": quantity " << got.quantity << ", expected " << quantity;
    EXPECT_TRUE(close(got.cost_basis, cost)) << name << ": cost basis " << got.cost_basis << ", expected " << cost;
  }
}

// The table's figures, against the cases the interface's own rules are checked against too. All
// cases are stored at once, each on an item of its own, and read back in one call.
TEST_F(TxOps, ItemHoldingsSharedVectors) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  const auto cases = shared_cases("holdings.json");
  ASSERT_FALSE(cases.empty());
  set_settings(false, true);
  std::vector<std::string> items;
  for (const auto& c : cases) {
    items.push_back(add_item(c.at("name").get<std::string>()));
    store_case(items.back(), c);
  }
  const auto holdings = list_item_holdings(app);
  ASSERT_TRUE(holdings) << holdings.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string name = c.at("name");
    auto found = holdings->find(items[i]);
    if (c.at("transactions").empty()) {
      EXPECT_EQ(found, holdings->end()) << name << ": an item without transactions is absent";
      continue;
    }
    ASSERT_NE(found, holdings->end()) << name;
    const records::ItemHolding& got = found->second;
    const std::pair<const char*, double> figures[] = {{"quantity", got.quantity},
                                                      {"costBasis", got.cost_basis},
                                                      {"unbooked", got.unbooked},
                                                      {"whileHeld", got.while_held}};
    for (const auto& [key, value] : figures) {
      const double want = c.at(key);
      EXPECT_TRUE(close(value, want)) << name << ": " << key << " " << value << ", expected " << want;
    }
    EXPECT_EQ(got.transaction_count, c.at("transactionCount").get<std::uint64_t>()) << name;
    const auto& last = c.at("lastTradePrice");
    EXPECT_EQ(got.last_trade_price, last.is_null() ? std::nullopt : std::optional<double>(last.get<double>())) << name;
    // The quantity and cost basis of the item's own command come from the same first-in-first-out walk.
    const auto single = get_qty_and_cost(app, items[i]).value();
    EXPECT_EQ(single.quantity, got.quantity) << name;
    EXPECT_EQ(single.cost_basis, got.cost_basis) << name;
  }
  EXPECT_EQ(holdings->size(), cases.size() - 1);
}

// A row the listing leaves out (a date that is not a number) is left out of the figures too.
TEST_F(TxOps, ItemHoldingsLeaveOutWhatTheListingLeavesOut) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  store_unchecked(make_tx(apple, "buy", "2024-01-01", 10, 5, {}, 0));
  store_unchecked(make_tx(apple, "buy", "2024-01-02", 10, 7, {}, 0));
  sql("UPDATE tx SET date = 'someday' WHERE id = 2");
  const auto holdings = list_item_holdings(app).value();
  ASSERT_EQ(holdings.size(), 1u);
  EXPECT_EQ(holdings.at(apple), (records::ItemHolding{10, 50, 0, 0, 1, 5}));
  EXPECT_EQ(list_transactions(app, apple).value().size(), 1u);
}

// The holdings follow each item's dates whatever order the rows were entered in: a buy entered
// after a sell but dated before it is the oldest lot that sell takes from (in entry order the sell
// would take from the later buy: a cost of 55 and a last trade price of 3). Items
// entered in date order are walked alongside.
TEST_F(TxOps, ItemHoldingsFollowTheDatesNotTheEntryOrder) {
  ScopedEnv tz("TZ", "Pacific/Auckland");
  const std::string apple = add_item("Apple");
  const std::string pear = add_item("Pear");
  set_settings(false, true);
  store_unchecked(make_tx(apple, "buy", "2026-09-26T12:00:00Z", 10, 5, {}, 0));
  store_unchecked(make_tx(pear, "buy", "2026-09-26T12:00:00Z", 4, 20, {}, 0));
  store_unchecked(make_tx(apple, "sell", "2026-09-28T12:00:00Z", 5, 9, {}, 0));
  store_unchecked(make_tx(pear, "buy", "2026-09-27T12:00:00Z", 1, 30, {}, 0));
  // Before everything; the dividend on the night of the clock change (03:30 NZDT, 27 Sep 2026).
  store_unchecked(make_tx(apple, "buy", "2026-09-25T12:00:00Z", 10, 3, {}, 0));
  store_unchecked(make_tx(apple, "dividend", "2026-09-26T14:30:00Z", {}, {}, 4, 1));
  // Read while another program holds the write lock: the walk only reads.
  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path->c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  LogCapture log;
  const auto read = list_item_holdings(app);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  ASSERT_TRUE(read) << read.error();
  const auto& holdings = *read;
  ASSERT_EQ(holdings.size(), 2u);
  // 5 left of the lot at 3 and the 10 at 5; the dividend of 4 less 1 tax, unbooked, while units were held.
  EXPECT_EQ(holdings.at(apple), (records::ItemHolding{15, 65, 3, 3, 4, 9}));
  EXPECT_EQ(holdings.at(pear), (records::ItemHolding{5, 110, 0, 0, 2, 30}));
  for (const auto& id : {apple, pear}) {
    const auto single = get_qty_and_cost(app, id).value();
    EXPECT_EQ(single.quantity, holdings.at(id).quantity) << id;
    EXPECT_EQ(single.cost_basis, holdings.at(id).cost_basis) << id;
  }
  EXPECT_EQ(log.matching("(1 items again in date order)").size(), 1u);
}

// A walk is answered again while the file is unchanged, even across connections opened and closed
// in between; a change that another program commits (which moves no counter of this process), or one
// of this process, is seen by the next call.
TEST_F(TxOps, ItemHoldingsAreWalkedAgainOnlyAfterAChange) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 10, 5, {}, 0)));
  LogCapture log;
  EXPECT_EQ(list_item_holdings(app).value().at(apple).quantity, 10);
  (void)db();  // another connection, opened and closed
  EXPECT_EQ(list_item_holdings(app).value().at(apple).quantity, 10);
  EXPECT_EQ(log.matching("list_item_holdings: walked").size(), 1u);

  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path->c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string insert = "INSERT INTO tx (item_id, type, date, quantity, price) VALUES (" + apple +
                             ", 'buy', 1704153600, 4, 6)";
  EXPECT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(list_item_holdings(app).value().at(apple).quantity, 14);

  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-01-03", 3, 7, {}, 0)));
  EXPECT_EQ(list_item_holdings(app).value().at(apple).quantity, 11);
  EXPECT_EQ(log.matching("list_item_holdings: walked").size(), 3u);
}

TEST_F(TxOps, SameDateTradesAreTakenInIdOrder) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 10, 5, {}, 0, "5")));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 10, 9, {}, 0, "3")));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-01-01", 10, 9, {}, 0, "8")));
  auto r = get_qty_and_cost(app, apple).value();
  EXPECT_DOUBLE_EQ(r.quantity, 10);
  EXPECT_DOUBLE_EQ(r.cost_basis, 50);  // batch 3 (at 9) was bought first
  auto listed = list_transactions(app, apple).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "3");
  EXPECT_EQ(listed[1].id, "5");
  EXPECT_EQ(listed[2].id, "8");
}

TEST_F(TxOps, OversoldPositionIsClampedWithAWarning) {
  const std::string apple = add_item("Apple");
  set_settings(false, true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 0.1, 5, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-02", 0.2, 5, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-01-03", 0.3, 5, {}, 0)));
  LogCapture logs;
  (void)get_qty_and_cost(app, apple);
  EXPECT_TRUE(logs.with_prefix(spdlog::level::warn, "get_qty_and_cost:").empty()) << "rounding is not an oversell";

  store_unchecked(make_tx(apple, "sell", "2024-01-04", 2, 5, {}, 0));
  auto r = get_qty_and_cost(app, apple).value();
  EXPECT_EQ(r.quantity, 0);
  EXPECT_EQ(r.cost_basis, 0);
  auto warnings = logs.with_prefix(spdlog::level::warn, "get_qty_and_cost:");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("item_id=" + apple), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("2024-01-04T12:00:00.000Z"), std::string::npos) << warnings[0];
}

// Each step saves, bulk-saves or deletes; a refused step stores nothing. Apple starts with a buy of
// 70 on 2024-03-01 (id 1, its mirror id 2) and 20 sold on 2024-03-10 (id 3, mirror 4).
TEST_F(TxOps, SellsBeyondTheHoldingAndNegativeOrMissingUnitsAreRefused) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  struct Step {
    std::vector<Transaction> save;  // saved in one bulk save (one record: save_transaction)
    std::vector<std::string> remove;
    std::string error;  // empty: the step succeeds
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string apple = add_item("Apple");
  const std::string other = add_item("Other");
  auto tx = [&](const char* type, const char* date, std::optional<double> q, std::string id = "", std::string item = "") {
    return make_tx(item.empty() ? apple : item, type, date, q, 10, {}, 0, std::move(id));
  };
  const Case cases[] = {
      {"a sell of 100000 with 70 held",
       {{{tx("sell", "2024-03-05T12:00:00Z", 100000)},
         {},
         "Cannot sell 100000 Apple on 2024-03-05 13:00: only 70 held at that date"}}},
      {"a sell after the later sell counts that sell",
       {{{tx("sell", "2024-03-20", 51)}, {}, "Cannot sell 51 Apple on 2024-03-20 13:00: only 50 held at that date"},
        {{tx("sell", "2024-03-20", 50)}, {}, ""}}},
      {"a sell of exactly what sums of fractions hold",
       {{{tx("buy", "2024-03-11", 0.1), tx("buy", "2024-03-12", 0.2)}, {}, ""}, {{tx("sell", "2024-03-13", 50.3)}, {}, ""}}},
      {"negative units",
       {{{tx("buy", "2024-03-05", -3)}, {}, "Units must not be negative: buy of -3 Apple on 2024-03-05 13:00"}}},
      {"a buy without units",
       {{{tx("buy", "2024-03-05", std::nullopt)}, {}, "Units are required for a buy of Apple on 2024-03-05 13:00"}}},
      // A sell of nothing would only take its fee out of the cash; a dividend needs no units.
      {"a sell of 0 units with a fee",
       {{{make_tx(apple, "sell", "2024-03-12", 0, 37, {}, 5)},
         {},
         "Units must be above 0: sell of 0 Apple on 2024-03-12 13:00"}}},
      {"a buy of 0 units in a bulk save",
       {{{tx("buy", "2024-03-11", 1), tx("buy", "2024-10-26T23:30:00Z", 0)},
         {},
         "Units must be above 0: buy of 0 Apple on 2024-10-27 01:30"}}},
      {"a dividend with 0 units", {{{make_tx(apple, "dividend", "2024-03-12", 0, {}, 30.0, 0)}, {}, ""}}},
      // A buy of 2 at -5 would credit 10 to cash; a negative dividend would debit it.
      {"a buy at a negative price",
       {{{make_tx(apple, "buy", "2024-10-25T22:30:00Z", 2, -5, {}, 0)},
         {},
         "Price must not be negative: -5 for a buy of Apple on 2024-10-26 00:30"}}},
      {"a sell at a negative price in a bulk save",
       {{{tx("buy", "2024-03-11", 1), make_tx(apple, "sell", "2024-03-12", 1, -0.5, {}, 0)},
         {},
         "Price must not be negative: -0.5 for a sell of Apple on 2024-03-12 13:00"}}},
      {"a dividend of a negative amount",
       {{{make_tx(apple, "dividend", "2024-03-05", {}, {}, -30.0, 0)},
         {},
         "Amount must not be negative: -30 for a dividend of Apple on 2024-03-05 13:00"}}},
      {"a buy at a price of 0 and a negative cash credit (stored as a debit) are fine",
       {{{make_tx(apple, "buy", "2024-03-11", 1, 0, {}, 0), make_tx("1", "credit", "2024-03-11", {}, {}, -5.0, 0)},
         {},
         ""}}},
      {"an edit of the buy below the later sell",
       {{{tx("buy", "2024-03-01", 19, "1")}, {}, "Cannot sell 20 Apple on 2024-03-10 13:00: only 19 held at that date"},
        {{tx("buy", "2024-03-01", 20, "1")}, {}, ""}}},
      {"moving the buy after the sell",
       {{{tx("buy", "2024-03-11", 70, "1")}, {}, "Cannot sell 20 Apple on 2024-03-10 13:00: only 0 held at that date"}}},
      {"moving the buy to another item",
       {{{tx("buy", "2024-03-01", 70, "1", other)},
         {},
         "Cannot sell 20 Apple on 2024-03-10 13:00: only 0 held at that date"}}},
      {"deleting the buy",
       {{{}, {"1"}, "Cannot sell 20 Apple on 2024-03-10 13:00: only 0 held at that date"}, {{}, {"3", "1"}, ""}}},
      {"a bulk save is checked as the sequence it leaves",
       {{{tx("sell", "2024-03-12", 60), tx("buy", "2024-03-11", 10)}, {}, ""},
        {{tx("buy", "2024-03-13", 5), tx("sell", "2024-03-14", 6)},
         {},
         "Cannot sell 6 Apple on 2024-03-14 13:00: only 5 held at that date"}}},
      {"a withdrawal entered through the cash item's dialog (a sell of the cash item) is money, not units",
       {{{tx("sell", "2024-03-12", 500, "", "1")}, {}, ""}}},
      {"a buy and a sell at the same instant, in saving order",
       {{{tx("sell", "2024-03-15", 60), tx("buy", "2024-03-15", 10)},
         {},
         "Cannot sell 60 Apple on 2024-03-15 13:00: only 50 held at that date"},
        {{tx("buy", "2024-03-15", 10), tx("sell", "2024-03-15", 60)}, {}, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM tx");
    ASSERT_TRUE(save_transaction(app, tx("buy", "2024-03-01", 70)));
    ASSERT_TRUE(save_transaction(app, tx("sell", "2024-03-10", 20)));
    for (const auto& step : c.steps) {
      const auto rows_before = tx_rows();
      const auto cash_before = prices(1);
      Status r = !step.remove.empty()    ? delete_bulk_transactions(app, step.remove)
                 : step.save.size() == 1 ? save_transaction(app, step.save[0])
                                         : save_bulk_transactions(app, step.save);
      if (step.error.empty()) {
        EXPECT_TRUE(r) << r.error();
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), step.error);
      EXPECT_EQ(tx_rows().size(), rows_before.size());
      EXPECT_EQ(prices(1), cash_before) << "the cash history is untouched";
    }
  }
}

// A file written before the refusals may hold an oversell: it keeps reading (clamped) and takes
// unrelated changes, but the oversell cannot grow.
TEST_F(TxOps, AStoredOversellKeepsWorking) {
  ScopedEnv tz("TZ", "Pacific/Auckland");
  const std::string apple = add_item("Apple");
  store_unchecked(make_tx(apple, "buy", "2024-03-01", 70, 10, {}, 0), true);
  store_unchecked(make_tx(apple, "sell", "2024-03-05", 100, 10, {}, 0, "9"), true);
  EXPECT_EQ(get_qty_and_cost(app, apple)->quantity, 0);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "dividend", "2024-03-06", {}, {}, 5.0, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-07", 4, 10, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "sell", "2024-03-05", 90, 10, {}, 0, "9")));
  auto grown = save_transaction(app, make_tx(apple, "sell", "2024-03-05", 101, 10, {}, 0, "9"));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "Cannot sell 101 Apple on 2024-03-06 01:00: only 70 held at that date");
  EXPECT_EQ(get_qty_and_cost(app, apple)->quantity, 4);
}

// A file written before the price check may hold a buy at a negative price: it still lists, and
// other saves on the item go through.
TEST_F(TxOps, AStoredNegativePriceKeepsWorking) {
  const std::string apple = add_item("Apple");
  store_unchecked(make_tx(apple, "buy", "2024-03-01", 2, -5, {}, 0), true);
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-03-02", 1, 10, {}, 0)));
  auto listed = list_transactions(app, apple).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].price, -5.0);
  EXPECT_EQ(get_qty_and_cost(app, apple)->quantity, 3);
}

TEST_F(TxOps, ListingsMapRowsAndReportBrokenOnes) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 10, 5, {}, std::nullopt)));
  auto listed = list_transactions(app, apple).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "1");
  EXPECT_EQ(listed[0].item_id, apple);
  EXPECT_EQ(listed[0].date, "2024-01-01T12:00:00.000Z");
  EXPECT_EQ(listed[0].taxes, 0.0);
  EXPECT_EQ(listed[0].mirror_tx_id, "2");
  EXPECT_FALSE(listed[0].recurring_id);

  // Five rows whose dates are text: each fails to map; three are named, the rest counted.
  for (int i = 0; i < 5; ++i) {
    sql(fmt::format("INSERT INTO tx (item_id, type, date) VALUES ({}, 'buy', 'someday {}')", apple, i));
  }
  LogCapture logs;
  listed = list_transactions(app, apple).value();
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "list_transactions: failed to map row: ").size(), 3u);
  EXPECT_TRUE(logs.has(spdlog::level::warn, "list_transactions: 2 additional row mapping errors suppressed"));
  EXPECT_EQ(logs.with_prefix(spdlog::level::info, "list_transactions: loaded 1 transactions for item_id=" + apple + " from ")
                .size(),
            1u);

  auto grouped = list_all_transactions_grouped(app);
  ASSERT_TRUE(grouped) << grouped.error();
  ASSERT_EQ(grouped->size(), 2u);
  EXPECT_EQ((*grouped)[apple].size(), 1u);
  EXPECT_EQ((*grouped)["1"].size(), 1u);

  auto bad = list_transactions(app, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "list_transactions: invalid item_id 'x'");
  EXPECT_TRUE(logs.has(spdlog::level::warn, "list_transactions: invalid item_id 'x'"));
}

// A portfolio context that records the quote layer's after-change calls.
struct RecordingContext : zentrova::testing::DataFolderPortfolio<Context> {
  using DataFolderPortfolio::DataFolderPortfolio;
  void on_quote_data_changed(std::string_view reason) override { reasons.emplace_back(reason); }
  std::vector<std::string> reasons;
};

TEST_F(TxOps, QuoteMetricsCacheIsClearedAfterEachCommittedChangeOnly) {
  zentrova::testing::HeadlessApp<RecordingContext> recording(tmp.path());
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(recording, make_tx(apple, "buy", "2024-01-01", 1, 1, {}, 0)));
  EXPECT_FALSE(save_transaction(recording, make_tx("2", "buy", "2024-01-01", 1, 1, {}, 0)));
  EXPECT_FALSE(save_bulk_transactions(recording, {make_tx(apple, "buy", "bad date", 1, 1, {}, 0)}));
  ASSERT_TRUE(save_bulk_transactions(recording, {make_tx(apple, "buy", "2024-01-02", 1, 1, {}, 0)}));
  ASSERT_TRUE(delete_transaction(recording, "1"));
  ASSERT_TRUE(delete_bulk_transactions(recording, {"3"}));
  ASSERT_TRUE(delete_bulk_transactions(recording, {}));
  EXPECT_EQ(recording.reasons, (std::vector<std::string>{"save_transaction", "save_bulk_transactions", "delete_transaction",
                                                         "delete_bulk_transactions"}));
  clear_quote_metrics_cache(app, "nobody listens");  // a context without a quote layer: nothing happens
}

// A portfolio that cannot be read is never shown as an empty one: the listings the page loads answer
// the failure, naming a busy file as busy. Only the first read waits out the busy time; the reads
// after it fail at once until the file is readable again, while a save still waits its full time.
TEST_F(TxOps, UnreadableOrBusyPortfolioAnswersAnError) {
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2024-01-01", 1, 1, {}, 0)));
  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path);
  const auto expect_busy = [](const std::string& error) {
    EXPECT_TRUE(error.starts_with("The portfolio file is busy: another program is using it.")) << error;
  };
  {
    // Another program holds the file for itself until it ends.
    auto holder = db::Connection::open(*path, db::OpenMode::kReadWrite);
    ASSERT_TRUE(holder);
    exec(*holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM tx");
    const auto before = db::busy_counts(*path);
    auto grouped = list_all_transactions_grouped(app);
    ASSERT_FALSE(grouped);
    expect_busy(grouped.error());
    const auto waited = db::busy_counts(*path);
    EXPECT_GT(waited.waits, before.waits);
    EXPECT_TRUE(waited.held);

    auto items = load_items(app);
    ASSERT_FALSE(items);
    expect_busy(items.error());
    auto one = list_transactions(app, apple);
    ASSERT_FALSE(one);
    expect_busy(one.error());
    const auto fast = db::busy_counts(*path);
    EXPECT_EQ(fast.waits, waited.waits) << "a read of a file known to be held waited";
    EXPECT_EQ(fast.fast_failures, waited.fast_failures + 2);
    // Nor are the item's holdings or plans read as none.
    auto held = get_qty_and_cost(app, apple);
    ASSERT_FALSE(held);
    expect_busy(held.error());
    auto holdings = list_item_holdings(app);
    ASSERT_FALSE(holdings);
    expect_busy(holdings.error());
    auto plans = list_recurring(app, apple);
    ASSERT_FALSE(plans);
    expect_busy(plans.error());

    auto saved = save_transaction(app, make_tx(apple, "buy", "2024-01-02", 1, 1, {}, 0));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("database is locked"), std::string::npos) << saved.error();
    EXPECT_GT(db::busy_counts(*path).waits, fast.waits) << "a save gave up without waiting";
    exec(*holder, "ROLLBACK");
  }
  auto grouped = list_all_transactions_grouped(app);
  ASSERT_TRUE(grouped) << grouped.error();
  EXPECT_EQ((*grouped)[apple].size(), 1u);
  EXPECT_FALSE(db::busy_counts(*path).held);

  app.fail_folder(platform::Folder::data, "no data folder");
  LogCapture logs;
  grouped = list_all_transactions_grouped(app);
  ASSERT_FALSE(grouped);
  EXPECT_EQ(grouped.error(), "The portfolio file could not be read: failed to resolve app data dir: no data folder");
  // One item's listing answers the same error, never an empty list.
  auto one = list_transactions(app, "3");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), grouped.error());
  EXPECT_EQ(load_items(app).error(), grouped.error());
  // Nor are the holdings read as nothing held.
  auto held = get_qty_and_cost(app, "3");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), grouped.error());
  auto plans = list_recurring(app, "3");
  ASSERT_FALSE(plans);
  EXPECT_EQ(plans.error(), grouped.error());
  EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "list_transactions: failed to open portfolio database: ").size(), 1u);
  auto saved = save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1.0));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "failed to resolve app data dir: no data folder");
}

}  // namespace
}  // namespace zentrova::portfolio
