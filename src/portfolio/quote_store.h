#pragma once
// Ids, times and the one routine that stores a quote row. Every other statement on quote_history
// lives beside it: the row reads, moves and deletes in quote_rows.h, the streaming scans of the
// quote screens, metrics passes and export in quote_scans.h.
//
// Ids are decimal text outside the portfolio file and INTEGER inside it; a valid id is 1 to
// 9223372036854775807. Stored times are INTEGER epoch seconds (UTC); the output form is
// "%Y-%m-%dT%H:%M:%S.000Z". The local calendar day of an instant is taken in the computer's current
// time zone (zentrova::local_zone()).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/result.h"
#include "base/time_text.h"
#include "db/sqlite_db.h"

namespace zentrova::portfolio {

// The id in a text: Unicode white space trimmed, then an optional single '+' or '-' and one or more
// ASCII digits, within the signed 64-bit range; only values above 0 are ids.
std::optional<std::int64_t> parse_numeric_row_id(std::string_view text);

// Epoch seconds of an RFC 3339 time (fraction dropped). Error: "invalid quote timestamp '<text>': "
// and the parser's message.
Result<std::int64_t> normalize_quote_timestamp_epoch_seconds(std::string_view text);

// The same instant in the output form. Error as above.
Result<std::string> normalize_quote_timestamp(std::string_view text);

struct LocalDayBounds {
  std::int64_t start = 0;  // first epoch second of the local day
  std::int64_t end = 0;    // first epoch second of the next local day
};

// The local calendar day of an RFC 3339 time as a half-open range of epoch seconds. A local
// midnight skipped by a clock change resolves to the first instant of that date after the gap; a
// repeated one to the earlier of its two instants. Error: the invalid-timestamp message.
Result<LocalDayBounds> get_local_day_bounds_epoch_seconds(std::string_view text);

// A local calendar date "YYYY-MM-DD" (a real date, years 0000-9999) as the same half-open range.
// Error: "invalid local date '<text>': expected YYYY-MM-DD".
Result<LocalDayBounds> get_local_date_bounds_epoch_seconds(std::string_view date_text);

// The newest quote row of an item within the local day of a time (highest row id among equal
// times), or nothing when the day has none or the item id is not an id. Error: the
// invalid-timestamp message, or "failed to find existing same-day quote: " and the database's.
Result<std::optional<std::int64_t>> find_existing_quote_id_for_local_day(db::Connection& connection,
                                                                         std::string_view item_id,
                                                                         std::string_view time_text);

// Stores one quote under the intraday rule (see the implementation for the exact statements).
//
// one_quote_per_day on: the item's newest row of the local day takes the new time and values and the
// day's other rows are deleted; when the day has none, the row named by row_id (when it is the item's)
// moves there, otherwise a row is inserted. Off: the row named by row_id (when it is the item's) is
// updated, otherwise a row is inserted.
//
// All of one store happens or none of it: its statements run in a savepoint (inside the caller's
// transaction when there is one, else in a transaction of its own under the file's write lock).
// Every value must be finite. Errors: the invalid-timestamp message, "invalid quote <field>: <value>
// is not a finite number", or a step's prefix and the database's message; nothing is stored then.
// Stores the new rows of a bulk import (rows without a row id) in the caller's transaction, leaving
// exactly what upsert_quote_history_with_intraday_rule would leave for the same rows in the same
// order, but without its look-up where none can find anything: with one_quote_per_day on, a row whose
// local day lies wholly outside the item's stored times (the first and last, read once per item and
// widened by every add) is one INSERT; so is every row with it off. Other rows, and every row of the
// cash item, take the store routine. Fed in the quote index's order (by item, then time), the
// inserts walk the index instead of jumping across it. Errors as the store routine's.
class QuoteImportWriter {
 public:
  QuoteImportWriter(db::Connection& connection, bool one_quote_per_day)
      : m_connection(connection), m_one_quote_per_day(one_quote_per_day) {}

  Status add(std::int64_t item_id, std::int64_t seconds, double price, std::optional<double> open, std::optional<double> low,
             std::optional<double> high, std::optional<double> volume);

  // Rows each item gained by a plain INSERT of a time that reads (years 1 to 9999), and the items
  // whose rows changed otherwise (the store routine may replace or delete rows): what an item's count
  // of rows that read became is known from the first alone only for items absent from the second.
  [[nodiscard]] const std::unordered_map<std::int64_t, std::uint64_t>& inserted() const { return m_inserted; }
  [[nodiscard]] const std::unordered_set<std::int64_t>& changed_otherwise() const { return m_changed_otherwise; }

 private:
  struct Span {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool any = false;
  };
  Result<Span*> span_of(std::int64_t item_id);

  db::Connection& m_connection;
  bool m_one_quote_per_day;
  std::unordered_map<std::int64_t, Span> m_spans;
  std::unordered_map<std::int64_t, std::uint64_t> m_inserted;
  std::unordered_set<std::int64_t> m_changed_otherwise;
  LocalDayBounds m_day{0, 0};  // the last local day computed (empty at first)
};

Status upsert_quote_history_with_intraday_rule(db::Connection& connection, std::string_view row_id, std::string_view item_id,
                                               std::string_view time_text, double price, std::optional<double> open,
                                               std::optional<double> low, std::optional<double> high,
                                               std::optional<double> volume, bool one_quote_per_day);

}  // namespace zentrova::portfolio
