#pragma once
// The statements on quote_history other than the store routine (quote_store.h): reads, moves and
// deletes of quote rows, by item, row id or time. Every function here answers the database's own
// error (kind and text as SQLite gave them); callers add their context.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "db/sqlite_db.h"

namespace zentrova::portfolio {

// Calls fn once per quote row of an item, in table order, with the statement positioned on the row;
// its columns are row_id, timestamp, price, open, min, max, volume. Uses the connection's cache.
db::Status for_each_item_quote_row(db::Connection& connection, std::int64_t item_id,
                                   const std::function<void(const db::Statement&)>& fn);

// The same for the item's rows at or after `from` (epoch seconds), by the quote index.
db::Status for_each_item_quote_row_from(db::Connection& connection, std::int64_t item_id, std::int64_t from,
                                        const std::function<void(const db::Statement&)>& fn);

// Deletes one quote row by row id (cached statement). No row of that id is not an error.
db::Status delete_quote_row(db::Connection& connection, std::int64_t row_id);

// An uncached delete_quote_row statement for a loop of deletes (reset between rows): ?1 the row id.
db::Result<db::Statement> quote_row_delete_statement(db::Connection& connection);

// Sets the price of quote rows, leaving their other values as they are, through one cached
// statement: pairs of row id and price.
db::Status set_quote_row_prices(db::Connection& connection, std::span<const std::pair<std::int64_t, double>> prices);

// Sets price, open, low, high and volume of one quote row (cached statement).
db::Status set_quote_row_values(db::Connection& connection, std::int64_t row_id, double price, std::optional<double> open,
                                std::optional<double> low, std::optional<double> high, std::optional<double> volume);

// The number of quote rows of an item (cached statement, reset after the read).
db::Result<std::int64_t> count_item_quote_rows(db::Connection& connection, std::int64_t item_id);

// True when the item has a quote row whose time is the date of none of the same item's
// transactions (cached statement).
db::Result<bool> item_has_quote_off_transaction_dates(db::Connection& connection, std::int64_t item_id);

// The cash history's check mark: a row of server_config (type "cashHistoryChecked") holding the
// highest quote row id when the derived cash history was last written or found complete, so that
// only rows stored since need checking. The quote store forgets the mark whenever it stores a quote
// of the cash item; the derived history writes it again.
//
// True when the cash item has a quote row at a time that is the date of none of its transactions:
// with a mark, only rows from the marked id on are looked at (an index range on the row id); without
// one, or when the highest row id is now below it (rows were deleted, so a new row may have taken a
// checked id), every cash row is.
db::Result<bool> cash_history_has_foreign_rows(db::Connection& connection, std::int64_t cash_item_id);

// Writes the mark at the current highest quote row id (call inside the write that completed the history).
db::Status mark_cash_history_checked(db::Connection& connection);

// Removes the mark; the next check then looks at the whole cash history once.
db::Status forget_cash_history_check(db::Connection& connection);

// The newest quote row of an item (highest time, then highest row id), as stored.
struct NewestQuoteRow {
  std::optional<std::int64_t> epoch;  // nothing when the stored time is not an INTEGER
  std::optional<double> price;        // nothing when the stored price is NULL
  bool plain = false;                 // open, low, high and volume all NULL
};
// Nothing when the item has no quote row (cached statement).
db::Result<std::optional<NewestQuoteRow>> newest_item_quote_row(db::Connection& connection, std::int64_t item_id);

struct LatestQuotePrice {
  double price = 0;
  std::int64_t epoch = 0;
};
// Price and time of an item's row of the highest time (ties in no set order); nothing when the item
// has none, when its values do not read as a number and an integer, or when the database fails.
std::optional<LatestQuotePrice> latest_quote_price(db::Connection& connection, std::int64_t item_id);

// Every item's newest price as latest_quote_price reads it, gathered by one pass over the items that
// have quotes (quotes::newest_quotes_with_conn) instead of a seek per item.
struct NewestQuotePrices {
  std::map<std::int64_t, LatestQuotePrice> price;  // items whose newest row reads as a number at an integer time
  std::set<std::int64_t> quoted;                   // every integer item id that has a quote row

  // As latest_quote_price(connection, item_id): from `price`; none for an item without quote rows;
  // the item's own seek for one whose newest row did not read.
  [[nodiscard]] std::optional<LatestQuotePrice> of(db::Connection& connection, std::int64_t item_id) const;
};

// Deletes the quote rows of an item whose time is after epoch seconds (cached statement).
db::Status delete_item_quotes_after(db::Connection& connection, std::int64_t item_id, std::int64_t epoch);

// An uncached statement over an item's quote rows within a time range, both ends included, in
// table order; the caller binds ?1 the item id, ?2 and ?3 the first and last epoch second. Columns:
// row_id, price, open, min, max, volume.
db::Result<db::Statement> item_quote_rows_in_range_statement(db::Connection& connection);

// Deletes every quote row of every item (uncached).
db::Status delete_all_quote_rows(db::Connection& connection);

// Copies every quote row of the item whose id reads as source_item_id (compared as text) to the
// item new_item_id, in time order then row order, with new row ids (uncached statement).
db::Status copy_item_quote_rows(db::Connection& connection, std::int64_t new_item_id, std::string_view source_item_id);

}  // namespace zentrova::portfolio
