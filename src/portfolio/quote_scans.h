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

// ?1 item id: the price of its newest row whose time and price are usable (db/stored_values.h;
// higher row id first among equal times).
db::Result<db::Statement> newest_quote_price_statement(db::Connection& connection);

// Metrics seeks, each on ?1 an item id and over its rows that read (an integer time, a number for
// price), newest first meaning by time, then by higher row id. Columns: row_id, timestamp, price.
// Its two newest rows.
db::Result<db::Statement> metrics_newest_rows_statement(db::Connection& connection);
// Its two newest rows at or before ?2, an epoch second.
db::Result<db::Statement> metrics_rows_at_or_before_statement(db::Connection& connection);
// Its oldest row.
db::Result<db::Statement> metrics_oldest_row_statement(db::Connection& connection);
// Column: the number of its rows that read, counted through the index (every row stepped).
db::Result<db::Statement> metrics_rows_counted_statement(db::Connection& connection);

// The quotes export: every row of an item that exists, by ascending symbol, then oldest first.
// Columns: the item's name and symbol, timestamp, price, open, min, max, volume, item_id.
db::Result<db::Statement> quote_export_rows_statement(db::Connection& connection);

// The distinct item ids of quote_history, ascending, by one index seek per id. Column: item_id.
db::Result<db::Statement> quoted_item_ids_statement(db::Connection& connection);

}  // namespace zentrova::portfolio
