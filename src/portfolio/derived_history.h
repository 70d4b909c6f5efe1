#pragma once
// The derived quote histories of the two system items: the cash item's running balance (id 1) and
// snapshots of the total value (id 2), and the held quantity of an item.
//
// All functions work on the caller's connection; inside a caller's transaction they take part in it.
// Log target "app_lib::native_utils".
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "portfolio/quote_rows.h"
#include "records/quote_records.h"

namespace zentrova::portfolio {

inline constexpr std::int64_t kCashItemId = 1;
inline constexpr std::int64_t kTotalItemId = 2;

struct TotalBase;

// The one rounding rule of every total the program stores (a snapshot, a day of the total's history):
// each part (a holding's units x price, the cash balance) counts rounded to the cent, half away from
// zero, and the parts add up in whole cents. A total is then the same whatever the order of its parts
// and however it was reached: summed whole, or changed by the difference a change makes.
class TotalValue {
 public:
  // The largest part counted, in either sign; a part beyond it (or not finite) is left out.
  static constexpr double kLargestPart = 1e13;

  // A part's cents; nothing when the part is not finite or beyond kLargestPart.
  [[nodiscard]] static std::optional<std::int64_t> cents_of(double part);
  // The cents of a stored total when it is exactly an amount this rule gives; nothing otherwise.
  [[nodiscard]] static std::optional<std::int64_t> stored_cents(double stored);
  [[nodiscard]] static double amount_of(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

  // Adds one part; false, adding nothing, when it is not a part cents_of counts or the sum would
  // leave the range of whole cents.
  bool add(double part);
  bool add_cents(std::int64_t cents);
  [[nodiscard]] std::int64_t cents() const { return m_cents; }
  [[nodiscard]] double amount() const { return amount_of(m_cents); }

 private:
  std::int64_t m_cents = 0;
};

// Replaces the whole quote history of the cash item with the running balance of its transactions,
// in date order (then id order):
// - a credit or debit whose mirror id names another transaction of the cash item is left out;
// - with a finite amount A and taxes T (0 when absent): a dividend adds A - T, a buy or credit adds A,
//   a sell or debit subtracts A;
// - without a usable amount, a buy or sell with a finite quantity Q at price P (1 when absent): a buy
//   adds Q * P + T, a sell subtracts Q * P - T;
// - every other row is left out.
// Each counted transaction yields a quote at its date holding the balance after it (one per local day
// when one_quote_per_day is on: the day's last); no counted transaction yields one quote of 0 now.
// Atomic: the old history stays exactly as it was unless the whole new one is in place. Rows that
// already hold the right value are kept (with their row ids); only differences are written.
// Errors: "cash quote init: prepare tx query: ", "cash quote init: query tx rows: ",
// "cash quote init: collect tx rows: ", "cash quote recompute: clear old rows: " (each with the
// database's message), or the quote store's error.
[[nodiscard]] Status rebuild_cash_quote_history(db::Connection& connection, bool one_quote_per_day);

// Builds the cash history when the cash item has no quote at all; otherwise does nothing.
// Errors: "cash quote init: count existing quotes: " + message, or rebuild_cash_quote_history's.
[[nodiscard]] Status ensure_cash_quote_history_initialized(db::Connection& connection, bool one_quote_per_day);

// The item's net held quantity: buys are batches consumed first in, first out by sells (a sell
// beyond the batches held removes what is held; the result is never below 0). Rows that cannot be
// read are skipped. Error (also logged at warn): "failed to compute held quantity of item_id=<id>: "
// + the database's message, when the transactions cannot be queried.
[[nodiscard]] Result<double> compute_qty_from_conn_by_row_id(db::Connection& connection, std::int64_t item_id);

// Stores one total snapshot: the sum over the non-system items with a held quantity above 0 of
// quantity * latest price, plus the cash item's latest price, dated by the newest quote that went
// into it. Items without a quote are skipped; when no quote goes in, nothing is stored. The stored
// snapshot is the total's newest row: total rows dated after it are removed with the same
// transaction (they were made of quotes that are gone). `held_units`, when given, holds each item's
// held quantity as compute_qty_from_conn_by_row_id answers it (an item absent holds nothing), read by
// the caller from the same file; without it each item's quantity is read here. A snapshot that is
// stored already (its time, its value) is left as it is: nothing is written. Errors: "total snapshot: prepare items: ",
// "total snapshot: query items: ", "total snapshot: remove later rows: " + the database's message,
// a held-quantity error (no snapshot is stored then: a total missing an item is never stored as if
// right), or the quote store's error; after an error the total history is as it was.
// `newest`, when given, holds the items' newest prices read by the caller from the same file.
// `base`, when given, was captured before a change of the transactions of its items: the snapshot is
// then the stored newest total changed by the difference those items make, when that row allows it.
[[nodiscard]] Status upsert_total_investment_snapshot(db::Connection& connection, bool one_quote_per_day,
                                                      const std::map<std::int64_t, double>* held_units = nullptr,
                                                      const NewestQuotePrices* newest = nullptr,
                                                      const TotalBase* base = nullptr);

// What a change did to the cash item's transactions, when the caller knows it.
struct CashChange {
  // Only rows were added (nothing replaced or deleted), so the history can be extended instead of
  // rebuilt when the added cash rows all come after the existing ones.
  bool only_added = false;
  std::vector<std::int64_t> added_cash_ids;  // ids of the added rows of the cash item
};

// Brings the cash history up to date from `from` (epoch seconds; with one_quote_per_day from the
// start of its local day) on, after a change that touched no cash transaction dated before that: the
// balance carried in is the stored row of the newest counted transaction before it, and only rows
// from there on are read and rewritten (with the values and row-keeping rules of a rebuild). Applies
// when the history before `from` is complete (it ends at that transaction with a plain row, holds no
// row at a time of no cash transaction: cash_history_has_foreign_rows) and every cash date is an
// integer; answers false otherwise, changing nothing. Errors as rebuild_cash_quote_history's; after
// an error nothing changed.
[[nodiscard]] Result<bool> rebuild_cash_quote_history_from(db::Connection& connection, std::int64_t from,
                                                           bool one_quote_per_day);

// Extends the cash history by the balances after cash transactions added after every existing one
// (by date, then id). Applies only when the history ends exactly at the newest existing counted cash
// transaction (its time, a plain row), which is how a complete history ends; answers false otherwise,
// changing nothing. Same values as a rebuild, without reading the whole history.
[[nodiscard]] Result<bool> extend_cash_quote_history(db::Connection& connection, std::span<const std::int64_t> added_ids,
                                                     bool one_quote_per_day);

// Replaces the total's quotes with times in [lower, upper) by `rows` (quote rows of the total, stored
// in order under the intraday rule), all in one savepoint of the caller's connection; answers how
// many quotes were deleted. Errors: "failed to delete total history: " + the database's message, or
// the quote store's error; after an error nothing changed.
[[nodiscard]] Result<std::int64_t> replace_total_rows(db::Connection& connection, std::int64_t lower, std::int64_t upper,
                                                      std::span<const records::QuoteHistoryRowIn> rows,
                                                      bool one_quote_per_day);

// One value of the total's history.
struct TotalRow {
  std::int64_t epoch = 0;  // seconds
  double value = 0;
};

// The total's value at the end of every local calendar day, from the local day holding `from` on,
// that has a quote of an active item (an item other than the total with a stored transaction; the
// cash item's own and mirror rows count): the cash item's latest price plus units * latest price of
// every other item holding units at the day's end (buys and sells first in, first out, a sell cut
// at what is held), dated by the day's latest quote of an active item. A day without a contribution
// gives no row. `day_start` is the first second of the local day holding `from`.
struct DailyTotals {
  std::int64_t day_start = 0;
  std::vector<TotalRow> rows;
};
[[nodiscard]] Result<DailyTotals> compute_daily_totals_from(db::Connection& connection, std::int64_t from);

// One local day of a walk over some items' quotes and trades: its first second, the newest time of
// those items' latest quotes (or trades) that lies within it, their value at its end in whole cents
// (TotalValue) and whether any of them counted.
struct WalkedDay {
  std::int64_t start = 0;
  std::optional<std::int64_t> time;
  std::int64_t cents = 0;
  bool contributed = false;
};

// What the items a change touches give the total before the change: read by the caller before it
// writes (capture_total_base) and handed to refresh_derived_snapshots after, so that the stored total
// changes by the difference the change makes instead of being summed again over every item. The other
// items' share is taken from the stored total rows, which hold exactly TotalValue amounts when this
// program wrote them; a stored row that does not, or a day whose share cannot be told apart, makes
// the whole sum be computed again as before.
struct TotalBase {
  std::vector<std::int64_t> items;  // the touched items and the cash item, ascending
  // The snapshot: the touched items' parts summed and the newest time among them (none: no part).
  bool snapshot = false;
  std::int64_t snapshot_cents = 0;
  std::optional<std::int64_t> snapshot_epoch;
  // The daily history from the local day of `from` on, when the change reaches back so far that the
  // history is to be changed: the stored rows' days and the touched items' own days walked before the
  // change, the first day on which every day with a quote had a stored row (the local day of the cash
  // item's first quote, when the cash item has transactions), and the other active items' quote and
  // trade times before that day.
  std::optional<std::int64_t> from;
  std::int64_t day_start = 0;
  std::vector<WalkedDay> days;
  std::optional<std::int64_t> covered_from;
  std::vector<std::int64_t> others;              // the other active items, ascending
  std::vector<std::int64_t> other_times;         // their quote and trade times before covered_from, ascending
  bool others_start_empty = false;               // none of them has a quote or a trade before day_start
};

// Reads the TotalBase of a change that touches the transactions of `items` and reaches back to `from`
// (none: it changes no day of the history), before the change is written, on the connection and in
// the transaction that will write it. Errors: the database's message.
[[nodiscard]] Result<TotalBase> capture_total_base(db::Connection& connection, const std::set<std::int64_t>& items,
                                                   std::optional<std::int64_t> from);

// After a change that reaches back to `from` (epoch seconds: a backdated transaction, imported
// quotes): when that time's local day is before today, or the total has rows on a later local day,
// the total's history from that day on is made to hold exactly the daily totals, so that no stored
// total still shows the portfolio as it was before the change: rows that hold their day's value stay
// (with their row ids), a row at a day's time takes the new value in place, every other row from the
// day on goes. Atomic (a savepoint). Answers whether rows were rebuilt.
// With `base` (captured before the change, from the same `from`) the rows are changed by the difference
// the change makes where the stored rows allow it; the result is the same to the cent.
[[nodiscard]] Result<bool> rebuild_total_history_from(db::Connection& connection, std::int64_t from, bool one_quote_per_day,
                                                      const TotalBase* base = nullptr);

// After a change of transactions, a split or an item copy: brings the cash history up to date and
// stores a total snapshot. With `change` telling that rows were only added, nothing is done to the
// cash history when none of them is a cash row, and it is extended when they all come last; with
// `changed_from` it is brought up to date from that time on (rebuild_cash_quote_history_from); in
// every other case it is rebuilt whole. With `changed_from` (the earliest time the change touched), a total
// history that reaches past that time's local day is rebuilt from that day on
// (rebuild_total_history_from), which then stands for the snapshot. Runs inside the caller's
// transaction, and the caller's change and its histories succeed or fail together: a failure is
// returned ("failed to recompute cash quote history: ", "failed to rebuild total history: ",
// "failed to update total investment snapshot: ", each with the cause), and the caller rolls back.
// `base`, when given, is the TotalBase the caller captured before the change with `changed_from`.
[[nodiscard]] Status refresh_derived_snapshots(db::Connection& connection, bool one_quote_per_day,
                                               const CashChange* change = nullptr,
                                               std::optional<std::int64_t> changed_from = std::nullopt,
                                               const TotalBase* base = nullptr);

}  // namespace zentrova::portfolio
