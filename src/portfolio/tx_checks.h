#pragma once
// Checks a write of transactions must pass before it is committed: no negative units, no buy or sell
// without units, and no sell of more units than the item holds at that sell's date.
//
// Holdings are replayed over every buy and sell of an item in the order the quantity and cost are
// computed (date, then id). A sell beyond the holding is cut at what is held (as the readers cut it),
// so a file that already holds such a sell still opens and reads; a write is refused only when it
// makes some sell exceed the holding by more than it did before.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// The units a record must carry: refuses a negative quantity (any type) and a buy or sell with no
// quantity. Texts: "Units must not be negative: <type> of <q> <item> on <date>", "Units are required
// for a <type> of <item> on <date>", and a buy or sell of 0 units: "Units must be above 0: <type> of 0
// <item> on <date>". It also refuses a negative price on a buy, sell or dividend and a
// negative amount on a dividend: "Price must not be negative: <p> for a <type> of <item> on <date>",
// "Amount must not be negative: <a> for a dividend of <item> on <date>". Credits and debits are left
// to the cash sign rule. A value that is not a finite number is refused: "<Units|Price|Amount|Taxes>
// must be a finite number: <v> for a <type> of <item> on <date>". The item is named through
// `connection` (its name, else its id).
[[nodiscard]] Status check_transaction_units(db::Connection& connection, const records::Transaction& tx);

// How far each sell of an item exceeds the holding at its date (only sells that do), by row id text.
struct Oversell {
  std::string row_id;
  std::int64_t date = 0;  // epoch seconds (0 when the row keeps a date text)
  std::string date_text;  // the stored text of a row of an older layout
  double held = 0;
  double sold = 0;
};
using Oversells = std::vector<Oversell>;  // in date and id order

// The oversells of each item, replayed from the rows as they stand in `connection`. The cash item,
// whose buys and sells are deposits and withdrawals of money, has none.
[[nodiscard]] Result<std::map<std::int64_t, Oversells>> find_oversells(db::Connection& connection,
                                                                       const std::set<std::int64_t>& items);

// The earliest sell in `after` that exceeds its holding by more than it did in `before` (by row id),
// as the refusal "Cannot sell <sold> <item> on <date>: only <held> held at that date".
struct OversellRefusal {
  std::int64_t item_id = 0;
  std::string row_id;
  std::string message;
};
// With `growth_counts` off, a sell that was already short counts only when it was not before (a
// split rescales an old shortfall with everything else).
[[nodiscard]] std::optional<OversellRefusal> new_oversell(db::Connection& connection,
                                                          const std::map<std::int64_t, Oversells>& before,
                                                          const std::map<std::int64_t, Oversells>& after,
                                                          bool growth_counts = true);

// The item a stored row belongs to (an id text as a record carries it); nothing when no row matches.
[[nodiscard]] std::optional<std::int64_t> stored_item_of(db::Connection& connection, std::string_view id);

}  // namespace zentrova::portfolio
