#pragma once
// What the sources of the derived histories share, for them only: derived_history.cpp (the rounding
// of totals, the stored rows of a derived history and how they are made to hold wanted values, the
// daily history's rebuild), cash_history.cpp, total_snapshot.cpp, total_days.cpp (the walk of the
// items' quotes and trades across local days) and total_difference.cpp (the TotalBase).
#include <date/tz.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "portfolio/derived_history.h"

namespace zentrova::portfolio::derived {

inline constexpr std::string_view kLogTarget = "app_lib::native_utils";
inline constexpr std::string_view kTotalClearPrefix = "failed to delete total history: ";

// Adds a part to a total by the total's rounding rule; a part the rule cannot count is left out and
// counted in `left_out` under its item.
void add_total_part(TotalValue& total, double part, std::int64_t item, std::map<std::int64_t, std::int64_t>& left_out);

// Logs, per item, how many parts add_total_part left out.
void report_left_out(const std::map<std::int64_t, std::int64_t>& left_out, std::string_view label);

// A value of a derived history at a time: the cash balance after a transaction, a day's total.
struct BalancePoint {
  std::int64_t epoch = 0;
  double balance = 0;
};

// A stored row of a derived history; `plain`: open, low, high and volume all absent.
struct StoredQuote {
  std::int64_t row_id = 0;
  std::int64_t epoch = 0;
  double price = 0;
  bool plain = false;
};

// The stored rows of a derived history (the cash item's or the total's), all of them or those at or
// after `from` (epoch seconds); errors begin with `prefix`.
Result<std::vector<StoredQuote>> read_derived_history(db::Connection& connection, std::int64_t item_id,
                                                      std::optional<std::int64_t> from, std::string_view prefix);

// Makes the stored rows `stored` of a derived history (the cash item's or the total's) hold exactly
// the values `wanted`, inside the caller's savepoint: rows that already hold a wanted quote stay;
// every other stored row goes. Rows of a time that several values share are all written anew, so
// that their row ids follow the transaction order and the newest of them is the value after the
// last. A failed delete answers `clear_prefix` with the database's message.
Status reconcile_derived_rows(db::Connection& connection, std::int64_t item_id, const std::vector<BalancePoint>& wanted,
                              const std::vector<StoredQuote>& stored, bool one_quote_per_day, std::string_view clear_prefix);

// The snapshot's parts of some items: the sum of held units x newest price of `item_ids` (non-system
// items; one without a quote is worth the price of its latest trade, one holding nothing counts
// nothing) and, with `with_cash`, the cash item's newest price; dated by the newest quote that went in
// (none: nothing went in). `held_units` and `newest` as upsert_total_investment_snapshot has them.
struct SnapshotSum {
  TotalValue sum;
  std::optional<std::int64_t> epoch;
  double cash = 0;
};

// The parts of the touched items in a snapshot (cash included).
Result<SnapshotSum> touched_snapshot_sum(db::Connection& connection, std::span<const std::int64_t> items);

// The first second of a local day; a midnight the clock skips starts the day at the change.
std::int64_t local_day_start(const date::time_zone* zone, date::local_days day);

// The active items: every item other than the total with a stored transaction, ascending.
Status read_active_items(db::Connection& connection, std::vector<std::int64_t>& out);

// The first second of the local day holding `epoch`.
std::int64_t day_start_of(const date::time_zone* zone, std::int64_t epoch);

// One pass over the quotes of `items` (active items) through the index, every item's quotes read in
// time order side by side, so that memory holds one row and the transactions of each item, never the
// prices. The next day is the local day of the oldest quote not yet read, of the oldest trade with a
// price before its item's first quote, or of the oldest time of `extra` (ascending) not yet reached.
// Without a quote up to a day's end, a holding is worth the price of its latest trade. `from` is
// clamped to the calendar's range.
Result<std::vector<WalkedDay>> walk_total_days(db::Connection& connection, std::span<const std::int64_t> items,
                                               std::int64_t from, std::span<const std::int64_t> extra,
                                               std::string_view label);

// Whether a change reaching back to `from` (clamped) changes the total's daily history: its local day
// is before today, or the total has rows on a later local day.
Result<bool> total_history_reaches(db::Connection& connection, std::int64_t from);

// The daily totals from `base.day_start` on after the change, as the stored rows changed by the
// difference the touched items make: on each day, the stored value less the touched items' value
// before the change, plus their value after it. None when a day's share of the other items or its
// time cannot be told from the stored rows (see TotalBase); the caller then sums every item again.
// `stored`: the total's stored rows from `base.day_start` on, as read_derived_history reads them.
Result<std::optional<std::vector<BalancePoint>>> totals_by_difference(db::Connection& connection, const TotalBase& base,
                                                                      const std::vector<StoredQuote>& stored);

}  // namespace zentrova::portfolio::derived
