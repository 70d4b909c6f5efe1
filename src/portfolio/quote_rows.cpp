#include "portfolio/quote_rows.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kItemQuoteRows =
    "SELECT row_id, timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1";
constexpr std::string_view kDeleteQuoteRow = "DELETE FROM quote_history WHERE row_id = ?1";
constexpr std::string_view kSetQuoteRowPrice = "UPDATE quote_history SET price = ?1 WHERE row_id = ?2";
constexpr std::string_view kSetQuoteRowValues =
    "UPDATE quote_history SET price = ?1, open = ?2, min = ?3, max = ?4, volume = ?5 "
    "WHERE row_id = ?6";
constexpr std::string_view kCountItemQuoteRows = "SELECT COUNT(*) FROM quote_history WHERE item_id = ?1";
constexpr std::string_view kQuoteOffTransactionDates =
    "SELECT EXISTS (SELECT 1 FROM quote_history q WHERE q.item_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM tx t WHERE t.item_id = ?1 AND t.date = q.timestamp))";
constexpr std::string_view kNewestItemQuoteRow =
    "SELECT timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 ORDER BY timestamp "
    "DESC, row_id DESC LIMIT 1";
constexpr std::string_view kLatestQuotePrice =
    "SELECT price, timestamp FROM quote_history WHERE item_id = ?1 ORDER BY timestamp DESC LIMIT 1";
constexpr std::string_view kDeleteItemQuotesAfter = "DELETE FROM quote_history WHERE item_id = ?1 AND timestamp > ?2";
constexpr std::string_view kItemQuoteRowsInRange =
    "SELECT row_id, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND "
    "timestamp <= ?3";
constexpr std::string_view kDeleteAllQuoteRows = "DELETE FROM quote_history;";
constexpr std::string_view kCopyItemQuoteRows =
    "INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) SELECT ?1, "
    "timestamp, price, open, min, max, volume FROM quote_history WHERE CAST(item_id AS TEXT) "
    "= ?2 ORDER BY timestamp ASC, row_id ASC";

}  // namespace

db::Status for_each_item_quote_row(db::Connection& connection, std::int64_t item_id,
                                   const std::function<void(const db::Statement&)>& fn) {
  auto stmt = connection.cached(kItemQuoteRows);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return db::fail(row.error());
    if (!*row) break;
    fn(*stmt);
  }
  return {};
}

db::Status delete_quote_row(db::Connection& connection, std::int64_t row_id) {
  auto stmt = connection.cached(kDeleteQuoteRow);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, row_id); !b) return db::fail(b.error());
  return stmt->run();
}

db::Result<db::Statement> quote_row_delete_statement(db::Connection& connection) {
  return connection.prepare(kDeleteQuoteRow);
}

db::Status set_quote_row_price(db::Connection& connection, std::int64_t row_id, double price) {
  auto stmt = connection.cached(kSetQuoteRowPrice);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind_all(price, row_id); !b) return db::fail(b.error());
  return stmt->run();
}

db::Status set_quote_row_values(db::Connection& connection, std::int64_t row_id, double price,
                                std::optional<double> open, std::optional<double> low, std::optional<double> high,
                                std::optional<double> volume) {
  return db::run_statement(connection, kSetQuoteRowValues, "", price, open, low, high, volume, row_id);
}

db::Result<std::int64_t> count_item_quote_rows(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kCountItemQuoteRows);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  const std::int64_t count = *row ? stmt->column_int64(0) : 0;
  stmt->reset();
  return count;
}

db::Result<bool> item_has_quote_off_transaction_dates(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kQuoteOffTransactionDates);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  return !*row || stmt->column_int64(0) != 0;
}

db::Result<std::optional<NewestQuoteRow>> newest_item_quote_row(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kNewestItemQuoteRow);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  if (!*row) return std::optional<NewestQuoteRow>{};
  NewestQuoteRow out;
  if (stmt->column_type(0) == db::ColumnType::kInteger) out.epoch = stmt->column_int64(0);
  if (stmt->column_type(1) != db::ColumnType::kNull) out.price = stmt->column_double(1);
  out.plain = stmt->column_is_null(2) && stmt->column_is_null(3) && stmt->column_is_null(4) &&
              stmt->column_is_null(5);
  return std::optional<NewestQuoteRow>{out};
}

std::optional<LatestQuotePrice> latest_quote_price(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kLatestQuotePrice);
  if (!stmt || !stmt->bind(1, item_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto price = stmt->read_real(0);
  auto epoch = stmt->read_integer(1);
  if (!price || !epoch) return std::nullopt;
  return LatestQuotePrice{*price, *epoch};
}

db::Status delete_item_quotes_after(db::Connection& connection, std::int64_t item_id, std::int64_t epoch) {
  auto stmt = connection.cached(kDeleteItemQuotesAfter);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  if (auto b = stmt->bind(2, epoch); !b) return db::fail(b.error());
  if (auto done = stmt->step(); !done) return db::fail(done.error());
  stmt->reset();
  return {};
}

db::Result<db::Statement> item_quote_rows_in_range_statement(db::Connection& connection) {
  return connection.prepare(kItemQuoteRowsInRange);
}

db::Status delete_all_quote_rows(db::Connection& connection) { return connection.exec(kDeleteAllQuoteRows); }

db::Status copy_item_quote_rows(db::Connection& connection, std::int64_t new_item_id, std::string_view source_item_id) {
  return db::run_statement(connection.prepare(kCopyItemQuoteRows), "", new_item_id, source_item_id);
}

}  // namespace zentrova::portfolio
