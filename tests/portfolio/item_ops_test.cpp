/*
 * Checks how portfolio items are saved, listed, deleted, copied and looked up by name, by calling
 * the item functions on the fixture's app and reading the outcome back from listings, rows and
 * logs. The expectations rest on two system items that exist from the start: id 1 holds the cash
 * rows and id 2 the totals, so the first user item gets id 3 and a listing has two entries more
 * than the test added. Trades go in through save_transaction, which books a matching cash row, the
 * mirror, on item 1. The price histories of items 1 and 2 are derived from those rows and the
 * quotes, so they show whether a delete or copy rebuilt everything that depends on an item.
 */
#include <gtest/gtest.h>

#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/ops_fixture.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/row_texts.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

// Adds to the shared fixture only a shortcut for comparing a whole listing by name.
class ItemOps : public OpsTest {
 protected:
  // Keeps the order of the listing, so comparing the result checks the sorting as well as which
  // items exist.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& i : list_items_with_context(app)) out.push_back(i.name);
    return out;
  }
};

// An id that is not a positive whole number counts as a new item. The counter starts at 3 because
// the system items hold 1 and 2, and it goes up by one per save, so "abc" becomes 4 and "2.5"
// becomes 7 instead of being cut to 2.
TEST_F(ItemOps, NewItemsTakeTheNextId) {
  const char* fresh_ids[] = {"", "abc", "0", "-4", "2.5"};
  int expected = 3;
  for (const char* id : fresh_ids) {
    SCOPED_TRACE(id);
    auto saved = save_item(app, item_named(std::string("Item ") + id).id(id));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, std::to_string(expected++));
    EXPECT_FALSE(saved->is_system);
  }
  // A positive id is kept even though no item has it yet, so saving under an unknown id creates
  // the item there.
  auto kept = save_item(app, item_named("Answer").id("42"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, "42");
}

TEST_F(ItemOps, SystemMarkFollowsTheId) {
  records::InvestmentItem claimed = item_named("Sneaky");
  // The caller's flag must not count: an ordinary item that could mark itself as system would be
  // refused by delete_item. The returned record, the stored column and a successful delete each
  // confirm it.
  claimed.is_system = true;
  auto saved = save_item(app, claimed);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->is_system);
  auto c = db();
  EXPECT_EQ(query_int(c, "SELECT is_system FROM items WHERE id = " + saved->id), 0);
  EXPECT_TRUE(delete_item(app, saved->id));

  // Over a system item only the name, colour and note change; id texts that read as 1 or 2 count too.
  for (const char* id : {"1", " 2", "+1"}) {
    SCOPED_TRACE(id);
    // Sets fields that may change together with fields that may not. The save succeeds and ignores
    // the symbol, server and conversion instead of failing.
    const records::InvestmentItem hijack = item_named(std::string("Renamed ") + id)
                                               .id(id)
                                               .symbol("HIJACK")
                                               .color("#123456")
                                               .note("mine")
                                               .server("Some Server")
                                               .converts_through("7");
    auto r = save_item(app, hijack);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_system);
    EXPECT_EQ(r->name, hijack.name);
    EXPECT_EQ(r->color, "#123456");
    EXPECT_EQ(r->note, "mine");
    EXPECT_NE(r->symbol, "HIJACK");
    EXPECT_FALSE(r->server_id);
    EXPECT_FALSE(r->currency_conversion_enabled);
  }
  auto listed = list_items_with_context(app);
  // Still two items: " 2" and "+1" updated the system rows instead of creating new ones, and the
  // earlier user item is gone.
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& item : listed) {
    EXPECT_TRUE(item.is_system) << item.id;
    EXPECT_TRUE(item.symbol == "CASH" || item.symbol == "TOTAL");
    EXPECT_NE(item.category, "stock");
  }
  auto refused = delete_item(app, "1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot delete a system item");
  EXPECT_EQ(delete_item(app, "2").error(), "Cannot delete a system item");
  EXPECT_EQ(list_items_with_context(app).size(), 2u);
}

TEST_F(ItemOps, UpdatingAnItemReplacesEveryColumn) {
  auto saved = save_item(app, item_named("Apple").symbol("AAPL"));
  ASSERT_TRUE(saved);
  // The copy carries the saved id, which makes the second save an update. Without the id it would
  // add a fourth item.
  auto changed = *saved;
  changed.symbol = "APL";
  changed.note = "n";
  changed.import_server_id = "Imp";
  changed.import_symbol = "APL.X";
  ASSERT_TRUE(save_item(app, changed));
  auto listed = list_items_with_context(app);
  ASSERT_EQ(listed.size(), 3u);
  // Comparing whole records catches a column that the update forgets to write. The user's item is
  // at index 0 because system items are listed last.
  EXPECT_EQ(listed[0], changed);
}

TEST_F(ItemOps, ListOrderAndFlags) {
  for (const char* n : {"Zeta", "apple", "Alpha"}) ASSERT_TRUE(save_item(app, item_named(n)));
  // Written by SQL to get a value other than 0 or 1 into the column. The listing must read 2 as
  // off.
  sql("UPDATE items SET currency_conversion_enabled = 2 WHERE name = 'Zeta'");
  auto items = list_items_with_context(app);
  ASSERT_EQ(items.size(), 5u);
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.name);
  // Names sort by character code, so capitals come before lower case: "Zeta" precedes "apple"
  // because Z is 90 and a is 97. The system items follow whatever their names are.
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Zeta", "apple", "Clearing Account", "Total"}));
  EXPECT_FALSE(items[1].currency_conversion_enabled);
  // Capturing starts after the first listing, so exactly one load line is expected below.
  LogCapture logs;
  (void)list_items_with_context(app, "save_recurring");
  auto info = logs.with_prefix(spdlog::level::info, "list_items: loaded 5 items from ");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find(" ms (caller=save_recurring)"), std::string::npos) << info[0];
}

// A huge text another program stored in an item is read only up to the bound, cut at a character
// boundary, and the log names the item and the column; the other fields and items are whole.
TEST_F(ItemOps, AHugeStoredTextIsCutAndTheRowNamed) {
  ASSERT_TRUE(save_item(app, item_named("Huge").id("3").note("short")));
  ASSERT_TRUE(save_item(app, item_named("Plain").id("4").note("kept")));
  // Three megabytes of the three-byte euro sign: the bound falls inside a character.
  sql("UPDATE items SET note = replace(hex(zeroblob(1048576)), '00', '\u20ac') WHERE id = 3");
  LogCapture logs;
  // The stored note is 1048576 zero bytes, written as 1048576 pairs "00" with each pair replaced
  // by three bytes, which makes the 3145728 bytes named in the warning.
  auto items = list_items_with_context(app);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "Huge");
  ASSERT_TRUE(items[0].note);
  // Subtracting the remainder by 3 gives the last whole euro sign within the bound. A bound of 100
  // bytes, for example, would leave 99.
  EXPECT_EQ(items[0].note->size(), kMaxRowTextBytes - kMaxRowTextBytes % 3);
  EXPECT_EQ(items[0].note->substr(items[0].note->size() - 3), "\u20ac");
  EXPECT_EQ(items[1].note, "kept");
  EXPECT_TRUE(logs.has(spdlog::level::warn, "items: item 3: note of 3145728 bytes cut to " +
                                                std::to_string(kMaxRowTextBytes - kMaxRowTextBytes % 3) + " bytes"));
}

TEST_F(ItemOps, DeletingACurrencySwitchesOffItsConversions) {
  auto usd = save_item(app, item_named("USD"));
  ASSERT_TRUE(usd);
  auto saved_fund = save_item(app, item_named("Fund").symbol("FND").converts_through(usd->id).note("keep me"));
  ASSERT_TRUE(saved_fund);
  ASSERT_TRUE(delete_item(app, usd->id));
  auto items = list_items_with_context(app);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "Fund");
  // Both the switch and the reference must be cleared, or the fund would still point to an item
  // that no longer exists. The rest of the row stays, as the note shows.
  EXPECT_FALSE(items[0].currency_conversion_enabled);
  EXPECT_FALSE(items[0].currency_conversion_item_id);
  EXPECT_EQ(items[0].note, "keep me");
  // Deleting an id that matches nothing, or that is no number at all, counts as success.
  EXPECT_TRUE(delete_item(app, "77"));
  EXPECT_TRUE(delete_item(app, "not an id"));
}

// The delete takes the cash mirrors of the item's trades with it (a copy, paste and delete gives
// the cash back exactly) and rebuilds the derived histories; cash rows of the user's own stay.
TEST_F(ItemOps, DeletingAnItemDeletesTheMirrorsOfItsTransactions) {
  auto apple = save_item(app, item_named("Apple"));
  ASSERT_TRUE(apple);
  // A credit saved directly on the cash item is the user's own row, not a mirror, so it must
  // outlive the deletes below.
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1000.0)));
  {
    auto c = db();
    ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", apple->id, "2024-01-02T08:00:00Z", 30, {}, {}, {}, {}, true));
  }
  // Mirrors: debit 10 x 20 + 1 = 201, credit 4 x 30 - 2 = 118, credit 15 - 3 = 12.
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "buy", "2024-01-02", 10, 20, {}, 1)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "sell", "2024-01-03", 4, 30, {}, 2)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "dividend", "2024-01-04", {}, {}, 15, 3)));
  ASSERT_TRUE(save_transaction(app, make_tx("1", "debit", "2024-01-05", {}, {}, 50.0)));
  // The running cash balance per day: 1000, less 201 is 799, plus 118 is 917, plus 12 is 929, less
  // the user's 50 is 879.
  EXPECT_EQ(prices(1), (std::vector<double>{1000, 799, 917, 929, 879}));

  // A copy has mirrors of its own: 879 - 201 + 118 + 12 = 808 (the copy's rows share the dates).
  auto copy = duplicate_item_with_transactions(app, apple->id);
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_EQ(prices(1).back(), 808);
  ASSERT_TRUE(delete_item(app, copy->id));
  EXPECT_EQ(prices(1), (std::vector<double>{1000, 799, 917, 929, 879})) << "the copy's cash comes back whole";

  ASSERT_TRUE(delete_item(app, apple->id));
  auto cash = tx_rows("item_id = 1");
  ASSERT_EQ(cash.size(), 2u) << "the credit and the user's own debit stay";
  EXPECT_EQ(cash[0].type, "credit");
  EXPECT_EQ(cash[1].type, "debit");
  // Only two days are left, because the days that had nothing but mirrors drop out of the history:
  // 1000, then 1000 - 50 = 950.
  EXPECT_EQ(prices(1), (std::vector<double>{1000, 950}));
  const auto totals = prices(2);
  ASSERT_FALSE(totals.empty());
  // With no holdings left the total equals the cash.
  EXPECT_EQ(totals.back(), 950);
}

TEST_F(ItemOps, DeletingOrCopyingAnItemRebuildsThePastTotals) {
  auto apple = save_item(app, item_named("Apple").symbol("APL"));
  auto beta = save_item(app, item_named("Beta").symbol("BET"));
  ASSERT_TRUE(apple && beta);
  {
    auto c = db();
    for (auto [t, p] :
         {std::pair{"2024-01-02T08:00:00Z", 30.0}, {"2024-01-03T08:00:00Z", 31.0}, {"2024-01-04T08:00:00Z", 32.0}}) {
      ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", apple->id, t, p, {}, {}, {}, {}, true));
    }
    // Beta's quotes on the 1st and 5th enclose Apple's, so the history runs past Apple's last
    // quote and shows its price of 32 being carried to the 5th.
    for (const char* t : {"2024-01-01T08:00:00Z", "2024-01-05T08:00:00Z"}) {
      ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", beta->id, t, 10, {}, {}, {}, {}, true));
    }
  }
  ASSERT_TRUE(save_transaction(app, make_tx("1", "credit", "2024-01-01", {}, {}, 1000.0)));
  ASSERT_TRUE(save_transaction(app, make_tx(beta->id, "buy", "2024-01-01", 1, 10, {}, 0)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "buy", "2024-01-02", 10, 20, {}, 0)));
  // Cash 990 on the 1st, 790 from the 2nd; Beta 1 x 10; Apple 10 x 30, 31, 32 (its last price) on.
  ASSERT_EQ(prices(2), (std::vector<double>{1000, 1100, 1110, 1120, 1120}));

  // The copy holds 10 more units bought on the 2nd (its own debit of 200) on every day since.
  auto copy = duplicate_item_with_transactions(app, apple->id);
  ASSERT_TRUE(copy) << copy.error();
  // The second debit leaves cash of 590, and 20 units count instead of 10: 590 + 10 + 600 = 1200
  // on the 2nd. The 1st is unchanged, as nothing was bought yet.
  EXPECT_EQ(prices(2), (std::vector<double>{1000, 1200, 1220, 1240, 1240}));

  // Without the items (and their debits) the totals are the cash and Beta: 990 + 10 on every day.
  ASSERT_TRUE(delete_item(app, copy->id));
  ASSERT_TRUE(delete_item(app, apple->id));
  // Two entries remain, for Beta's quote days. The 2nd to the 4th came from Apple alone.
  EXPECT_EQ(prices(2), (std::vector<double>{1000, 1000}));
}

TEST_F(ItemOps, CopyNamesTheCopyAfterTheFirstFreeName) {
  // The source name must also be in the existing list, since the loop below takes the id to copy
  // from there.
  struct Case {
    std::vector<std::string> existing;
    std::string source;
    std::string copy;
  };
  // The suffix is added to the full source name, even one that already ends in "Copy", and a
  // number from 1 up follows only if that name is taken. Case matters: "apple copy" does not block
  // "Apple Copy".
  const Case cases[] = {
      {{"Apple"}, "Apple", "Apple Copy"},
      {{"Apple", "Apple Copy", "Apple Copy (1)"}, "Apple", "Apple Copy (2)"},
      {{"Apple Copy"}, "Apple Copy", "Apple Copy Copy"},
      {{"Apple", "apple copy"}, "Apple", "Apple Copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    // Clears the user items of the previous case, whose names would otherwise count as taken. The
    // system rows stay.
    sql("DELETE FROM items WHERE is_system = 0");
    std::string source_id;
    for (const auto& n : c.existing) {
      auto saved = save_item(app, item_named(n));
      ASSERT_TRUE(saved);
      if (n == c.source) source_id = saved->id;
    }
    auto copy = duplicate_item_with_transactions(app, source_id);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->name, c.copy);
    EXPECT_FALSE(copy->is_system);
  }
}

TEST_F(ItemOps, CopyRefusals) {
  EXPECT_EQ(duplicate_item_with_transactions(app, "1").error(), "Cannot copy a system item");
  EXPECT_EQ(duplicate_item_with_transactions(app, "2").error(), "Cannot copy a system item");
  auto apple = save_item(app, item_named("Apple"));
  ASSERT_TRUE(apple);
  // The copy does not accept a space before the id, unlike save_item, which reads " 2" as item 2.
  EXPECT_EQ(duplicate_item_with_transactions(app, " " + apple->id).error(),
            "failed to load source item for copy: Query returned no rows");
}

TEST_F(ItemOps, CopyTakesQuotesAndTransactionsWithNewMirrors) {
  // Set before the first trade, so that the mirrors found on the copy's buys cannot come from
  // copying those of the source.
  set_settings(false, true);
  auto apple = save_item(app, item_named("Apple"));
  ASSERT_TRUE(apple);
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "buy", "2024-01-02", 10, 20, {}, 1)));
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "credit", "2024-01-03", {}, {}, 5.0)));
  // Dates at and before 1970-01-01T00:00:00Z are copied as stored.
  sql("INSERT INTO tx (item_id, type, date, quantity, price, taxes) VALUES (" + apple->id + ", 'buy', 0, 1, 1, 0)");
  sql("INSERT INTO tx (item_id, type, date, quantity, price, taxes) VALUES (" + apple->id + ", 'buy', -86400, 1, 1, 0)");
  {
    auto c = db();
    // The later quote goes in first, so the source's row ids run against time and copying in row
    // order would not give the order checked at the end.
    for (const char* t : {"2024-01-02T10:00:00Z", "2024-01-01T10:00:00Z"}) {
      ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", apple->id, t, 21, {}, {}, {}, {}, true));
    }
  }
  auto copy = duplicate_item_with_transactions(app, apple->id);
  ASSERT_TRUE(copy) << copy.error();
  auto copied = tx_rows("item_id = " + copy->id);
  ASSERT_EQ(copied.size(), 4u);
  std::vector<std::int64_t> dates;
  for (const auto& r : copied) dates.push_back(r.date);
  // Trades entered with a date alone are stored at noon UTC. The value -86400 is one day before
  // 1970 and must stay negative.
  EXPECT_EQ(dates, (std::vector<std::int64_t>{-86400, 0, epoch("2024-01-02T12:00:00Z"), epoch("2024-01-03T12:00:00Z")}));
  // Every copied buy has a mirror of its own although mirroring is off; the credit has none.
  for (const auto& r : copied) {
    if (r.type == "buy") {
      ASSERT_TRUE(r.mirror);
      // The link runs both ways: the cash row named by the buy must name that buy in return, not
      // the source's row.
      EXPECT_EQ(tx_rows("id = " + std::to_string(*r.mirror))[0].mirror, r.id);
    } else {
      EXPECT_FALSE(r.mirror);
    }
  }
  EXPECT_EQ(tx_rows("item_id = " + apple->id).size(), 4u);
  auto copied_quotes = quotes(std::stoll(copy->id));
  ASSERT_EQ(copied_quotes.size(), 2u);
  EXPECT_LT(copied_quotes[0].row_id, copied_quotes[1].row_id) << "new row ids in time order";
}

// A copy that fails part-way leaves nothing behind: no item, no quotes, no transactions.
TEST_F(ItemOps, FailedCopyLeavesNoPartialCopy) {
  auto apple = save_item(app, item_named("Apple"));
  ASSERT_TRUE(apple);
  ASSERT_TRUE(save_transaction(app, make_tx(apple->id, "buy", "2024-01-02", 10, 20, {}, 1)));
  {
    auto c = db();
    ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", apple->id, "2024-01-02T10:00:00Z", 21, {}, {}, {}, {}, true));
  }
  // A text in the date column makes the copy fail on a transaction, while the item, its quotes and
  // its first buy are all fine to copy.
  sql("INSERT INTO tx (item_id, type, date) VALUES (" + apple->id + ", 'buy', 'garbled')");
  // Counted after the garbled row is added, so that any difference later comes from the copy.
  const auto tx_before = tx_rows().size();
  auto copy = duplicate_item_with_transactions(app, apple->id);
  ASSERT_FALSE(copy);
  // Finding the text at position 0 means the message starts with it. The detail after the colon is
  // left open.
  EXPECT_EQ(copy.error().rfind("invalid transaction date 'garbled': ", 0), 0u) << copy.error();
  EXPECT_EQ(names(), (std::vector<std::string>{"Apple", "Clearing Account", "Total"}));
  EXPECT_EQ(tx_rows().size(), tx_before);
  auto c = db();
  // A new item would get an id above Apple's, so this finds leftover quotes without knowing the id
  // the failed copy used.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM quote_history WHERE item_id > " + apple->id), 0);
}

TEST_F(ItemOps, NameLookup) {
  auto apple = save_item(app, item_named("Apple"));
  ASSERT_TRUE(apple);
  EXPECT_EQ(find_item_name_by_id(app, apple->id), "Apple");
  EXPECT_EQ(find_item_name_by_id(app, "1"), "Clearing Account");
  // An unknown id gives no value, which callers can tell from an item whose name is empty.
  EXPECT_FALSE(find_item_name_by_id(app, "99"));
}

}  // namespace
}  // namespace zentrova::portfolio
