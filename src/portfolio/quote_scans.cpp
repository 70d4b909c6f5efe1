#include "portfolio/quote_scans.h"

#include <string>

#include "db/stored_values.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kQuotedItemIdsCte =
    "WITH RECURSIVE ids(item_id) AS (\n"
    "  SELECT (SELECT item_id FROM quote_history ORDER BY item_id ASC LIMIT 1)\n"
    "  UNION ALL\n"
    "  SELECT (SELECT q.item_id FROM quote_history AS q WHERE q.item_id > ids.item_id ORDER BY q.item_id ASC LIMIT 1)\n"
    "  FROM ids WHERE ids.item_id IS NOT NULL\n"
    ")\n";
constexpr std::string_view kListedItemIds = "WITH ids(item_id) AS (SELECT value FROM json_each(?1))\n";
constexpr std::string_view kListAllQuotesSql =
    "\n      SELECT row_id,\n        item_id,\n          timestamp,\n           price,\n           open,\n"
    "           min,\n           max,\n           volume\n    FROM quote_history\n    WHERE item_id = ?1\n"
    "      ORDER BY timestamp DESC, row_id DESC\n    ";
constexpr std::string_view kQuoteHistorySql =
    "\n      SELECT row_id,\n        item_id,\n          timestamp,\n           price,\n           open,\n"
    "           min,\n           max,\n           volume\n    FROM quote_history\n"
    "    WHERE item_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n      ORDER BY timestamp ASC, row_id ASC\n    ";
constexpr std::string_view kGroupedSql =
    "\n      SELECT row_id,\n        item_id,\n          timestamp,\n           price,\n           open,\n"
    "           min,\n           max,\n           volume\n    FROM quote_history\n"
    "      ORDER BY item_id ASC, timestamp DESC, row_id DESC\n    ";
constexpr std::string_view kNewestRowOfEachId =
    "SELECT ids.item_id, q.item_id, q.timestamp, q.price, q.open, q.min, q.max, q.volume\n"
    "FROM ids JOIN quote_history AS q ON q.row_id = (\n"
    "  SELECT r.row_id FROM quote_history AS r WHERE r.item_id = ids.item_id\n"
    "  ORDER BY r.timestamp DESC, r.row_id DESC LIMIT 1)";
constexpr std::string_view kItemNewestFirstSql =
    "SELECT item_id, timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 "
    "ORDER BY timestamp DESC, row_id DESC";
constexpr std::string_view kNewestPriceSql =
    "SELECT price FROM quote_history WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL(
        "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price") " ORDER BY timestamp DESC, row_id DESC LIMIT 1";
// The metrics seeks read only rows whose time and price are usable (db/stored_values.h); the filter
// is on columns of the covering index, so a seek steps over other rows without reading the table.
#define ZENTROVA_METRICS_ROWS                                                                                            \
  "FROM quote_history WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL("timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL( \
      "price") " "
constexpr std::string_view kMetricsNewestSql = "SELECT row_id, timestamp, price " ZENTROVA_METRICS_ROWS
                                               "ORDER BY timestamp DESC, row_id DESC LIMIT 2";
// The cutoff must be the range's only upper bound: given the usable-time test's BETWEEN beside it, the
// planner may bound the seek by 9999-12-31 instead and step every row newer than the cutoff, testing
// each (a year of daily rows per item). The test is spelt out here with the cutoff folded into it.
constexpr std::string_view kMetricsAtOrBeforeSql =
    "SELECT row_id, timestamp, price FROM quote_history WHERE item_id = ?1 AND typeof(timestamp) = 'integer' AND "
    "timestamp >= -62135596800 AND timestamp <= min(?2, 253402300799) AND " ZENTROVA_USABLE_NUMBER_SQL(
        "price") " ORDER BY timestamp DESC, row_id DESC LIMIT 2";
constexpr std::string_view kMetricsOldestSql = "SELECT row_id, timestamp, price " ZENTROVA_METRICS_ROWS
                                               "ORDER BY timestamp ASC, row_id ASC LIMIT 1";
// The count steps through every index entry of the item, so each entry's test is kept to plain
// comparisons, without a function call: the range leaves out texts, blobs and times outside the
// years 0001-9999, the cast the times that are no integer, and the two bounds on the price texts,
// blobs and infinities. On a timestamp column of INTEGER affinity (the open refuses any other) a
// time that is a whole number is stored as an integer, so these are exactly the rows that read.
constexpr std::string_view kMetricsCountedSql =
    "SELECT count(*) FROM quote_history WHERE item_id = ?1 AND timestamp BETWEEN -62135596800 AND 253402300799 AND "
    "timestamp = CAST(timestamp AS INTEGER) AND price > -9e999 AND price < 9e999";

constexpr std::string_view kQuoteExportSql =
    "SELECT i.name, i.symbol, q.timestamp, q.price, q.open, q.min, q.max, q.volume, q.item_id FROM quote_history q "
    "JOIN items i ON i.id = q.item_id ORDER BY i.symbol ASC, q.timestamp ASC";

}  // namespace

db::Result<db::Statement> item_quote_rows_newest_first_statement(db::Connection& connection) {
  return connection.prepare(kListAllQuotesSql);
}

db::Result<db::Statement> item_quote_rows_in_time_range_statement(db::Connection& connection) {
  return connection.prepare(kQuoteHistorySql);
}

db::Result<db::Statement> all_quote_rows_by_item_statement(db::Connection& connection) {
  return connection.prepare(kGroupedSql);
}

db::Result<db::Statement> newest_quote_of_each_quoted_item_statement(db::Connection& connection) {
  return connection.prepare(std::string(kQuotedItemIdsCte) + std::string(kNewestRowOfEachId));
}

db::Result<db::Statement> newest_quote_of_listed_items_statement(db::Connection& connection) {
  return connection.prepare(std::string(kListedItemIds) + std::string(kNewestRowOfEachId));
}

db::Result<db::Statement> item_quote_values_newest_first_statement(db::Connection& connection) {
  return connection.prepare(kItemNewestFirstSql);
}

db::Result<db::Statement> newest_quote_price_statement(db::Connection& connection) {
  return connection.prepare(kNewestPriceSql);
}

db::Result<db::Statement> metrics_newest_rows_statement(db::Connection& connection) {
  return connection.prepare(kMetricsNewestSql);
}

db::Result<db::Statement> metrics_rows_at_or_before_statement(db::Connection& connection) {
  return connection.prepare(kMetricsAtOrBeforeSql);
}

db::Result<db::Statement> metrics_oldest_row_statement(db::Connection& connection) {
  return connection.prepare(kMetricsOldestSql);
}

db::Result<db::Statement> metrics_rows_counted_statement(db::Connection& connection) {
  return connection.prepare(kMetricsCountedSql);
}

db::Result<db::Statement> quote_export_rows_statement(db::Connection& connection) {
  return connection.prepare(kQuoteExportSql);
}

db::Result<db::Statement> quoted_item_ids_statement(db::Connection& connection) {
  return connection.prepare(std::string(kQuotedItemIdsCte) + "SELECT item_id FROM ids WHERE item_id IS NOT NULL");
}

}  // namespace zentrova::portfolio
