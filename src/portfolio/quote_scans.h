#pragma once
// Uncached statements that stream quote_history for the quote screens and the metrics passes. Each
// factory prepares a fresh statement (finalized when dropped) and answers the database's error;
// the caller binds the parameters named below and steps it. The SQL text and the row order are part
// of each contract: the metrics passes and the screen loads depend on their query plans.
#include <string_view>

#include "db/sqlite_db.h"

namespace zentrova::portfolio {

// Columns of the full-row statements: row_id, item_id, timestamp, price, open, min, max, volume.

// ?1 item id: its rows, newest first (higher row id first among equal times). Full rows.
db::Result<db::Statement> item_quote_rows_newest_first_statement(db::Connection& connection);

// ?1 item id, ?2 and ?3 first and last epoch second (both included): its rows, oldest first (lower
// row id first among equal times). Full rows.
db::Result<db::Statement> item_quote_rows_in_time_range_statement(db::Connection& connection);

// Every row, by ascending item id, then newest first. Full rows.
db::Result<db::Statement> all_quote_rows_by_item_statement(db::Connection& connection);

// The newest row of every item that has quotes, ascending item id, found by one index seek per id.
// Columns: the id, then item_id, timestamp, price, open, min, max, volume.
db::Result<db::Statement> newest_quote_of_each_quoted_item_statement(db::Connection& connection);

// As above for the ids of ?1, a JSON array of item ids, in the array's order.
db::Result<db::Statement> newest_quote_of_listed_items_statement(db::Connection& connection);

// ?1 item id: its rows newest first. Columns: item_id, timestamp, price, open, min, max, volume.
db::Result<db::Statement> item_quote_values_newest_first_statement(db::Connection& connection);

// ?1 item id: the price of its newest row (higher row id first among equal times).
db::Result<db::Statement> newest_quote_price_statement(db::Connection& connection);

// Metrics scans. Columns: item_id, timestamp, price; rows by ascending item id, then newest first
// (higher row id first among equal times).
// Every row.
db::Result<db::Statement> metrics_rows_statement(db::Connection& connection);
// ?1 item id: that item's rows.
db::Result<db::Statement> item_metrics_rows_statement(db::Connection& connection);
// The rows of the items bound to the placeholders, a text "?1, ?2, ..., ?n".
db::Result<db::Statement> listed_items_metrics_rows_statement(db::Connection& connection,
                                                              std::string_view placeholders);

// The quotes export: every row of an item that exists, by ascending symbol, then oldest first.
// Columns: the item's name and symbol, timestamp, price, open, min, max, volume.
db::Result<db::Statement> quote_export_rows_statement(db::Connection& connection);

// The distinct item ids of quote_history, ascending, by one index seek per id. Column: item_id.
db::Result<db::Statement> quoted_item_ids_statement(db::Connection& connection);

}  // namespace zentrova::portfolio
