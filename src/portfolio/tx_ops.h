#pragma once
// Transactions: listing, saving and deleting them with their cash mirrors, and the first-in-first-out
// quantity and cost of an item.
//
// Cash mirror: while mirroring is on, every buy, sell or dividend saved gets a credit or debit of the
// money it moved on the cash item (id 1); source and mirror name each other in `mirror_tx_id`. A link
// is followed (to replace or delete the other row) only when it is mutual: the linked row names this
// row back, and on the way from a source to its mirror the linked row is a credit or debit of the
// cash item. Any other link is left alone, so a stale or hand-made link never touches an unrelated
// row.
//
// Log target "app_lib::tx_ops".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "db/file_state.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

inline constexpr std::string_view kTotalRefusal = "Transactions are not allowed for Total";

// ---------------------------------------------------------------------------------------------------
// Building blocks (work on the caller's connection).

// True when the declared type of a table's column, upper-cased, contains "INT" (column name compared
// without regard to ASCII case; false for an empty type or a missing column). Errors: "failed to
// inspect <table> table schema: ", "failed to read <table> table schema: ", "failed to parse <table>
// schema row: ", each + the database's message.
[[nodiscard]] Result<bool> column_has_integer_affinity(db::Connection& connection, std::string_view table,
                                                       std::string_view column);

// One row of a query whose columns are id, item_id, type, date, quantity, price, amount, taxes, notes,
// mirror_tx_id, recurring_id (dates as epoch seconds, written in the output form; absent taxes as 0).
// Error: the column's read error (kind kUnusableValue for a date or number no reader uses,
// db/stored_values.h).
[[nodiscard]] db::Result<records::Transaction> map_transaction_row(const db::Statement& row);

// Saves one transaction (with its cash mirror when `mirror` is on) inside the caller's open
// transaction or savepoint. The item id must be a valid id other than the total item's. Ids: a text
// that is not an id greater than 0 means a new id (the largest plus one); plain digits are used as
// given; a signed id only when that row exists. A new mirror's id is above both the largest id and the
// source's id. A record saved under the id of another source's mirror, other than a credit or debit
// of the cash item (an edit of that mirror), first moves the mirror to a new id ("failed to move
// mirror transaction: " + message), so that source keeps its cash movement. Errors: the refusal
// texts, "invalid transaction date '...'", or a step's prefix and the database's message; the caller
// rolls back.
[[nodiscard]] Status persist_transaction_in_sqlite_tx(db::Connection& connection, const records::Transaction& tx,
                                                      bool mirror);

// Deletes one transaction and follows its mutual link: a source's mirror is deleted with it, a
// mirror's source is detached (its `mirror_tx_id` cleared). An id that is not an id, or names no row,
// does nothing. Errors: "failed to delete mirror transaction: ", "failed to unlink source transaction
// from mirror: ", "failed to delete transaction: ", each + message.
[[nodiscard]] Status delete_transaction_in_sqlite_tx(db::Connection& connection, std::string_view id);

// Copies every transaction of the source item to the target item (new ids, in the source's date
// order, the stored dates as they are), each buy, sell or dividend with a new mirror of its own. All
// or nothing (a savepoint). Errors: "failed to prepare source transaction copy query: ", "failed to
// query source transactions for copy: ", "failed to collect source transactions for copy: ", "failed
// to start transaction copy SQLite transaction: ", "failed to commit copied transactions: " (each +
// message), or persist_transaction_in_sqlite_tx's.
[[nodiscard]] Status clone_item_transactions_with_conn(db::Connection& connection, std::string_view source_item_id,
                                                       std::string_view target_item_id);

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

// Saves transactions in one SQLite transaction with their mirrors, then (inside it) rebuilds the
// derived cash and total histories. Nothing is stored unless all are. New rows (mirrors, records
// without an id) are numbered above every id the list's records carry as given, so none of them is
// saved over by a later record of the list. Refused before the commit: a
// record with negative units or a buy or sell without units (check_transaction_units), and a write
// that leaves some sell of a touched item beyond the units held at its date (tx_checks.h), checked
// on the rows as they stand inside the same SQLite transaction. Errors: the refusals, the
// begin/commit texts ("failed to open SQLite transaction: " / "failed to commit SQLite transaction
// save: ", or their bulk forms when `bulk`), or persist_transaction_in_sqlite_tx's. `failed_at`,
// when given, learns the index of the record a refusal or a record's error is about.
[[nodiscard]] Status save_transactions_with_conn(db::Connection& connection, std::span<const records::Transaction> txs,
                                                 bool mirror, bool one_quote_per_day, bool bulk,
                                                 std::size_t* failed_at = nullptr);

// Deletes transactions in one SQLite transaction, then rebuilds the derived histories inside it.
// Refused when the deletion leaves some later sell beyond the units held at its date.
[[nodiscard]] Status delete_transactions_with_conn(db::Connection& connection, std::span<const std::string> ids,
                                                   bool one_quote_per_day, bool bulk);

// ---------------------------------------------------------------------------------------------------
// Commands (each opens its own connection to the active portfolio).

// The item's transactions in date and id order; a row that cannot be mapped is left out (logged). A
// portfolio that cannot be opened or read answers portfolio_read_error (item_ops.h), never an empty
// list (an export or copy would pass that on as "no transactions"); an item id that is no number
// answers "list_transactions: invalid item_id '<id>'". Each failure is also logged at warn.
[[nodiscard]] Result<std::vector<records::Transaction>> list_transactions(Context& app, std::string_view item_id);

// Every transaction, grouped by item id text, each list in date and id order. A portfolio that cannot
// be opened or read answers portfolio_read_error (item_ops.h), never an empty map; a row that cannot
// be mapped is left out (logged).
[[nodiscard]] Result<std::map<std::string, std::vector<records::Transaction>>> list_all_transactions_grouped(Context& app);

// Saves one transaction with its mirror (setting autoMirrorClearingTransaction), then rebuilds the
// derived histories, clears the quote-metrics cache and schedules a flush. Refuses the total item
// ("Transactions are not allowed for Total") and an item id that is not an id ("invalid transaction
// item_id '<id>'") without opening the file.
[[nodiscard]] Status save_transaction(Context& app, const records::Transaction& tx);

// As save_transaction for a list, all or nothing. An empty list does nothing.
[[nodiscard]] Status save_bulk_transactions(Context& app, const std::vector<records::Transaction>& txs);

// As save_bulk_transactions; on a failure about one record, `failed_at` learns that record's index.
[[nodiscard]] Status save_bulk_transactions_naming_record(Context& app, const std::vector<records::Transaction>& txs,
                                                          std::size_t& failed_at);

// Deletes one transaction (with its mutual mirror); the after-effects run even when nothing matched.
[[nodiscard]] Status delete_transaction(Context& app, std::string_view id);

// As delete_transaction for a list, all or nothing. An empty list does nothing.
[[nodiscard]] Status delete_bulk_transactions(Context& app, const std::vector<std::string>& ids);

// Quantity and cost basis, first in first out: a buy of Q > 0 is a batch at unit cost price + taxes/Q;
// a sell consumes the oldest batches (a sell beyond what is held is cut at what is held, with a
// warning naming the item and the date); the cost basis is the remaining batches' cost, 0 when below
// 0. An item id that is no number holds nothing: (0, 0). A portfolio that cannot be opened or read
// answers portfolio_read_error (item_ops.h), never (0, 0) (logged at warn).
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

// The wall clock's nanoseconds since 1970 as decimal text: the suffix of a generated text id.
std::string nanos_since_epoch_text();

}  // namespace zentrova::portfolio
