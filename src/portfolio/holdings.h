#pragma once
// What an item holds: the first-in-first-out quantity and cost of one item, and the figures of every
// item (holding, cost, dividends, transaction count) from one walk of the file's transactions, kept
// with the file's state between walks.
//
// Log target "app_lib::tx_ops".
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/file_state.h"
#include "db/sqlite_db.h"
#include "portfolio/context.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// The units of an item bought and not yet sold, first in first out: a buy of Q units at price P with
// taxes T is a lot of Q units at P + T / Q each; a sell takes units from the oldest lots. Callers pass
// only quantities above 0.
class FifoLots {
 public:
  void buy(double quantity, double price, double taxes);
  // Takes up to `quantity` units, oldest lots first; answers the part of `quantity` that was not held.
  double sell(double quantity);
  double quantity() const;
  // The cost of the units held; 0 when rounding takes it below 0 or makes it not a number.
  double cost_basis() const;

 private:
  struct Lot {
    double units;
    double unit_cost;
  };
  // The lots from m_first on are held, oldest first. A vector allocates nothing before the first
  // buy, so a walk that keeps every item's lots at once costs no memory for items without one.
  std::vector<Lot> m_lots;
  std::size_t m_first = 0;
  double m_cost = 0;
};

// First-in-first-out quantity and cost basis of an item's buys and sells (see get_qty_and_cost). Error:
// the failure of the read (a read cut short is never taken for all the rows there are).
[[nodiscard]] db::Result<records::QtyAndCostResult> compute_qty_and_cost(db::Connection& connection,
                                                                         std::string_view item_id);

// Quantity and cost basis, first in first out: a buy of Q > 0 is a batch at unit cost price + taxes/Q;
// a sell consumes the oldest batches (a sell beyond what is held is cut at what is held, with a
// warning naming the item and the date); the cost basis is the remaining batches' cost, 0 when below
// 0. An item id that is no number holds nothing: (0, 0). A portfolio that cannot be opened or read
// answers portfolio_read_error (item_ops.h), never (0, 0) (logged at warn). Opens its own connection
// to the active portfolio.
[[nodiscard]] Result<records::QtyAndCostResult> get_qty_and_cost(Context& app, std::string_view item_id);

// The figures of every item that has transactions, by item id text, in one read of the file: the
// transactions as list_all_transactions_grouped lists them (date, then id; a row that cannot be mapped
// left out) walked once per item. Quantity and cost basis as get_qty_and_cost, from the buys and sells
// whose quantity is a finite number above 0 (an absent or infinite price or taxes counts as 0);
// `unbooked` sums every dividend whose amount is a finite number (amount − taxes, taxes that are not
// finite as 0) and that has no cash mirror, money no row of the table holds; `whileHeld` those on dates when units were held, counted as units bought minus units
// sold (never below 0) at that point of the walk; `transactionCount` counts every listed transaction.
// Items without transactions are absent. Errors as list_all_transactions_grouped.
// A walk of the file's transactions serves again while the file's state (db/file_state.h) is the
// one it was read under.
[[nodiscard]] Result<std::map<std::string, records::ItemHolding>> list_item_holdings(Context& app);

// list_item_holdings on the caller's connection, without the cache. `exact_units`, when given, learns
// whether every holding's quantity is the one compute_qty_from_conn_by_row_id answers for its item:
// every row mapped and no buy or sell of infinitely many units (which that count takes and this one
// leaves out).
[[nodiscard]] Result<std::map<std::string, records::ItemHolding>> item_holdings_with_conn(db::Connection& connection,
                                                                                          bool* exact_units = nullptr);

// Keeps a walk of the file at `path`, read under `state` (taken before the walk), for
// list_item_holdings.
void remember_item_holdings(Context& app, const std::filesystem::path& path, const db::FileState& state,
                            std::map<std::string, records::ItemHolding> holdings);

}  // namespace zentrova::portfolio
