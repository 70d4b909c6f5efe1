/*
 * Reads, changes, copies and deletes quote_history rows through fixed SQL texts, and keeps a check
 * mark in server_config that shortens the search for cash quotes without a matching transaction.
 * Most functions take a cached or fresh statement, bind it, step it and pass a database error on;
 * latest_quote_price answers nothing instead. mark_cash_history_checked records the highest row
 * id, cash_history_has_foreign_rows starts its search there, and forget_cash_history_check sends
 * the next search back to the whole history. No transaction is begun here, so a caller that needs
 * several writes to succeed or fail together must hold one.
 */
#include "portfolio/quote_rows.h"

#include "db/stored_values.h"
#include "portfolio/quote_store.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kItemQuoteRows =
    "SELECT row_id, timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1";
constexpr std::string_view kItemQuoteRowsFrom =
    "SELECT row_id, timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2";
constexpr std::string_view kDeleteQuoteRow = "DELETE FROM quote_history WHERE row_id = ?1";
constexpr std::string_view kSetQuoteRowPrice = "UPDATE quote_history SET price = ?1 WHERE row_id = ?2";
constexpr std::string_view kSetQuoteRowValues =
    "UPDATE quote_history SET price = ?1, open = ?2, min = ?3, max = ?4, volume = ?5 "
    "WHERE row_id = ?6";
constexpr std::string_view kCountItemQuoteRows = "SELECT COUNT(*) FROM quote_history WHERE item_id = ?1";
// A quote with a NULL time also counts as off the dates, because the inner comparison with NULL is
// never true and so finds no transaction.
constexpr std::string_view kQuoteOffTransactionDates =
    "SELECT EXISTS (SELECT 1 FROM quote_history q WHERE q.item_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM tx t WHERE t.item_id = ?1 AND t.date = q.timestamp))";
// The unary plus keeps SQLite from using an index on item_id, which leaves the row_id range to
// drive the search. The bound includes the marked id itself: when the top row is deleted and a new
// row takes its id, the maximum equals the mark again and that row still has to be looked at.
constexpr std::string_view kQuoteOffTransactionDatesFrom =
    "SELECT EXISTS (SELECT 1 FROM quote_history q WHERE q.row_id >= ?2 AND +q.item_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM tx t WHERE t.item_id = ?1 AND t.date = q.timestamp))";
// MAX over an empty table is NULL; COALESCE makes it 0.
constexpr std::string_view kHighestQuoteRowId = "SELECT COALESCE(MAX(row_id), 0) FROM quote_history";
// Reading, writing and forgetting the mark must use the same type text; a mark stored under
// another one would not be found, and the whole history would be searched.
constexpr std::string_view kCashCheckMarkType = "cashHistoryChecked";
constexpr std::string_view kReadCashCheckMark = "SELECT data FROM server_config WHERE type = ?1";
// The maximum is taken inside the writing statement, so no row can slip in between reading it and
// storing it. The cast to TEXT matters: read_cash_check_mark ignores a value of any other type.
constexpr std::string_view kWriteCashCheckMark =
    "INSERT OR REPLACE INTO server_config (type, data) VALUES (?1, (SELECT CAST(COALESCE(MAX(row_id), 0) AS TEXT) "
    "FROM quote_history))";
constexpr std::string_view kForgetCashCheckMark = "DELETE FROM server_config WHERE type = ?1";
// Unlike kLatestQuotePrice this does not filter on usable values, so the row found may hold a NULL
// price or a time that is no integer.
constexpr std::string_view kNewestItemQuoteRow =
    "SELECT timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 ORDER BY timestamp "
    "DESC, row_id DESC LIMIT 1";
// Only rows whose time and price are usable (db/stored_values.h).
constexpr std::string_view kLatestQuotePrice =
    "SELECT price, timestamp FROM quote_history WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL(
        "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price") " ORDER BY timestamp DESC LIMIT 1";
// The bound is strict: with epoch 1000, a row at 1000 stays and one at 1001 goes. SQLite orders
// text and blobs above integers, so rows with such times are deleted too, while a NULL time never
// matches.
constexpr std::string_view kDeleteItemQuotesAfter = "DELETE FROM quote_history WHERE item_id = ?1 AND timestamp > ?2";
constexpr std::string_view kItemQuoteRowsInRange =
    "SELECT row_id, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND "
    "timestamp <= ?3";
constexpr std::string_view kDeleteAllQuoteRows = "DELETE FROM quote_history;";
// The id is compared as text, so "7" finds item 7 but "07" does not. The ORDER BY makes new row
// ids follow time and old row order, which keeps the order among rows of equal time.
constexpr std::string_view kCopyItemQuoteRows =
    "INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) SELECT ?1, "
    "timestamp, price, open, min, max, volume FROM quote_history WHERE CAST(item_id AS TEXT) "
    "= ?2 ORDER BY timestamp ASC, row_id ASC";

}  // namespace

namespace {

// Steps until no row is left. fn must read what it needs before it returns, since the next step
// moves the statement on. It cannot stop the loop, and after a failed step it has already seen the
// earlier rows.
db::Status for_each_row(db::Statement& stmt, const std::function<void(const db::Statement&)>& fn) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return db::fail(row.error());
    if (!*row) return {};
    fn(stmt);
  }
}

}  // namespace

db::Status for_each_item_quote_row(db::Connection& connection, std::int64_t item_id,
                                   const std::function<void(const db::Statement&)>& fn) {
  auto stmt = connection.cached(kItemQuoteRows);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  return for_each_row(*stmt, fn);
}

db::Status for_each_item_quote_row_from(db::Connection& connection, std::int64_t item_id, std::int64_t from,
                                        const std::function<void(const db::Statement&)>& fn) {
  auto stmt = connection.cached(kItemQuoteRowsFrom);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind_all(item_id, from); !b) return db::fail(b.error());
  return for_each_row(*stmt, fn);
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

db::Status set_quote_row_prices(db::Connection& connection, std::span<const std::pair<std::int64_t, double>> prices) {
  if (prices.empty()) return {};
  auto stmt = connection.cached(kSetQuoteRowPrice);
  if (!stmt) return db::fail(stmt.error());
  // Pairs hold the row id first, but the SQL takes the price as ?1. If the second of three pairs
  // fails, the first update has already run and the third is not tried.
  for (const auto& [row_id, price] : prices) {
    if (auto b = stmt->bind_all(price, row_id); !b) return db::fail(b.error());
    if (auto r = stmt->run(); !r) return db::fail(r.error());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // pair depends on this.
    stmt->reset();
  }
  return {};
}

// low goes to column min and high to column max. All five values are overwritten, so a caller
// changing only the price should use set_quote_row_prices.
db::Status set_quote_row_values(db::Connection& connection, std::int64_t row_id, double price, std::optional<double> open,
                                std::optional<double> low, std::optional<double> high, std::optional<double> volume) {
  return db::run_statement(connection, kSetQuoteRowValues, "", price, open, low, high, volume, row_id);
}

db::Result<std::int64_t> count_item_quote_rows(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kCountItemQuoteRows);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  // The value is copied out before the reset, which ends access to the row's columns.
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
  // EXISTS yields 1 or 0; an absent row is answered as true, the same as a quote off the dates.
  return !*row || stmt->column_int64(0) != 0;
}

namespace {

// Distinguishes a database failure (error) from having no mark (an empty optional), which the
// caller answers with a full search.
db::Result<std::optional<std::int64_t>> read_cash_check_mark(db::Connection& connection) {
  auto stmt = connection.cached(kReadCashCheckMark);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, kCashCheckMarkType); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  std::optional<std::int64_t> mark;
  if (*row && stmt->column_type(0) == db::ColumnType::kText) mark = parse_numeric_row_id(stmt->column_text(0));
  stmt->reset();
  return mark;
}

db::Result<std::int64_t> highest_quote_row_id(db::Connection& connection) {
  auto stmt = connection.cached(kHighestQuoteRowId);
  if (!stmt) return db::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  const std::int64_t highest = *row ? stmt->column_int64(0) : 0;
  stmt->reset();
  return highest;
}

}  // namespace

// With mark 500 and highest row id 520, only rows from 500 on are searched; with highest 480 the
// mark is ignored and the cash item's whole history is searched. Rows below a valid mark are
// accepted on its word, so code that changes them must forget the mark.
db::Result<bool> cash_history_has_foreign_rows(db::Connection& connection, std::int64_t cash_item_id) {
  auto mark = read_cash_check_mark(connection);
  if (!mark) return db::fail(mark.error());
  if (*mark) {
    auto highest = highest_quote_row_id(connection);
    if (!highest) return db::fail(highest.error());
    // Rows at the top were deleted since the mark: a new row may have taken a checked row's id.
    if (*highest >= **mark) {
      auto stmt = connection.cached(kQuoteOffTransactionDatesFrom);
      if (!stmt) return db::fail(stmt.error());
      if (auto b = stmt->bind_all(cash_item_id, **mark); !b) return db::fail(b.error());
      auto row = stmt->step();
      if (!row) return db::fail(row.error());
      const bool found = !*row || stmt->column_int64(0) != 0;
      stmt->reset();
      return found;
    }
  }
  return item_has_quote_off_transaction_dates(connection, cash_item_id);
}

// Call this after the history rows are stored: the mark vouches for cash rows below the maximum at
// this moment, including any not yet checked.
db::Status mark_cash_history_checked(db::Connection& connection) {
  auto stmt = connection.cached(kWriteCashCheckMark);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, kCashCheckMarkType); !b) return db::fail(b.error());
  return stmt->run();
}

db::Status forget_cash_history_check(db::Connection& connection) {
  auto stmt = connection.cached(kForgetCashCheckMark);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, kCashCheckMarkType); !b) return db::fail(b.error());
  return stmt->run();
}

db::Result<std::optional<NewestQuoteRow>> newest_item_quote_row(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kNewestItemQuoteRow);
  if (!stmt) return db::fail(stmt.error());
  if (auto b = stmt->bind(1, item_id); !b) return db::fail(b.error());
  auto row = stmt->step();
  if (!row) return db::fail(row.error());
  if (!*row) return std::optional<NewestQuoteRow>{};
  NewestQuoteRow out;
  // Without the type test SQLite would convert a text time to a number, such as "abc" to 0, and it
  // would pass for a real epoch.
  if (stmt->column_type(0) == db::ColumnType::kInteger) out.epoch = stmt->column_int64(0);
  if (stmt->column_type(1) != db::ColumnType::kNull) out.price = stmt->column_double(1);
  out.plain = stmt->column_is_null(2) && stmt->column_is_null(3) && stmt->column_is_null(4) && stmt->column_is_null(5);
  return std::optional<NewestQuoteRow>{out};
}

// No row, unreadable values and a database failure all give the same empty answer, so callers
// cannot tell them apart.
std::optional<LatestQuotePrice> latest_quote_price(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(kLatestQuotePrice);
  if (!stmt || !stmt->bind(1, item_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto price = stmt->read_real(0);
  auto epoch = stmt->read_time(1);
  if (!price || !epoch) return std::nullopt;
  return LatestQuotePrice{*price, *epoch};
}

// An id in price is answered from memory, so quotes stored since the gathering are not seen. An id
// only in quoted has a newest row that did not read; the seek may still find an older usable one.
std::optional<LatestQuotePrice> NewestQuotePrices::of(db::Connection& connection, std::int64_t item_id) const {
  if (auto it = price.find(item_id); it != price.end()) return it->second;
  if (!quoted.contains(item_id)) return std::nullopt;
  return latest_quote_price(connection, item_id);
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
  // Rows the target item already has are left in place, so copying twice doubles them.
  return db::run_statement(connection.prepare(kCopyItemQuoteRows), "", new_item_id, source_item_id);
}

}  // namespace zentrova::portfolio
