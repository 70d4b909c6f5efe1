#pragma once
// The stored price history of the active portfolio (table quote_history): saving and deleting one
// quote or many, the item lists, the chart's range query and the newest quote per item.
//
// Every operation opens its own connection to the active portfolio and closes it before returning.
// Every successful write clears the quote-metrics cache and schedules the delayed background flush;
// every write runs in one transaction that holds the file's write lock, together with the total's
// history it changes (a rebuild from a past day or a snapshot), so the quotes and the totals are
// stored all together or not at all: a totals refresh that fails ("failed to rebuild total history: ",
// "failed to update total investment snapshot: " + cause) fails the write and is logged at error. The list queries never fail: a failure answers an empty list or map
// and is logged at warn with its cause.
//
// Log target "app_lib::quote_ops".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "quotes/context.h"
#include <functional>

#include "db/sqlite_db.h"
#include "portfolio/quote_rows.h"
#include "records/quote_records.h"

namespace zentrova::quotes {

// Stores one quote under the intraday rule of disableIntradayQuoteStorage. A quote of an item with
// transactions on a past day (or on the day an edited row had) rebuilds the total's daily history from
// that day; otherwise a held item's quote adds a total snapshot. Errors: "invalid quote price for id <id>: <price>" (before
// anything is opened), "invalid quote item id: <text>", or the portfolio's and the store's errors.
[[nodiscard]] Status save_quote(Context& app, const records::QuoteHistoryRowIn& row);

// Stores every row or none, in list order (a later row of the same day wins under the intraday
// rule). An empty list does nothing at all. Errors: the price error of the first non-finite price
// (before anything is opened), "failed to open SQLite transaction for bulk quotes: ",
// "invalid quote item id in bulk save: <text>", a store error, "failed to commit bulk quotes
// transaction: ".
[[nodiscard]] Status save_bulk_quotes(Context& app, const std::vector<records::QuoteHistoryRowIn>& rows);

// Produces the rows of a streamed bulk save one at a time: answers the next row (valid until the next
// call), nullptr after the last one, or fails with a text that ends the save.
using QuoteRowSource = std::function<Result<const records::QuoteHistoryRowIn*>()>;

// `save_bulk_quotes` for more rows than fit in memory at once: the rows are taken from `next` inside
// the one transaction, and a source error rolls everything back and is returned unchanged. A
// non-finite price fails with the price error as it is reached. A source with no rows stores nothing
// and logs nothing.
[[nodiscard]] Status save_bulk_quotes_from(Context& app, const QuoteRowSource& next);

// One new quote of an import: item, time in epoch seconds and the values.
struct QuoteValues {
  std::int64_t item_id = 0;
  std::int64_t seconds = 0;
  double price = 0;
  std::optional<double> open, low, high, volume;
};
// Produces the quotes of an import one at a time, like QuoteRowSource.
using QuoteValueSource = std::function<Result<const QuoteValues*>()>;

// `save_bulk_quotes_from` for new quotes (no row ids) known as values, under the intraday rule the
// caller read from the settings (the order it gave the rows in was made for it): every quote or none, stored
// through portfolio::QuoteImportWriter, so the result is that of storing them one by one in the
// order given; feed them by item, then time, for speed. Errors: "failed to open SQLite transaction
// for bulk quotes: ", a store error (a non-finite value: "invalid quote <field>: <value> is not a
// finite number"), a source error unchanged, "failed to commit bulk quotes transaction: ".
[[nodiscard]] Status import_quote_values_from(Context& app, const QuoteValueSource& next, bool one_quote_per_day);

// Deletes one quote (an id matching no row is no error) and refreshes the total item's history: from
// the quote's day on for a past quote of an item with transactions, else by a snapshot.
// Errors: "invalid quote row id: <text>", "failed to delete quote row: <cause>".
[[nodiscard]] Status delete_quote(Context& app, std::string_view id);

// Deletes every listed quote or none. An empty list does nothing at all. Errors:
// "failed to open SQLite transaction for bulk quote delete: ", "invalid quote row id in bulk delete: ",
// "failed to delete quote row in bulk delete: ", "failed to commit bulk quote delete transaction: ".
[[nodiscard]] Status delete_bulk_quotes(Context& app, const std::vector<std::string>& ids);

// Replaces the total item's ("2") history within local calendar days: deletes its quotes whose local
// day lies from from_date to to_date inclusive ("YYYY-MM-DD"; an absent bound does not limit, so with
// neither every total quote goes), then stores the rows in list order under the intraday rule of
// disableIntradayQuoteStorage. Every row must be of item "2", have a finite price and a time whose
// local day lies within the bounds; all of it happens in one IMMEDIATE transaction or none of it does.
// Then the quote-metrics cache is cleared and the delayed flush scheduled. Errors (nothing changed):
// the invalid-local-date message, "fromDate <from> is after toDate <to>", "row <n> is not of the total
// item: <item_id>", the invalid-timestamp or price message, "row <n> at <timestamp> is outside the
// replaced days", "failed to open SQLite transaction for total history: ", "failed to delete total
// history: ", a store error, "failed to commit total history transaction: ".
[[nodiscard]] Status replace_total_history(Context& app, const std::optional<std::string>& from_date,
                                           const std::optional<std::string>& to_date,
                                           const std::vector<records::QuoteHistoryRowIn>& rows);

// The item's quotes, newest first (equal times: larger row id first). A portfolio that cannot be read
// is an error, never an empty history (the page would show "no quotes" for quotes it could not read):
// "list_all_quotes: failed to open portfolio database: " + cause, "list_all_quotes: invalid item_id
// '<id>'", "list_all_quotes: failed to prepare statement: " / "...: failed to query rows: " + cause;
// each is also logged at warn.
[[nodiscard]] Result<std::vector<records::QuoteHistoryRow>> list_all_quotes(Context& app, std::string_view item_id);

// Every item's quotes by item id text, each list newest first. Errors as list_all_quotes (open and
// prepare) with the prefix "list_all_quotes_grouped: ".
[[nodiscard]] Result<std::unordered_map<std::string, std::vector<records::QuoteHistoryRow>>> list_all_quotes_grouped(
    Context& app);

// The item's quotes with from <= time <= to (RFC 3339 bounds), oldest first (equal times: smaller
// row id first); rows that cannot be read are left out and logged as for list_all_quotes. Errors
// (each also logged at warn): "get_quote_history: failed to open portfolio database: " + cause,
// "get_quote_history: invalid item_id '<id>'", "get_quote_history: invalid 'from' timestamp '<text>': "
// + cause (the same for 'to'), "get_quote_history: failed to prepare statement: " / "...: failed to
// query rows: " + the database's error.
[[nodiscard]] Result<std::vector<records::QuoteHistoryRow>> get_quote_history(Context& app, std::string_view item_id,
                                                                              std::string_view from, std::string_view to);

// The newest quote of every item (ascending item id; equal times: the larger row id). Errors:
// "get_latest_prices: failed to open portfolio database: ", "...: failed to prepare statement: ",
// "...: failed to query rows: " with the cause. While the file's state is the one an earlier answer
// (or the open of the portfolio) was read under, that answer is given again.
[[nodiscard]] Result<std::vector<records::LatestPrice>> get_latest_prices(Context& app);
// get_latest_prices's answer on an open connection, without its cache; `prices` (optional) receives
// every item's newest price as portfolio::latest_quote_price reads it, for the total snapshot.
[[nodiscard]] Result<std::vector<records::LatestPrice>> newest_quotes_with_conn(db::Connection& conn,
                                                                                portfolio::NewestQuotePrices* prices);

// The same for the listed items (empty, malformed and repeated ids dropped; none left: an empty list
// without opening the portfolio). Errors as get_latest_prices with the prefix
// "get_latest_prices_for_items: ".
[[nodiscard]] Result<std::vector<records::LatestPrice>> get_latest_prices_for_items(
    Context& app, const std::vector<std::string>& item_ids);

// Steps a started quote query (row_id, item_id, timestamp, price, open, min, max, volume) to its end
// and maps its rows, as db::collect_rows_with_logging (db/mapped_rows.h) does, logging on the
// target "app_lib::quote_ops"; a failing step is an error.
Result<std::vector<records::QuoteHistoryRow>> collect_rows_with_logging(db::Statement& statement, std::string_view label);

}  // namespace zentrova::quotes
