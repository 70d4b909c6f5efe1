#include "portfolio/derived_history.h"

// The cash item's history: its running balance rebuilt, brought up to date from a time, or extended.
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "db/stored_values.h"
#include "portfolio/quote_rows.h"
#include "portfolio/quote_store.h"
#include "portfolio/derived_rows.h"
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {

using namespace derived;  // the pieces these sources share (derived_rows.h)

namespace {

constexpr std::string_view kCashTxQuery =
    "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT) FROM tx "
    "WHERE item_id = ?1 ORDER BY date ASC, id ASC";

// The columns of kCashTxQuery and the item of the row the mirror names (NULL: none), of the cash rows
// before ?2 from the newest back, and of those from ?2 on in order.
#define ZENTROVA_CASH_WALK_QUERY                                                                                      \
  "SELECT CAST(t.id AS TEXT), t.date, t.type, t.quantity, t.price, t.amount, t.taxes, CAST(t.mirror_tx_id AS TEXT), " \
  "m.item_id FROM tx AS t LEFT JOIN tx AS m ON m.id = CAST(t.mirror_tx_id AS TEXT) WHERE t.item_id = ?1 AND "
constexpr std::string_view kCashRowsBefore = ZENTROVA_CASH_WALK_QUERY "t.date < ?2 ORDER BY t.date DESC, t.id DESC";
constexpr std::string_view kCashRowsFrom = ZENTROVA_CASH_WALK_QUERY "t.date >= ?2 ORDER BY t.date ASC, t.id ASC";
#undef ZENTROVA_CASH_WALK_QUERY

struct CashTx {
  std::string id;
  std::int64_t epoch = 0;
  std::optional<TxType> type;  // nothing for a text that names no type
  std::optional<double> quantity;
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> taxes;
  std::optional<std::string> mirror;
};

// Reads type, quantity, price, amount, taxes and mirror (columns 2 to 7 of kCashTxQuery) into `tx`:
// false when one of them does not read as its kind, an error when a read failed otherwise.
Result<bool> read_cash_values(const db::Statement& stmt, CashTx& tx) {
  auto type = stmt.read_text(2);
  auto quantity = stmt.read_optional_real(3);
  auto price = stmt.read_optional_real(4);
  auto amount = stmt.read_optional_real(5);
  auto taxes = stmt.read_optional_real(6);
  auto mirror = stmt.read_optional_text(7);
  bool unusable = false;
  for (const db::Error* error :
       {type ? nullptr : &type.error(), quantity ? nullptr : &quantity.error(), price ? nullptr : &price.error(),
        amount ? nullptr : &amount.error(), taxes ? nullptr : &taxes.error(), mirror ? nullptr : &mirror.error()}) {
    if (error && error->kind != db::ErrorKind::kUnusableValue) return fail(error->text());
    unusable = unusable || error;
  }
  if (unusable) return false;
  tx.type = tx_type_from_text(*type);
  tx.quantity = *quantity;
  tx.price = *price;
  tx.amount = *amount;
  tx.taxes = *taxes;
  tx.mirror = std::move(*mirror);
  return true;
}

Result<std::vector<CashTx>> read_cash_transactions(db::Connection& connection) {
  auto stmt = connection.cached(kCashTxQuery);
  if (!stmt) return fail("cash quote init: prepare tx query: " + stmt.error().text());
  if (auto b = stmt->bind(1, kCashItemId); !b) return fail("cash quote init: query tx rows: " + b.error().text());
  std::vector<CashTx> rows;
  bool any_text_date = false;
  db::SkippedRows skipped;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row)
      return fail((first ? "cash quote init: query tx rows: " : "cash quote init: collect tx rows: ") + row.error().text());
    if (!*row) break;
    CashTx tx;
    auto id = stmt->read_text(0);
    if (!id) return fail("cash quote init: collect tx rows: " + id.error().text());
    tx.id = std::move(*id);
    if (stmt->column_type(1) == db::ColumnType::kInteger) {
      tx.epoch = stmt->column_int64(1);
    } else {
      // A date kept as text is read as the RFC 3339 time it must be.
      auto text = stmt->read_text(1);
      if (!text) return fail("cash quote init: collect tx rows: " + text.error().text());
      auto seconds = normalize_quote_timestamp_epoch_seconds(*text);
      if (!seconds) return fail(seconds.error());
      tx.epoch = *seconds;
      any_text_date = true;
    }
    if (!db::usable_time(tx.epoch)) {
      skipped.note(kCashItemId);
      continue;
    }
    auto values = read_cash_values(*stmt, tx);
    if (!values) return fail("cash quote init: collect tx rows: " + values.error());
    if (!*values) {
      skipped.note(kCashItemId);
      continue;
    }
    rows.push_back(std::move(tx));
  }
  skipped.report(*log::get(kLogTarget), "rebuild_cash_quote_history");
  if (any_text_date) {
    std::stable_sort(rows.begin(), rows.end(), [](const CashTx& a, const CashTx& b) { return a.epoch < b.epoch; });
  }
  return rows;
}

bool is_cash_movement_row(const CashTx& r) { return r.type && is_cash_movement(*r.type); }

// Applies one cash transaction (not a skipped mirror) to the balance; false when it does not count.
bool apply_to_balance(const CashTx& r, double& balance) {
  if (!r.type) return false;
  const TxType type = *r.type;
  const double taxes = r.taxes.value_or(0.0);
  if (r.amount && std::isfinite(*r.amount)) {
    const double a = *r.amount;
    switch (type) {
      case TxType::kDividend: balance += a - taxes; break;
      case TxType::kBuy:
      case TxType::kCredit: balance += a; break;
      case TxType::kSell:
      case TxType::kDebit: balance -= a; break;
    }
    return true;
  }
  if (is_trade(type) && r.quantity && std::isfinite(*r.quantity) && (!r.price || std::isfinite(*r.price))) {
    const double value = *r.quantity * r.price.value_or(1.0);
    if (type == TxType::kBuy) {
      balance += value + taxes;
    } else {
      balance -= value - taxes;
    }
    return true;
  }
  return false;
}

// The balance after every counted transaction, in order.
std::vector<BalancePoint> cash_balance_points(const std::vector<CashTx>& rows) {
  std::unordered_set<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.insert(r.id);
  std::vector<BalancePoint> points;
  points.reserve(rows.size());
  double balance = 0;
  for (const auto& r : rows) {
    if (is_cash_movement_row(r) && r.mirror && ids.contains(*r.mirror)) continue;
    if (apply_to_balance(r, balance)) points.push_back({r.epoch, balance});
  }
  return points;
}

// One cash row read by id (or by position in a query with the columns of kCashTxQuery); nothing when
// its date is not an integer in range or a column does not read.
std::optional<CashTx> read_cash_row(const db::Statement& stmt) {
  if (stmt.column_type(1) != db::ColumnType::kInteger) return std::nullopt;
  CashTx tx;
  tx.epoch = stmt.column_int64(1);
  if (!db::usable_time(tx.epoch)) return std::nullopt;
  auto id = stmt.read_text(0);
  auto values = read_cash_values(stmt, tx);
  if (!id || !values || !*values) return std::nullopt;
  tx.id = std::move(*id);
  return tx;
}

// True when the id names a transaction of the cash item.
Result<bool> is_cash_row(db::Connection& connection, const std::string& id) {
  auto stmt = connection.cached("SELECT item_id FROM tx WHERE id = ?1");
  if (!stmt) return fail(stmt.error().text());
  if (auto b = stmt->bind(1, id); !b) return fail(b.error().text());
  auto row = stmt->step();
  if (!row) return fail(row.error().text());
  return *row && stmt->column_type(0) == db::ColumnType::kInteger && stmt->column_int64(0) == kCashItemId;
}

bool skipped_mirror(db::Connection& connection, const CashTx& r, bool& unknown) {
  if (!is_cash_movement_row(r) || !r.mirror) return false;
  auto cash = is_cash_row(connection, *r.mirror);
  if (!cash) {
    unknown = true;
    return false;
  }
  return *cash;
}

// Keeps the last point of every local calendar day.
std::vector<BalancePoint> last_point_per_local_day(const std::vector<BalancePoint>& points) {
  std::vector<BalancePoint> out;
  const date::time_zone* zone = zentrova::local_zone();
  std::optional<date::local_days> current;
  for (const auto& p : points) {
    auto day = date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{p.epoch}}));
    if (current && *current == day && !out.empty()) {
      out.back() = p;
    } else {
      out.push_back(p);
      current = day;
    }
  }
  return out;
}

constexpr std::string_view kCashClearPrefix = "cash quote recompute: clear old rows: ";

Result<std::vector<StoredQuote>> read_cash_history(db::Connection& connection, std::optional<std::int64_t> from) {
  return read_derived_history(connection, kCashItemId, from, kCashClearPrefix);
}

// Writes the check mark and releases the savepoint of a write that left the cash history complete.
Status finish_cash_write(db::Connection& connection, db::Savepoint& savepoint) {
  if (auto r = mark_cash_history_checked(connection); !r)
    return fail("cash quote recompute: clear old rows: " + r.error().text());
  if (auto r = savepoint.release(); !r) return fail("cash quote recompute: clear old rows: " + r.error().text());
  return {};
}

}  // namespace

Status rebuild_cash_quote_history(db::Connection& connection, bool one_quote_per_day) {
  auto rows = read_cash_transactions(connection);
  if (!rows) return fail(rows.error());
  std::vector<BalancePoint> wanted = cash_balance_points(*rows);
  if (one_quote_per_day) wanted = last_point_per_local_day(wanted);
  if (wanted.empty()) {
    auto now = normalize_quote_timestamp_epoch_seconds(now_utc_timestamp_millis_zero());
    if (!now) return fail(now.error());
    wanted.push_back({*now, 0.0});
  }

  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("cash quote recompute: clear old rows: " + savepoint.error().text());
  auto stored = read_cash_history(connection, std::nullopt);
  if (!stored) return fail(stored.error());
  if (auto r = reconcile_derived_rows(connection, kCashItemId, wanted, *stored, one_quote_per_day, kCashClearPrefix); !r)
    return r;
  return finish_cash_write(connection, *savepoint);
}

Result<bool> rebuild_cash_quote_history_from(db::Connection& connection, std::int64_t from, bool one_quote_per_day) {
  from = std::clamp(from, db::kFirstUsableSecond, db::kLastUsableSecond);
  constexpr std::string_view kQueryPrefix = "cash quote init: query tx rows: ";
  // Dates kept as text sort after every integer: such a history is rebuilt whole.
  {
    auto stmt = connection.cached("SELECT EXISTS (SELECT 1 FROM tx WHERE item_id = ?1 AND date >= '')");
    if (!stmt) return fail(std::string(kQueryPrefix) + stmt.error().text());
    if (auto b = stmt->bind(1, kCashItemId); !b) return fail(std::string(kQueryPrefix) + b.error().text());
    auto row = stmt->step();
    if (!row) return fail(std::string(kQueryPrefix) + row.error().text());
    const bool text_dates = !*row || stmt->column_int64(0) != 0;
    stmt->reset();
    if (text_dates) return false;
  }
  {
    auto foreign = cash_history_has_foreign_rows(connection, kCashItemId);
    if (!foreign) return fail(std::string(kQueryPrefix) + foreign.error().text());
    if (*foreign) return false;
  }
  // With one quote per day the whole local day of `from` is recomputed: its row holds the day's last balance.
  std::int64_t start = from;
  if (one_quote_per_day) {
    auto bounds = get_local_day_bounds_epoch_seconds(epoch_seconds_to_quote_timestamp(from));
    if (!bounds) return false;
    start = bounds->start;
  }
  // Calls fn with every cash row of the query (bound to `start`) that is not a skipped mirror, until fn
  // answers false; false when a row cannot be placed (its date or mirror), so that the caller rebuilds whole.
  auto walk = [&](std::string_view sql, const std::function<bool(const CashTx&)>& fn) -> Result<bool> {
    auto stmt = connection.cached(sql);
    if (!stmt) return fail("cash quote init: prepare tx query: " + stmt.error().text());
    if (auto b = stmt->bind_all(kCashItemId, start); !b) return fail(std::string(kQueryPrefix) + b.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(std::string(kQueryPrefix) + row.error().text());
      if (!*row) break;
      auto tx = read_cash_row(*stmt);
      if (!tx) return false;
      // A cash movement mirrored by another cash transaction counts once, at the other one.
      const bool mirror_is_cash = stmt->column_type(8) == db::ColumnType::kInteger && stmt->column_int64(8) == kCashItemId;
      if (is_cash_movement_row(*tx) && tx->mirror && mirror_is_cash) continue;
      if (!fn(*tx)) break;
    }
    stmt->reset();
    return true;
  };
  // The balance before `start`: the stored row of the newest counted transaction before it.
  double balance = 0;
  std::optional<std::int64_t> previous;
  {
    auto walked = walk(kCashRowsBefore, [&](const CashTx& tx) {
      double probe = 0;
      if (!apply_to_balance(tx, probe)) return true;
      previous = tx.epoch;
      return false;
    });
    if (!walked || !*walked) return walked;
    auto stored = connection.cached(
        "SELECT timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 AND timestamp < ?2 "
        "ORDER BY timestamp DESC, row_id DESC LIMIT 1");
    if (!stored) return fail("cash quote recompute: clear old rows: " + stored.error().text());
    if (auto b = stored->bind_all(kCashItemId, start); !b)
      return fail("cash quote recompute: clear old rows: " + b.error().text());
    auto row = stored->step();
    if (!row) return fail("cash quote recompute: clear old rows: " + row.error().text());
    const bool found = *row;
    const bool matches = found && previous && stored->column_type(0) == db::ColumnType::kInteger &&
                         stored->column_int64(0) == *previous && stored->column_type(1) == db::ColumnType::kReal &&
                         stored->column_is_null(2) && stored->column_is_null(3) && stored->column_is_null(4) &&
                         stored->column_is_null(5);
    if (matches) balance = stored->column_double(1);
    stored->reset();
    if (previous ? !matches : found) return false;
  }
  std::vector<BalancePoint> wanted;
  {
    auto walked = walk(kCashRowsFrom, [&](const CashTx& tx) {
      if (apply_to_balance(tx, balance)) wanted.push_back({tx.epoch, balance});
      return true;
    });
    if (!walked || !*walked) return walked;
  }
  if (one_quote_per_day) wanted = last_point_per_local_day(wanted);
  // No counted transaction at all: a rebuild stores the balance of 0 now.
  if (wanted.empty() && !previous) return false;
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("cash quote recompute: clear old rows: " + savepoint.error().text());
  auto stored = read_cash_history(connection, start);
  if (!stored) return fail(stored.error());
  if (auto r = reconcile_derived_rows(connection, kCashItemId, wanted, *stored, one_quote_per_day, kCashClearPrefix); !r)
    return fail(r.error());
  if (auto r = finish_cash_write(connection, *savepoint); !r) return fail(r.error());
  return true;
}

Result<bool> extend_cash_quote_history(db::Connection& connection, std::span<const std::int64_t> added_ids,
                                       bool one_quote_per_day) {
  constexpr std::string_view kByIdQuery =
      "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT), item_id FROM "
      "tx WHERE id = ?1";
  std::vector<CashTx> added;
  std::unordered_set<std::string> added_keys;
  for (std::int64_t id : added_ids) {
    auto stmt = connection.cached(kByIdQuery);
    if (!stmt) return fail("cash quote init: query tx rows: " + stmt.error().text());
    if (auto b = stmt->bind(1, id); !b) return fail("cash quote init: query tx rows: " + b.error().text());
    auto row = stmt->step();
    if (!row) return fail("cash quote init: query tx rows: " + row.error().text());
    if (!*row || stmt->column_type(8) != db::ColumnType::kInteger || stmt->column_int64(8) != kCashItemId) return false;
    auto tx = read_cash_row(*stmt);
    if (!tx) return false;
    added_keys.insert(tx->id);
    added.push_back(std::move(*tx));
  }
  if (added.empty()) return true;
  auto by_time = [](const CashTx& a, const CashTx& b) {
    return a.epoch != b.epoch ? a.epoch < b.epoch : std::stoll(a.id) < std::stoll(b.id);
  };
  std::sort(added.begin(), added.end(), by_time);

  // The newest cash transaction that was there before: the history must end at it.
  std::optional<CashTx> previous;
  {
    auto stmt = connection.cached(
        "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT) FROM tx "
        "WHERE item_id = ?1 ORDER BY date DESC, id DESC");
    if (!stmt) return fail("cash quote init: prepare tx query: " + stmt.error().text());
    if (auto b = stmt->bind(1, kCashItemId); !b) return fail("cash quote init: query tx rows: " + b.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("cash quote init: query tx rows: " + row.error().text());
      if (!*row) break;
      if (stmt->column_type(0) == db::ColumnType::kText && added_keys.contains(stmt->column_text(0))) continue;
      previous = read_cash_row(*stmt);
      if (!previous) return false;
      break;
    }
  }
  if (!previous || by_time(added.front(), *previous)) return false;
  bool unknown = false;
  double probe = 0;
  if (skipped_mirror(connection, *previous, unknown) || unknown || !apply_to_balance(*previous, probe)) return false;

  // A quote stored on the cash item by other means (at no cash transaction's time) lasts only until
  // the next transaction change: the whole history is rebuilt then.
  {
    auto off_dates = cash_history_has_foreign_rows(connection, kCashItemId);
    if (!off_dates) return fail("cash quote init: query tx rows: " + off_dates.error().text());
    if (*off_dates) return false;
  }

  double balance = 0;
  {
    auto newest = newest_item_quote_row(connection, kCashItemId);
    if (!newest) return fail("cash quote recompute: clear old rows: " + newest.error().text());
    const auto& row = *newest;
    if (!row || row->epoch != previous->epoch || !row->price || !row->plain) return false;
    balance = *row->price;
  }

  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("cash quote recompute: clear old rows: " + savepoint.error().text());
  for (const auto& r : added) {
    if (skipped_mirror(connection, r, unknown)) continue;
    if (unknown) return false;
    if (!apply_to_balance(r, balance)) continue;
    auto stored = upsert_quote_history_with_intraday_rule(connection, "", "1", epoch_seconds_to_quote_timestamp(r.epoch),
                                                          balance, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                          one_quote_per_day);
    if (!stored) return fail(stored.error());
  }
  if (auto r = finish_cash_write(connection, *savepoint); !r) return fail(r.error());
  return true;
}

Status ensure_cash_quote_history_initialized(db::Connection& connection, bool one_quote_per_day) {
  auto count = count_item_quote_rows(connection, kCashItemId);
  if (!count) return fail("cash quote init: count existing quotes: " + count.error().text());
  if (*count > 0) return {};
  return rebuild_cash_quote_history(connection, one_quote_per_day);
}

}  // namespace zentrova::portfolio
