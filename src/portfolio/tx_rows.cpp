/*
 * Turns rows of the tx table into records and tells how a column was declared. map_transaction_row
 * reads by position, so it and kTxSelectColumns must change together. The save code asks
 * column_has_integer_affinity whether ids and dates are kept as integers before it binds them.
 */
#include "portfolio/tx_rows.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "db/mapped_rows.h"
#include "db/store.h"
#include "portfolio/row_texts.h"
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {

Result<bool> column_has_integer_affinity(db::Connection& connection, std::string_view table, std::string_view column) {
  auto stmt = connection.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return fail(fmt::format("failed to inspect {} table schema: {}", table, stmt.error()));
  // `first` only chooses the error text: a failure on the first step means the schema could not be
  // read, a later one that a row of it could not.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return fail(first ? fmt::format("failed to read {} table schema: {}", table, row.error())
                        : fmt::format("failed to parse {} schema row: {}", table, row.error()));
    }
    // The rows ran out without a match. SQLite also gives no rows for an unknown table, so that
    // answers false too.
    if (!*row) return false;
    auto name = stmt->read_text(1);
    if (!name) return fail(fmt::format("failed to parse {} schema row: {}", table, name.error()));
    if (!ascii_iequals(*name, column)) continue;
    // Column 2 of table_info is the declared type: "BIGINT" gives true, "TEXT" false.
    return db::has_integer_affinity(stmt->column_text(2));
  }
}

db::Result<records::Transaction> map_transaction_row(const db::Statement& row) {
  records::Transaction tx;
  auto id = row.read_integer(0);
  if (!id) return fail(id.error());
  auto item = row.read_integer(1);
  if (!item) return fail(item.error());
  // The first column that fails decides the error, and read_transaction_rows sorts rows by its
  // kind, so the order of these reads matters.
  auto date = row.read_time(3);
  if (!date) return fail(date.error());
  auto mirror = row.read_optional_integer(9);
  if (!mirror) return fail(mirror.error());
  auto recurring = row.read_optional_integer(10);
  if (!recurring) return fail(recurring.error());
  RowTexts texts(row);
  auto type = texts.text(2);
  if (!type) return fail(type.error());
  auto quantity = row.read_optional_real(4);
  if (!quantity) return fail(quantity.error());
  auto price = row.read_optional_real(5);
  if (!price) return fail(price.error());
  auto amount = row.read_optional_real(6);
  if (!amount) return fail(amount.error());
  auto taxes = row.read_optional_real(7);
  if (!taxes) return fail(taxes.error());
  auto notes = texts.optional_text(8);
  if (!notes) return fail(notes.error());
  tx.id = std::to_string(*id);
  // Reported only once every column has been read; a row that fails earlier returns without this
  // report.
  texts.report("tx", "transaction " + tx.id);
  tx.item_id = std::to_string(*item);
  tx.type = TxWord(std::move(*type));
  tx.date = epoch_seconds_to_quote_timestamp(*date);
  tx.quantity = *quantity;
  tx.price = *price;
  tx.amount = *amount;
  tx.taxes = taxes->value_or(0.0);
  tx.notes = std::move(*notes);
  // The read itself was checked above; the inner optional is empty for NULL, and the link then
  // stays unset.
  if (*mirror) tx.mirror_tx_id = std::to_string(**mirror);
  if (*recurring) tx.recurring_id = std::to_string(**recurring);
  return tx;
}

Result<std::vector<records::Transaction>> collect_rows_with_logging(db::Statement& statement, std::string_view label) {
  return db::text_result(
      db::collect_rows_with_logging(statement, label, *log::get("app_lib::quote_ops"), map_transaction_row, 1));
}

}  // namespace zentrova::portfolio
