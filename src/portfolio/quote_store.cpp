/*
 * Turns time and id texts into epoch seconds and row ids, and writes quote_history so that, when
 * asked, an item keeps one quote per local day. A single quote passes from its text through the
 * finite checks and the day's bounds to a delete, update or insert. A bulk import remembers each
 * item's first and last stored times and inserts directly where the new row's day cannot hold
 * another row; its other rows go through the same routine as single quotes. This works only while
 * every stored row widens the remembered times before the next row is judged.
 */
#include "portfolio/quote_store.h"


#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/utf8.h"
#include "db/stored_values.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"

namespace zentrova::portfolio {
namespace {

// The range is half-open, so a quote at the next local midnight belongs to the next day. Among
// equal times the highest row_id wins, which makes the chosen row definite.
constexpr std::string_view kSameDaySelect =
    "SELECT row_id FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND timestamp < ?3 "
    "ORDER BY timestamp DESC, row_id DESC LIMIT 1";
constexpr std::string_view kDeleteSameDayExcept =
    "DELETE FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND timestamp < ?3 AND row_id <> ?4";
// The item is bound twice, as the new value and in the condition. A row id that belongs to another
// item therefore changes no row, and the caller falls back to an insert instead of taking over
// that row.
constexpr std::string_view kUpdateQuote =
    "UPDATE quote_history SET item_id = ?1, timestamp = ?2, price = ?3, open = ?4, min = ?5, max = ?6, "
    "volume = ?7 WHERE row_id = ?8 AND item_id = ?9";
constexpr std::string_view kInsertQuote =
    "INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7)";

// A local midnight resolves to its one instant; a skipped one to the end of the gap (the first
// instant of that date); a repeated one to its earlier instant.
std::int64_t resolve_local_midnight(const date::time_zone* zone, date::local_days day) {
  // The zone's local_info carries the answer for each case. For a skipped time, second.begin is
  // the instant of the change. Otherwise first.offset is the sole offset, or the earlier of the
  // two for a repeated time. With an offset of +02:00, midnight becomes 22:00 UTC of the day
  // before.
  date::local_seconds local{day.time_since_epoch()};
  date::local_info info = zone->get_info(local);
  if (info.result == date::local_info::nonexistent) return info.second.begin.time_since_epoch().count();
  return (local.time_since_epoch() - info.first.offset).count();
}

// Both ends are resolved on their own instead of adding 86400 seconds to the start, because a
// local day with a clock change can last 23 or 25 hours. The text serves only the error message.
Result<LocalDayBounds> local_day_bounds(std::int64_t seconds, std::string_view text) {
  const date::time_zone* zone = zentrova::local_zone();
  auto resolve = [zone](date::local_days day) { return resolve_local_midnight(zone, day); };
  auto local = zone->to_local(date::sys_seconds{std::chrono::seconds{seconds}});
  auto day = date::floor<date::days>(local);
  date::local_days next = day + date::days{1};
  if (!date::year_month_day{next}.ok()) return fail(fmt::format("failed to build next local day for '{}'", text));
  return LocalDayBounds{resolve(day), resolve(next)};
}

// An absent value passes, as open, low, high and volume are optional; NaN and both infinities are
// refused.
Status check_finite(const char* field, std::optional<double> value) {
  if (value && !std::isfinite(*value))
    return fail(fmt::format("invalid quote {}: {} is not a finite number", field, *value));
  return {};
}

// Binds the seven stored values ?1..?7.
db::Status bind_quote_values(db::Statement& stmt, std::string_view item_id, std::int64_t seconds, double price,
                             const std::optional<double>& open, const std::optional<double>& low,
                             const std::optional<double>& high, const std::optional<double>& volume) {
  return stmt.bind_all(item_id, seconds, price, open, low, high, volume);
}

std::string prefixed(std::string_view prefix, const std::string& error) { return std::string(prefix) + error; }

}  // namespace

// Every digit is examined before the sign is judged, and all refusals look the same to the caller:
// an empty text, a stray character, an overflow, zero and a negative number give nullopt. " +42 "
// gives 42.
std::optional<std::int64_t> parse_numeric_row_id(std::string_view text) {
  std::string_view s = trim_white_space(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that the full signed range is representable.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int digit = ch - '0';
    // Tests for overflow before it happens. Division truncates toward zero, so this is the exact
    // limit: with -922337203685477580 collected, a next digit 8 still fits and gives the minimum,
    // while a 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return std::nullopt;  // zero or below
  // The minimum has no positive counterpart in 64 bits, so negating it would overflow. This
  // refuses 9223372036854775808, one above the largest id.
  if (value == kMin) return std::nullopt;
  value = -value;
  if (value <= 0) return std::nullopt;
  return value;
}

Result<std::int64_t> normalize_quote_timestamp_epoch_seconds(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return fail(fmt::format("invalid quote timestamp '{}': {}", text, parsed.error()));
  return parsed->epoch_seconds;
}

// The detour through epoch seconds brings equal instants to one text: the fraction is dropped and
// any UTC offset is folded into the time.
Result<std::string> normalize_quote_timestamp(std::string_view text) {
  auto seconds = normalize_quote_timestamp_epoch_seconds(text);
  if (!seconds) return fail(seconds.error());
  return epoch_seconds_to_quote_timestamp(*seconds);
}

Result<LocalDayBounds> get_local_day_bounds_epoch_seconds(std::string_view text) {
  auto seconds = normalize_quote_timestamp_epoch_seconds(text);
  if (!seconds) return fail(seconds.error());
  return local_day_bounds(*seconds, text);
}

// The shape is checked before any digit is read, which keeps the fixed positions below within the
// text. Unlike the bounds of an instant, no time zone enters until the date itself has been
// accepted.
Result<LocalDayBounds> get_local_date_bounds_epoch_seconds(std::string_view date_text) {
  auto invalid = [&] { return fail(fmt::format("invalid local date '{}': expected YYYY-MM-DD", date_text)); };
  if (date_text.size() != 10 || date_text[4] != '-' || date_text[7] != '-') return invalid();
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
      char ch = date_text[k];
      if (ch < '0' || ch > '9') return invalid();
      parts[i] = parts[i] * 10 + (ch - '0');
    }
  }
  date::year_month_day ymd{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                           date::day{static_cast<unsigned>(parts[2])}};
  // Digits alone do not make a date: 2023-02-30 passes the loop and is refused here.
  if (!ymd.ok()) return invalid();
  const date::time_zone* zone = zentrova::local_zone();
  date::local_days day{ymd};
  return LocalDayBounds{resolve_local_midnight(zone, day), resolve_local_midnight(zone, day + date::days{1})};
}

Result<std::optional<std::int64_t>> find_existing_quote_id_for_local_day(db::Connection& connection,
                                                                         std::string_view item_id,
                                                                         std::string_view time_text) {
  auto item = parse_numeric_row_id(item_id);
  // An item id that is no id means no quote, and this is decided before the time is parsed. A bad
  // time is thus reported only for a usable item id.
  if (!item) return std::optional<std::int64_t>();
  auto bounds = get_local_day_bounds_epoch_seconds(time_text);
  if (!bounds) return fail(bounds.error());
  constexpr std::string_view kPrefix = "failed to find existing same-day quote: ";
  auto stmt = connection.cached(kSameDaySelect);
  if (!stmt) return fail(prefixed(kPrefix, stmt.error().text()));
  if (auto b = stmt->bind_all(*item, bounds->start, bounds->end); !b) return fail(prefixed(kPrefix, b.error().text()));
  auto row = stmt->step();
  if (!row) return fail(prefixed(kPrefix, row.error().text()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

namespace {

// Runs a cached statement with the quote values bound (and extra parameters after them).
template <class... Extra>
Result<std::int64_t> run_quote_statement(db::Connection& connection, std::string_view sql, std::string_view prefix,
                                         std::string_view item_id, std::int64_t seconds, double price,
                                         const std::optional<double>& open, const std::optional<double>& low,
                                         const std::optional<double>& high, const std::optional<double>& volume,
                                         const Extra&... extra) {
  // Order matters for the error text: preparing, binding and running each end with the caller's
  // prefix and the database's message, and the first failure stops the rest.
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(prefixed(prefix, stmt.error().text()));
  auto bound = bind_quote_values(*stmt, item_id, seconds, price, open, low, high, volume);
  // The quote values fill ?1 to ?7, so the extra parameters start at ?8. The fold stops binding
  // after the first failure and keeps that error.
  int index = 7;
  ((bound = bound ? stmt->bind(++index, extra) : bound), ...);
  if (!bound) return fail(prefixed(prefix, bound.error().text()));
  if (auto r = stmt->run(); !r) return fail(prefixed(prefix, r.error().text()));
  // Read straight after the run, as the count belongs to the latest statement. Callers use zero to
  // learn that an update found no row.
  return connection.changes();
}

}  // namespace

namespace {
Status upsert_quote_row(db::Connection& connection, std::string_view row_id, std::string_view item_id,
                        std::string_view time_text, double price, std::optional<double> open, std::optional<double> low,
                        std::optional<double> high, std::optional<double> volume, bool one_quote_per_day);
}  // namespace

Status upsert_quote_history_with_intraday_rule(db::Connection& connection, std::string_view row_id, std::string_view item_id,
                                               std::string_view time_text, double price, std::optional<double> open,
                                               std::optional<double> low, std::optional<double> high,
                                               std::optional<double> volume, bool one_quote_per_day) {
  return upsert_quote_row(connection, row_id, item_id, time_text, price, open, low, high, volume, one_quote_per_day);
}

namespace {
// Stores one quote in either mode. The time and all values are checked before the first database
// access, so bad input leaves the file untouched. With one_quote_per_day off, a given row is
// updated, or else a row is inserted. With it on, the day's newest row is looked up first, and it
// decides which row is kept.
Status upsert_quote_row(db::Connection& connection, std::string_view row_id, std::string_view item_id,
                        std::string_view time_text, double price, std::optional<double> open, std::optional<double> low,
                        std::optional<double> high, std::optional<double> volume, bool one_quote_per_day) {
  auto seconds = normalize_quote_timestamp_epoch_seconds(time_text);
  if (!seconds) return fail(seconds.error());
  for (auto [field, value] : {std::pair{"price", std::optional<double>(price)}, std::pair{"open", open},
                              std::pair{"low", low}, std::pair{"high", high}, std::pair{"volume", volume}}) {
    if (auto r = check_finite(field, value); !r) return r;
  }
  // A row id that is no id counts as not given rather than as an error; the bulk import passes an
  // empty text and relies on this.
  std::optional<std::int64_t> given = parse_numeric_row_id(row_id);
  const std::int64_t s = *seconds;
  // A cash quote stored here may not be the derived balance: the next transaction change checks the
  // whole cash history again (the derived history writes the mark back after its own stores).
  const bool cash = parse_numeric_row_id(item_id) == kCashItemId;
  // Does nothing for items other than cash. Both modes call it before they write the quote, so a
  // failure here ends the store with no quote changed.
  auto forget_check = [&]() -> Status {
    if (!cash) return {};
    if (auto r = forget_cash_history_check(connection); !r)
      return fail(prefixed("failed to insert quote row: ", r.error().text()));
    return {};
  };

  if (!one_quote_per_day) {
    // Each statement is atomic on its own: an UPDATE that changed nothing leaves nothing to undo
    // when the INSERT after it fails.
    db::DatabaseWriteLock lock(connection);
    if (auto r = forget_check(); !r) return r;
    // Zero changes mean that the row is gone or belongs to another item. The quote is then
    // inserted under a new row id, not under the given one.
    if (given) {
      auto changed = run_quote_statement(connection, kUpdateQuote, "failed to update quote row: ", item_id, s, price, open,
                                         low, high, volume, *given, item_id);
      if (!changed) return fail(changed.error());
      if (*changed > 0) return {};
    }
    auto inserted = run_quote_statement(connection, kInsertQuote, "failed to insert quote row: ", item_id, s, price, open,
                                        low, high, volume);
    if (!inserted) return fail(inserted.error());
    return {};
  }

  auto bounds = local_day_bounds(s, time_text);
  if (!bounds) return fail(bounds.error());

  // Outside a transaction the savepoint (a BEGIN IMMEDIATE then) keeps the look-up and the writes
  // together. Inside the caller's transaction (a bulk store) that transaction does, and a savepoint is
  // needed only when the store writes more than one statement: a day without a quote takes one INSERT.
  db::DatabaseWriteLock lock(connection);
  // Empty as long as a single INSERT may be enough. Once begun it has to be released at the end;
  // an early return skips that release, which is how a failed store leaves nothing behind.
  std::optional<db::Savepoint> savepoint;
  auto begin_savepoint = [&]() -> Status {
    auto begun = db::Savepoint::begin(connection);
    if (!begun) return fail(prefixed("failed to start quote store transaction: ", begun.error().text()));
    savepoint.emplace(std::move(*begun));
    return {};
  };
  if (!connection.in_transaction()) {
    if (auto r = begin_savepoint(); !r) return r;
  }
  if (auto r = forget_check(); !r) return r;

  std::optional<std::int64_t> existing;
  {
    constexpr std::string_view kPrefix = "failed to find existing same-day quote: ";
    auto stmt = connection.cached(kSameDaySelect);
    if (!stmt) return fail(prefixed(kPrefix, stmt.error().text()));
    if (auto b = stmt->bind_all(item_id, bounds->start, bounds->end); !b) return fail(prefixed(kPrefix, b.error().text()));
    auto row = stmt->step();
    if (!row) return fail(prefixed(kPrefix, row.error().text()));
    if (*row) existing = stmt->column_int64(0);
  }

  constexpr std::string_view kDeletePrefix = "failed to remove duplicate same-day quotes: ";
  constexpr std::string_view kInsertPrefix = "failed to insert same-day quote row: ";
  // The day's own row takes precedence over the given one. If the day holds row 12 and row 7 of
  // another day is given, row 12 gets the values and row 7 stays as it is. If row 7 is an older
  // row of the same day, the delete below removes it.
  std::optional<std::int64_t> target = existing ? existing : given;
  bool stored = false;
  if (target) {
    // A delete and an update follow, so inside a caller's transaction the savepoint is needed from
    // here on. Outside one it has been open since before the look-up.
    if (!savepoint) {
      if (auto r = begin_savepoint(); !r) return r;
    }
    // Spares the target by its row id, not by its time, so other rows with the same time go as
    // well.
    if (auto r = db::run_statement(connection, kDeleteSameDayExcept, kDeletePrefix, item_id, bounds->start, bounds->end,
                                   *target);
        !r) {
      return db::text_result(std::move(r));
    }
    auto changed = run_quote_statement(connection, kUpdateQuote, "failed to update same-day quote row: ", item_id, s, price,
                                       open, low, high, volume, *target, item_id);
    if (!changed) return fail(changed.error());
    // Stays false when only a given row id was at hand and it names no row of this item; the
    // insert below then stores the quote.
    stored = *changed > 0;
  }
  // Without an existing quote the day holds no row of the item: nothing to remove before the insert.
  if (!stored) {
    auto inserted = run_quote_statement(connection, kInsertQuote, kInsertPrefix, item_id, s, price, open, low, high, volume);
    if (!inserted) return fail(inserted.error());
  }
  if (savepoint) {
    if (auto r = savepoint->release(); !r) return fail(prefixed("failed to commit quote store: ", r.error().text()));
  }
  return {};
}

}  // namespace

// The first call for an item reads its earliest and latest stored times; later calls return the
// remembered span, which add keeps up to date. An item without rows gets a span with any unset.
Result<QuoteImportWriter::Span*> QuoteImportWriter::span_of(std::int64_t item_id) {
  auto [it, added] = m_spans.try_emplace(item_id);
  if (!added) return &it->second;
  constexpr std::string_view kPrefix = "failed to find existing same-day quote: ";
  // Two one-row reads give both ends without a scan of the item's rows in between. SQLite sorts
  // NULL before numbers and text after them, so a time of such a kind turns up at one of the ends.
  for (std::string_view sql : {"SELECT timestamp FROM quote_history WHERE item_id = ?1 ORDER BY timestamp ASC LIMIT 1",
                               "SELECT timestamp FROM quote_history WHERE item_id = ?1 ORDER BY timestamp DESC LIMIT 1"}) {
    auto stmt = m_connection.cached(sql);
    if (!stmt) return fail(prefixed(kPrefix, stmt.error().text()));
    if (auto b = stmt->bind(1, item_id); !b) return fail(prefixed(kPrefix, b.error().text()));
    auto row = stmt->step();
    if (!row) return fail(prefixed(kPrefix, row.error().text()));
    // A time stored in another form than an integer could be anywhere: the item always takes the look-up.
    const bool integer = *row && stmt->column_type(0) == db::ColumnType::kInteger;
    // The value is taken before the reset, which ends access to the row.
    const std::int64_t t = integer ? stmt->column_int64(0) : 0;
    stmt->reset();
    if (!*row) break;
    if (!integer) {
      // The widest possible span overlaps every day, so the test in add never chooses the direct
      // insert for this item.
      it->second = Span{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), true};
      break;
    }
    // The first read sets both ends to the earliest time; the second moves only the last one.
    if (!it->second.any) it->second = Span{t, t, true};
    it->second.first = std::min(it->second.first, t);
    it->second.last = std::max(it->second.last, t);
  }
  return &it->second;
}

// Decides between a plain insert and the full store routine, then records what happened. The
// tallies and the span change only after the row is stored, so a failed add leaves no trace in
// them.
Status QuoteImportWriter::add(std::int64_t item_id, std::int64_t seconds, double price, std::optional<double> open,
                              std::optional<double> low, std::optional<double> high, std::optional<double> volume) {
  // Cash goes through the store routine in both modes, because that routine also forgets the cash
  // history check.
  bool direct = item_id != kCashItemId;
  if (direct && m_one_quote_per_day) {
    // The day is computed again only when a row leaves it, which saves zone look-ups for
    // neighbouring rows. The initial range 0 to 0 contains no second, so the first row always
    // computes one.
    if (!(seconds >= m_day.start && seconds < m_day.end)) {
      // The time's text only names it in an error: it is written out only then.
      auto bounds = local_day_bounds(seconds, {});
      // Run a second time only to get the message with the readable time in it.
      if (!bounds) return fail(local_day_bounds(seconds, epoch_seconds_to_quote_timestamp(seconds)).error());
      m_day = *bounds;
    }
    auto span = span_of(item_id);
    if (!span) return fail(span.error());
    Span& s = **span;
    // The day's end is exclusive and the span's last time is inclusive, hence the different
    // comparisons. With stored times 1000 to 5000, a day ending at 1000 is clear of them, while a
    // day starting at 5000 is not and needs the look-up.
    direct = !s.any || m_day.end <= s.first || m_day.start > s.last;
  }
  Status stored;
  if (direct) {
    for (auto [field, value] : {std::pair{"price", std::optional<double>(price)}, std::pair{"open", open},
                                std::pair{"low", low}, std::pair{"high", high}, std::pair{"volume", volume}}) {
      // The direct insert bypasses the store routine and its checks, so they are repeated here.
      if (auto r = check_finite(field, value); !r) return r;
    }
    auto stmt = m_connection.cached(kInsertQuote);
    db::Status inserted = stmt ? stmt->bind_all(item_id, seconds, price, open, low, high, volume)
                               : db::Status(fail(stmt.error()));
    if (inserted) inserted = stmt->run();
    if (!inserted)
      stored = fail(prefixed(m_one_quote_per_day ? "failed to insert same-day quote row: " : "failed to insert quote row: ",
                             inserted.error().text()));
  } else {
    // The empty row id makes the routine choose by day alone, or insert when the daily rule is
    // off.
    stored = upsert_quote_row(m_connection, "", std::to_string(item_id), epoch_seconds_to_quote_timestamp(seconds), price,
                              open, low, high, volume, m_one_quote_per_day);
  }
  if (!stored) return stored;
  // A direct insert whose time does not read must not raise the count of rows that read, so its
  // item is listed as changed otherwise.
  if (direct && db::usable_time(seconds)) {
    ++m_inserted[item_id];
  } else {
    m_changed_otherwise.insert(item_id);
  }
  // Widening the span is what makes the next row of the same day take the look-up. Without it, two
  // rows of one day in the same import would both be inserted.
  if (m_one_quote_per_day && item_id != kCashItemId) {
    Span& s = m_spans[item_id];
    if (!s.any) s = Span{seconds, seconds, true};
    s.first = std::min(s.first, seconds);
    s.last = std::max(s.last, seconds);
  }
  return {};
}

}  // namespace zentrova::portfolio
