#pragma once
// Reading the tx table: the columns of a transaction query, one row as a record, the declared type of
// a column, and whole queries with bounded error logging.
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// The query map_transaction_row reads; callers add their WHERE and ORDER BY.
inline constexpr std::string_view kTxSelectColumns =
    "SELECT id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, recurring_id FROM tx";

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

// Steps a prepared transaction query (columns as map_transaction_row reads them, parameters bound)
// to its end and maps every row, as db::collect_rows_with_logging (db/mapped_rows.h) does, logging
// on the target "app_lib::quote_ops"; a failing step is an error.
Result<std::vector<records::Transaction>> collect_rows_with_logging(db::Statement& statement, std::string_view label);

}  // namespace zentrova::portfolio
