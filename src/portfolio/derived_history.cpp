#include "portfolio/derived_history.h"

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
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kLogTarget = "app_lib::native_utils";
constexpr std::string_view kCashRefreshPrefix = "failed to recompute cash quote history: ";

// Adds a part to a total by the total's rounding rule; a part the rule cannot count is left out and
// counted in `left_out` under its item.
void add_total_part(TotalValue& total, double part, std::int64_t item, std::map<std::int64_t, std::int64_t>& left_out) {
  if (!total.add(part)) ++left_out[item];
}

void report_left_out(const std::map<std::int64_t, std::int64_t>& left_out, std::string_view label) {
  for (const auto& [item, n] : left_out) {
    log::get(kLogTarget)
        ->warn("{}: {} values of item {} are not finite or beyond {} and were left out of the total", label, n, item,
               TotalValue::kLargestPart);
  }
}

constexpr std::string_view kCashTxQuery =
    "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT) FROM tx "
    "WHERE item_id = ?1 ORDER BY date ASC, id ASC";
constexpr std::string_view kHeldQtyQuery =
    "SELECT type, quantity, date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND " ZENTROVA_USABLE_TX_NUMBERS_SQL
    " ORDER BY date ASC, id ASC";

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

struct BalancePoint {
  std::int64_t epoch = 0;
  double balance = 0;
};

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
    auto type = stmt->read_text(2);
    auto quantity = stmt->read_optional_real(3);
    auto price = stmt->read_optional_real(4);
    auto amount = stmt->read_optional_real(5);
    auto taxes = stmt->read_optional_real(6);
    auto mirror = stmt->read_optional_text(7);
    bool unusable = false;
    for (const db::Error* error :
         {type ? nullptr : &type.error(), quantity ? nullptr : &quantity.error(), price ? nullptr : &price.error(),
          amount ? nullptr : &amount.error(), taxes ? nullptr : &taxes.error(), mirror ? nullptr : &mirror.error()}) {
      if (error && error->kind != db::ErrorKind::kUnusableValue) {
        return fail("cash quote init: collect tx rows: " + error->text());
      }
      unusable = unusable || error;
    }
    if (unusable) {
      skipped.note(kCashItemId);
      continue;
    }
    tx.type = tx_type_from_text(*type);
    tx.quantity = *quantity;
    tx.price = *price;
    tx.amount = *amount;
    tx.taxes = *taxes;
    tx.mirror = std::move(*mirror);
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
  auto id = stmt.read_text(0);
  auto type = stmt.read_text(2);
  auto quantity = stmt.read_optional_real(3);
  auto price = stmt.read_optional_real(4);
  auto amount = stmt.read_optional_real(5);
  auto taxes = stmt.read_optional_real(6);
  auto mirror = stmt.read_optional_text(7);
  if (!id || !type || !quantity || !price || !amount || !taxes || !mirror) return std::nullopt;
  CashTx tx{std::move(*id), stmt.column_int64(1), tx_type_from_text(*type), *quantity, *price, *amount,
            *taxes,         std::move(*mirror)};
  if (!db::usable_time(tx.epoch)) return std::nullopt;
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

struct StoredQuote {
  std::int64_t row_id = 0;
  std::int64_t epoch = 0;
  double price = 0;
  bool plain = false;  // open, low, high and volume all absent
};

struct QuoteKey {
  std::int64_t epoch;
  std::uint64_t price_bits;
  auto operator<=>(const QuoteKey&) const = default;
};

QuoteKey key_of(std::int64_t epoch, double price) { return {epoch, std::bit_cast<std::uint64_t>(price)}; }

// The stored rows of a derived history (the cash item's or the total's), all of them or those at or
// after `from` (epoch seconds); errors begin with `prefix`.
Result<std::vector<StoredQuote>> read_derived_history(db::Connection& connection, std::int64_t item_id,
                                                      std::optional<std::int64_t> from, std::string_view prefix) {
  std::vector<StoredQuote> out;
  auto keep = [&](const db::Statement& stmt) {
    StoredQuote q;
    q.row_id = stmt.column_int64(0);
    q.epoch = stmt.column_int64(1);
    q.price = stmt.column_double(2);
    q.plain = stmt.read_time(1) && stmt.read_real(2) && stmt.column_is_null(3) && stmt.column_is_null(4) &&
              stmt.column_is_null(5) && stmt.column_is_null(6);
    out.push_back(q);
  };
  auto read = from ? for_each_item_quote_row_from(connection, item_id, *from, keep)
                   : for_each_item_quote_row(connection, item_id, keep);
  if (!read) return fail(std::string(prefix) + read.error().text());
  return out;
}

constexpr std::string_view kCashClearPrefix = "cash quote recompute: clear old rows: ";

Result<std::vector<StoredQuote>> read_cash_history(db::Connection& connection, std::optional<std::int64_t> from) {
  return read_derived_history(connection, kCashItemId, from, kCashClearPrefix);
}

}  // namespace

namespace {

// Makes the stored rows `stored` of a derived history (the cash item's or the total's) hold exactly
// the values `wanted`, inside the caller's savepoint: rows that already hold a wanted quote stay;
// every other stored row goes. Rows of a time that several values share are all written anew, so
// that their row ids follow the transaction order and the newest of them is the value after the
// last. A failed delete answers `clear_prefix` with the database's message.
Status reconcile_derived_rows(db::Connection& connection, std::int64_t item_id, const std::vector<BalancePoint>& wanted,
                              const std::vector<StoredQuote>& stored, bool one_quote_per_day,
                              std::string_view clear_prefix) {
  std::map<std::int64_t, int> points_at;
  for (const auto& p : wanted) ++points_at[p.epoch];
  auto shared_time = [&](std::int64_t epoch) {
    auto it = points_at.find(epoch);
    return it != points_at.end() && it->second > 1;
  };
  std::map<QuoteKey, std::vector<std::int64_t>> reusable;
  std::vector<std::int64_t> obsolete;
  for (const auto& q : stored) {
    if (q.plain && !shared_time(q.epoch)) {
      reusable[key_of(q.epoch, q.price)].push_back(q.row_id);
    } else {
      obsolete.push_back(q.row_id);
    }
  }
  std::vector<const BalancePoint*> unmatched;
  for (const auto& p : wanted) {
    auto it = reusable.find(key_of(p.epoch, p.balance));
    if (it != reusable.end() && !it->second.empty()) {
      it->second.pop_back();
    } else {
      unmatched.push_back(&p);
    }
  }
  // A stored row at the right time with another balance takes the new balance in place (a change
  // early in the history moves every later balance: one small update each).
  std::map<std::int64_t, std::vector<std::int64_t>> by_time;
  for (const auto& [key, ids] : reusable) {
    auto& slot = by_time[key.epoch];
    slot.insert(slot.end(), ids.begin(), ids.end());
  }
  std::vector<std::pair<std::int64_t, double>> updates;
  std::vector<const BalancePoint*> missing;
  for (const BalancePoint* p : unmatched) {
    auto it = by_time.find(p->epoch);
    if (it != by_time.end() && !it->second.empty() && std::isfinite(p->balance)) {
      updates.emplace_back(it->second.back(), p->balance);
      it->second.pop_back();
    } else {
      missing.push_back(p);
    }
  }
  for (const auto& [epoch, ids] : by_time) obsolete.insert(obsolete.end(), ids.begin(), ids.end());

  for (std::int64_t row_id : obsolete) {
    if (auto r = delete_quote_row(connection, row_id); !r) return fail(std::string(clear_prefix) + r.error().text());
  }
  for (const auto& [row_id, balance] : updates) {
    if (auto r = set_quote_row_price(connection, row_id, balance); !r) {
      return fail("failed to update same-day quote row: " + r.error().text());
    }
  }
  const std::string item = std::to_string(item_id);
  for (const BalancePoint* p : missing) {
    auto stored_quote = upsert_quote_history_with_intraday_rule(
        connection, "", item, epoch_seconds_to_quote_timestamp(p->epoch), p->balance, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, one_quote_per_day);
    if (!stored_quote) return stored_quote;
  }
  return {};
}

// Writes the check mark and releases the savepoint of a write that left the cash history complete.
Status finish_cash_write(db::Connection& connection, db::Savepoint& savepoint) {
  if (auto r = mark_cash_history_checked(connection); !r)
    return fail("cash quote recompute: clear old rows: " + r.error().text());
  if (auto r = savepoint.release(); !r) return fail("cash quote recompute: clear old rows: " + r.error().text());
  return {};
}

}  // namespace

std::optional<std::int64_t> TotalValue::cents_of(double part) {
  if (!std::isfinite(part) || std::abs(part) > kLargestPart) return std::nullopt;
  return std::llround(part * 100.0);
}

std::optional<std::int64_t> TotalValue::stored_cents(double stored) {
  // A sum of parts may reach past one part's limit: whole cents stay exact in a double up to 2^53.
  constexpr double kExact = 9e15;
  if (!std::isfinite(stored) || std::abs(stored * 100.0) > kExact) return std::nullopt;
  const std::int64_t cents = std::llround(stored * 100.0);
  if (amount_of(cents) != stored) return std::nullopt;
  return cents;
}

bool TotalValue::add(double part) {
  auto cents = cents_of(part);
  return cents && add_cents(*cents);
}

bool TotalValue::add_cents(std::int64_t cents) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(m_cents, cents, &sum)) return false;
  m_cents = sum;
  return true;
}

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
    bool unknown = false;
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(std::string(kQueryPrefix) + row.error().text());
      if (!*row) break;
      auto tx = read_cash_row(*stmt);
      if (!tx) return false;
      if (skipped_mirror(connection, *tx, unknown)) continue;
      if (unknown) return false;
      if (!fn(*tx)) break;
    }
    stmt->reset();
    return true;
  };
  // The balance before `start`: the stored row of the newest counted transaction before it.
  double balance = 0;
  std::optional<std::int64_t> previous;
  {
    auto walked = walk(
        "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT) FROM tx "
        "WHERE item_id = ?1 AND date < ?2 ORDER BY date DESC, id DESC",
        [&](const CashTx& tx) {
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
    auto walked = walk(
        "SELECT CAST(id AS TEXT), date, type, quantity, price, amount, taxes, CAST(mirror_tx_id AS TEXT) FROM tx "
        "WHERE item_id = ?1 AND date >= ?2 ORDER BY date ASC, id ASC",
        [&](const CashTx& tx) {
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

Result<double> compute_qty_from_conn_by_row_id(db::Connection& connection, std::int64_t item_id) {
  auto failed = [&](const std::string& error) -> Result<double> {
    std::string text = fmt::format("failed to compute held quantity of item_id={}: {}", item_id, error);
    log::get(kLogTarget)->warn("compute_qty_from_conn_by_row_id: {}", text);
    return fail(std::move(text));
  };
  auto stmt = connection.cached(kHeldQtyQuery);
  if (!stmt) return failed(stmt.error().text());
  if (auto b = stmt->bind(1, item_id); !b) return failed(b.error().text());
  std::deque<double> batches;
  db::SkippedRows skipped;
  for (;;) {
    auto row = stmt->step();
    if (!row) return failed(row.error().text());
    if (!*row) break;
    auto type = stmt->read_text(0);
    auto quantity = stmt->read_optional_real(1);
    // A date no reader uses places the row nowhere, as the holdings walk has it; a date of another
    // type (an older file's text) still counts.
    const bool unusable_date = stmt->column_type(2) == db::ColumnType::kInteger && !stmt->read_time(2);
    if (unusable_date || (!quantity && quantity.error().kind == db::ErrorKind::kUnusableValue)) {
      skipped.note(item_id);
      continue;
    }
    if (!type || !quantity) continue;
    double u = quantity->value_or(0.0);
    if (!(u > 0)) continue;
    if (tx_type_from_text(*type) == TxType::kBuy) {
      batches.push_back(u);
    } else {
      while (u > 0 && !batches.empty()) {
        double& front = batches.front();
        if (u < front) {
          front -= u;
          u = 0;
        } else {
          u -= front;
          batches.pop_front();
        }
      }
    }
  }
  skipped.report(*log::get(kLogTarget), "compute_qty_from_conn_by_row_id");
  double held = 0;
  for (double b : batches) held += b;
  return held;
}

namespace {

// Price and time of the item's latest buy or sell that has a finite price of 0 or more: what a
// holding is worth while the item has no quote.
std::optional<LatestQuotePrice> latest_trade_price(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached(
      "SELECT price, date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND " ZENTROVA_USABLE_TIME_SQL("date") " AND " ZENTROVA_USABLE_NUMBER_SQL(
          "price") " AND price >= 0 AND " ZENTROVA_USABLE_NUMBER_SQL("quantity") " AND quantity > 0 AND " ZENTROVA_USABLE_TX_NUMBERS_SQL
                                                                                 " ORDER BY date DESC, id DESC LIMIT 1");
  if (!stmt || !stmt->bind(1, item_id)) return std::nullopt;
  auto row = stmt->step();
  std::optional<LatestQuotePrice> out;
  if (row && *row) {
    auto price = stmt->read_real(0);
    auto epoch = stmt->read_time(1);
    if (price && epoch) out = LatestQuotePrice{*price, *epoch};
  }
  stmt->reset();
  return out;
}

// What the total's history holds at a snapshot's time.
struct StoredSnapshot {
  bool unchanged = false;                  // the snapshot is stored exactly: nothing to write
  std::optional<std::int64_t> row_at_time;  // the newest row when it stands at the snapshot's time
};

// Reads the total's two newest rows. The snapshot is in place when the newest stands at `epoch` with
// exactly `total` and no open, low, high or volume (so no row is later), and, with one quote per day,
// no other row shares its local day.
Result<StoredSnapshot> stored_total_snapshot(db::Connection& connection, std::int64_t epoch, double total,
                                             bool one_quote_per_day, std::string_view time) {
  auto stmt = connection.cached(
      "SELECT row_id, timestamp, price, open, min, max, volume FROM quote_history WHERE item_id = ?1 "
      "ORDER BY timestamp DESC, row_id DESC LIMIT 2");
  if (!stmt) return fail(stmt.error().text());
  if (auto b = stmt->bind(1, kTotalItemId); !b) return fail(b.error().text());
  auto at_time = [&] { return stmt->column_type(1) == db::ColumnType::kInteger && stmt->column_int64(1) == epoch; };
  StoredSnapshot out;
  auto row = stmt->step();
  if (!row) return fail(row.error().text());
  if (!*row || !at_time() || stmt->column_type(0) != db::ColumnType::kInteger) {
    stmt->reset();
    return out;
  }
  out.row_at_time = stmt->column_int64(0);
  out.unchanged = stmt->column_type(2) == db::ColumnType::kReal && stmt->column_double(2) == total &&
                  stmt->column_is_null(3) && stmt->column_is_null(4) && stmt->column_is_null(5) && stmt->column_is_null(6);
  if (out.unchanged && one_quote_per_day) {
    auto second = stmt->step();
    if (!second) return fail(second.error().text());
    if (*second) {
      auto day = get_local_day_bounds_epoch_seconds(time);
      out.unchanged = day && stmt->column_type(1) == db::ColumnType::kInteger && stmt->column_int64(1) < day->start;
    }
  }
  stmt->reset();
  return out;
}

// The snapshot's parts of some items: the sum of held units x newest price of `item_ids` (non-system
// items; one without a quote is worth the price of its latest trade, one holding nothing counts
// nothing) and, with `with_cash`, the cash item's newest price; dated by the newest quote that went in
// (none: nothing went in). `held_units` and `newest` as upsert_total_investment_snapshot has them.
struct SnapshotSum {
  TotalValue sum;
  std::optional<std::int64_t> epoch;
  double cash = 0;
};

Result<SnapshotSum> snapshot_sum(db::Connection& connection, std::span<const std::int64_t> item_ids, bool with_cash,
                                 const std::map<std::int64_t, double>* held_units, const NewestQuotePrices* newest) {
  const auto newest_price = [&](std::int64_t id) {
    return newest ? newest->of(connection, id) : latest_quote_price(connection, id);
  };
  SnapshotSum out;
  std::map<std::int64_t, std::int64_t> left_out;
  for (std::int64_t id : item_ids) {
    auto quote = newest_price(id);
    if (!quote) quote = latest_trade_price(connection, id);
    if (!quote) continue;
    Result<double> held = 0.0;
    if (!held_units) {
      held = compute_qty_from_conn_by_row_id(connection, id);
    } else if (auto it = held_units->find(id); it != held_units->end()) {
      held = it->second;
    }
    if (!held) return fail(held.error());
    if (!(*held > 0)) continue;
    add_total_part(out.sum, quote->price * *held, id, left_out);
    out.epoch = std::max(out.epoch.value_or(quote->epoch), quote->epoch);
  }
  if (with_cash) {
    if (auto quote = newest_price(kCashItemId)) {
      out.cash = quote->price;
      add_total_part(out.sum, out.cash, kCashItemId, left_out);
      out.epoch = std::max(out.epoch.value_or(quote->epoch), quote->epoch);
    }
  }
  report_left_out(left_out, "upsert_total_investment_snapshot");
  return out;
}

// Which of `items` the snapshot counts as items of their own (not system items), ascending.
Result<std::vector<std::int64_t>> snapshot_items_among(db::Connection& connection, std::span<const std::int64_t> items) {
  std::vector<std::int64_t> out;
  auto stmt = connection.cached("SELECT 1 FROM items WHERE id = ?1 AND is_system = 0");
  if (!stmt) return fail(stmt.error().text());
  for (std::int64_t id : items) {
    if (auto b = stmt->bind(1, id); !b) return fail(b.error().text());
    auto row = stmt->step();
    if (!row) return fail(row.error().text());
    if (*row) out.push_back(id);
    stmt->reset();
  }
  return out;
}

// The parts of the touched items in a snapshot (cash included).
Result<SnapshotSum> touched_snapshot_sum(db::Connection& connection, std::span<const std::int64_t> items) {
  auto own = snapshot_items_among(connection, items);
  if (!own) return fail("total snapshot: query items: " + own.error());
  return snapshot_sum(connection, *own, true, nullptr, nullptr);
}

// The snapshot as the stored newest total row changed by the difference the touched items of `base`
// make: its cents and its time; none when that row cannot carry the other items' share (it is not a
// plain row holding exactly a TotalValue amount, or its time cannot be told apart from the touched
// items' own).
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> snapshot_by_difference(db::Connection& connection,
                                                                                    const TotalBase& base) {
  using Answer = std::optional<std::pair<std::int64_t, std::int64_t>>;
  auto newest = newest_item_quote_row(connection, kTotalItemId);
  if (!newest) return fail("total snapshot: remove later rows: " + newest.error().text());
  if (!*newest || !(*newest)->epoch || !(*newest)->price || !(*newest)->plain) return Answer{};
  const std::int64_t epoch = *(*newest)->epoch;
  auto stored = TotalValue::stored_cents(*(*newest)->price);
  if (!stored) return Answer{};
  auto after = touched_snapshot_sum(connection, base.items);
  if (!after) return fail(after.error());
  // The others' share, and the newest time among their parts: the stored row's, unless the touched
  // items' own newest part stood at that very time (then the others' is at most that).
  TotalValue total;
  if (!total.add_cents(*stored) || !total.add_cents(-base.snapshot_cents) || !total.add_cents(after->sum.cents()))
    return Answer{};
  if (base.snapshot_epoch && *base.snapshot_epoch > epoch) return Answer{};
  std::int64_t time = epoch;
  if (base.snapshot_epoch && *base.snapshot_epoch == epoch) {
    if (!after->epoch || *after->epoch < epoch) return Answer{};
    time = *after->epoch;
  } else if (after->epoch) {
    time = std::max(time, *after->epoch);
  }
  return Answer{std::pair{total.cents(), time}};
}

}  // namespace

Status upsert_total_investment_snapshot(db::Connection& connection, bool one_quote_per_day,
                                        const std::map<std::int64_t, double>* held_units, const NewestQuotePrices* newest,
                                        const TotalBase* base) {
  const auto started = zentrova::clock().steady_now();
  auto log = log::get(kLogTarget);
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - started).count();
  };

  std::optional<std::int64_t> newest_epoch;
  std::int64_t total_cents = 0;
  double cash = 0;
  if (base && base->snapshot) {
    auto changed = snapshot_by_difference(connection, *base);
    if (!changed) return fail(changed.error());
    if (*changed) std::tie(total_cents, newest_epoch) = **changed;
  }
  if (!newest_epoch) {
    std::vector<std::int64_t> item_ids;
    auto stmt = connection.cached("SELECT id FROM items WHERE is_system = 0");
    if (!stmt) return fail("total snapshot: prepare items: " + stmt.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("total snapshot: query items: " + row.error().text());
      if (!*row) break;
      if (auto id = stmt->read_integer(0)) item_ids.push_back(*id);
    }
    auto whole = snapshot_sum(connection, item_ids, true, held_units, newest);
    if (!whole) return fail(whole.error());
    newest_epoch = whole->epoch;
    total_cents = whole->sum.cents();
    cash = whole->cash;
  }
  const double total = TotalValue::amount_of(total_cents);
  if (!newest_epoch) {
    // A total of no quote would have no date of its own and outlast the snapshots made of quotes.
    log->trace("upsert_total_investment_snapshot: took {} ms", elapsed_ms());
    return {};
  }
  const std::string time = epoch_seconds_to_quote_timestamp(*newest_epoch);
  auto in_place = stored_total_snapshot(connection, *newest_epoch, total, one_quote_per_day, time);
  if (!in_place) return fail("total snapshot: remove later rows: " + in_place.error());
  if (in_place->unchanged) {
    log->trace("upsert_total_investment_snapshot: total={} ({}) already stored, took {} ms", total, time, elapsed_ms());
    return {};
  }
  const std::string row_id = in_place->row_at_time ? std::to_string(*in_place->row_at_time) : std::string();
  // The snapshot becomes the total's newest row: later rows were made of quotes that are gone.
  auto stored = [&]() -> Status {
    auto savepoint = db::Savepoint::begin(connection);
    if (!savepoint) return fail("total snapshot: remove later rows: " + savepoint.error().text());
    if (auto r = delete_item_quotes_after(connection, kTotalItemId, *newest_epoch); !r) {
      return fail("total snapshot: remove later rows: " + r.error().text());
    }
    if (auto s = upsert_quote_history_with_intraday_rule(connection, row_id, "2", time, total, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, one_quote_per_day);
        !s) {
      return s;
    }
    if (auto r = savepoint->release(); !r) return fail("total snapshot: remove later rows: " + r.error().text());
    return {};
  }();
  if (stored) {
    log->debug("upsert_total_investment_snapshot: total={}, cash={} ({}) took {} ms", total, cash, time, elapsed_ms());
  }
  log->trace("upsert_total_investment_snapshot: took {} ms", elapsed_ms());
  return stored;
}

Result<std::int64_t> replace_total_rows(db::Connection& connection, std::int64_t lower, std::int64_t upper,
                                        std::span<const records::QuoteHistoryRowIn> rows, bool one_quote_per_day) {
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("failed to delete total history: " + savepoint.error().text());
  {
    auto stmt = connection.cached("DELETE FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND timestamp < ?3");
    db::Status s = stmt ? stmt->bind_all(kTotalItemId, lower, upper) : db::Status(fail(stmt.error()));
    if (s) s = stmt->run();
    if (!s) return fail("failed to delete total history: " + s.error().text());
  }
  const std::int64_t deleted = connection.changes();
  for (const auto& row : rows) {
    if (auto s = upsert_quote_history_with_intraday_rule(connection, row.id, "2", row.timestamp, row.price, row.open,
                                                         row.low, row.high, row.volume, one_quote_per_day);
        !s) {
      return fail(s.error());
    }
  }
  if (auto r = savepoint->release(); !r) return fail("failed to delete total history: " + r.error().text());
  return deleted;
}

namespace {

// The first second of a local day; a midnight the clock skips starts the day at the change.
std::int64_t local_day_start(const date::time_zone* zone, date::local_days day) {
  const auto instant = zone->to_sys(date::local_seconds{day}, date::choose::earliest);
  return instant.time_since_epoch().count();
}

struct QuotePoint {
  std::int64_t epoch;
  double price;
};

struct TradeMove {
  std::int64_t epoch;
  double units;                // +quantity for a buy, -quantity for a sell
  std::optional<double> price;  // finite and not negative, when the trade has one
};

Status read_active_items(db::Connection& connection, std::vector<std::int64_t>& out) {
  // By the items (few) and one index seek each, not by a scan of every transaction.
  auto stmt = connection.cached(
      "SELECT id FROM items i WHERE id <> ?1 AND EXISTS (SELECT 1 FROM tx WHERE tx.item_id = i.id) ORDER BY id");
  if (!stmt) return fail("daily totals: prepare items: " + stmt.error().text());
  if (auto b = stmt->bind(1, kTotalItemId); !b) return fail("daily totals: prepare items: " + b.error().text());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("daily totals: query items: " + row.error().text());
    if (!*row) return {};
    if (auto id = stmt->read_integer(0)) out.push_back(*id);
  }
}

constexpr std::string_view kTotalQuoteBefore =
    "SELECT timestamp, price FROM quote_history WHERE item_id = ?1 AND timestamp < ?2 AND " ZENTROVA_USABLE_TIME_SQL(
        "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price") " ORDER BY timestamp DESC, row_id DESC LIMIT 1";
constexpr std::string_view kTotalQuotesFrom =
    "SELECT timestamp, price FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 "
    "AND typeof(timestamp) = 'integer' ORDER BY timestamp ASC, row_id ASC";

// A quote row's point, or none when its time or price is not usable (db/stored_values.h), which is
// noted in `skipped` under the item.
std::optional<QuotePoint> total_quote_point(const db::Statement& stmt, std::int64_t item_id, db::SkippedRows* skipped) {
  auto epoch = stmt.read_time(0);
  auto price = stmt.read_real(1);
  if (epoch && price) return QuotePoint{*epoch, *price};
  if (skipped) skipped->note(item_id);
  return std::nullopt;
}

// One active item's quotes from `from` on, read in time order one row at a time (only the current
// one is held); rows without a usable time or price are skipped and noted.
class TotalQuoteCursor {
 public:
  // The item's last quote before `from` (none: nullopt) and the cursor on its first quote from
  // `from` on; more() tells whether there is one.
  static Result<std::pair<std::optional<QuotePoint>, TotalQuoteCursor>> open(db::Connection& connection,
                                                                             std::int64_t item_id, std::int64_t from,
                                                                             db::SkippedRows& skipped) {
    std::optional<QuotePoint> before;
    {
      auto stmt = connection.cached(kTotalQuoteBefore);
      if (!stmt) return fail("daily totals: prepare quotes: " + stmt.error().text());
      if (auto b = stmt->bind_all(item_id, from); !b) return fail("daily totals: prepare quotes: " + b.error().text());
      auto row = stmt->step();
      if (!row) return fail("daily totals: query quotes: " + row.error().text());
      if (*row) before = total_quote_point(*stmt, item_id, nullptr);
      stmt->reset();
    }
    // Each item's rows are read side by side with the others': a statement of its own.
    auto stmt = connection.prepare(kTotalQuotesFrom);
    if (!stmt) return fail("daily totals: prepare quotes: " + stmt.error().text());
    if (auto b = stmt->bind_all(item_id, from); !b) return fail("daily totals: prepare quotes: " + b.error().text());
    TotalQuoteCursor cursor(std::move(*stmt), item_id, skipped);
    if (auto s = cursor.advance(); !s) return fail(s.error());
    return std::pair{before, std::move(cursor)};
  }

  bool more() const { return m_current.has_value(); }
  const QuotePoint& current() const { return *m_current; }

  // Moves to the next quote (none left: more() is false).
  Status advance() {
    m_current.reset();
    while (m_statement) {
      auto row = m_statement->step();
      if (!row) return fail("daily totals: query quotes: " + row.error().text());
      if (!*row) {
        m_statement.reset();  // its memory goes back at once
        break;
      }
      if ((m_current = total_quote_point(*m_statement, m_item_id, m_skipped))) break;
    }
    return {};
  }

 private:
  TotalQuoteCursor(db::Statement statement, std::int64_t item_id, db::SkippedRows& skipped)
      : m_statement(std::move(statement)), m_item_id(item_id), m_skipped(&skipped) {}

  std::optional<db::Statement> m_statement;
  std::int64_t m_item_id = 0;
  db::SkippedRows* m_skipped = nullptr;
  std::optional<QuotePoint> m_current;
};

// An item's buys and sells in date order.
Status read_moves(db::Connection& connection, std::int64_t item_id, std::vector<TradeMove>& out, db::SkippedRows& skipped) {
  auto stmt = connection.cached(
      "SELECT type, quantity, date, price FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND "
      "typeof(date) = 'integer' AND " ZENTROVA_USABLE_TX_NUMBERS_SQL " ORDER BY date ASC, id ASC");
  if (!stmt) return fail("daily totals: prepare transactions: " + stmt.error().text());
  if (auto b = stmt->bind(1, item_id); !b) return fail("daily totals: prepare transactions: " + b.error().text());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("daily totals: query transactions: " + row.error().text());
    if (!*row) return {};
    auto type = stmt->read_text(0);
    auto quantity = stmt->read_optional_real(1);
    auto when = stmt->read_time(2);
    auto price = stmt->read_optional_real(3);
    if (!type || !quantity || !when || !price) {
      for (const db::Error* e :
           {quantity ? nullptr : &quantity.error(), when ? nullptr : &when.error(), price ? nullptr : &price.error()}) {
        if (e && e->kind == db::ErrorKind::kUnusableValue) {
          skipped.note(item_id);
          break;
        }
      }
      continue;
    }
    const double q = quantity->value_or(0.0);
    if (!(q > 0)) continue;
    std::optional<double> at;
    if (*price && **price >= 0) at = **price;
    out.push_back({*when, tx_type_from_text(*type) == TxType::kBuy ? q : -q, at});
  }
}

// One active item walked across the days: its quotes read as the days go, its moves held.
struct TotalWalker {
  std::int64_t item = 0;
  bool cash = false;
  TotalQuoteCursor quotes;
  std::optional<QuotePoint> latest;  // the newest quote before the current day's end
  std::vector<TradeMove> moves;
  std::size_t m = 0;                 // moves[0, m) are before the current day's end
  double units = 0;
  std::optional<QuotePoint> trade;   // the latest trade with a price among moves[0, m)
  // A trade with a price before the item's first quote values the holding on its own day: the time
  // of the item's first quote (none: it has none) and the next such trade not yet reached.
  std::optional<std::int64_t> first_quote;
  std::size_t d = 0;

  // The time of the next trade that makes a day of its own, from `from` on; none when none is left.
  std::optional<std::int64_t> next_trade_day(std::int64_t from) {
    for (; d < moves.size(); ++d) {
      const TradeMove& move = moves[d];
      if (first_quote && move.epoch >= *first_quote) break;
      if (move.price && move.epoch >= from) return move.epoch;
    }
    d = moves.size();
    return std::nullopt;
  }
};

}  // namespace

namespace {

// The first second of the local day holding `epoch`.
std::int64_t day_start_of(const date::time_zone* zone, std::int64_t epoch) {
  return local_day_start(zone, date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{epoch}})));
}

// One pass over the quotes of `items` (active items) through the index, every item's quotes read in
// time order side by side, so that memory holds one row and the transactions of each item, never the
// prices. The next day is the local day of the oldest quote not yet read, of the oldest trade with a
// price before its item's first quote, or of the oldest time of `extra` (ascending) not yet reached.
// Without a quote up to a day's end, a holding is worth the price of its latest trade. `from` is
// clamped to the calendar's range.
Result<std::vector<WalkedDay>> walk_total_days(db::Connection& connection, std::span<const std::int64_t> items,
                                               std::int64_t from, std::span<const std::int64_t> extra,
                                               std::string_view label) {
  from = std::clamp(from, db::kFirstUsableSecond, db::kLastUsableSecond);
  const date::time_zone* zone = zentrova::local_zone();
  const std::int64_t day_start = day_start_of(zone, from);
  db::SkippedRows skipped;
  std::map<std::int64_t, std::int64_t> left_out;

  std::vector<TotalWalker> walkers;
  walkers.reserve(items.size());
  for (const auto item : items) {
    auto opened = TotalQuoteCursor::open(connection, item, day_start, skipped);
    if (!opened) return fail(opened.error());
    auto& [before, quotes] = *opened;
    TotalWalker& w = walkers.emplace_back(
        TotalWalker{.item = item, .cash = item == kCashItemId, .quotes = std::move(quotes), .latest = before});
    if (before) {
      w.first_quote = before->epoch;
    } else if (w.quotes.more()) {
      w.first_quote = w.quotes.current().epoch;
    }
    if (!w.cash) {
      if (auto s = read_moves(connection, item, w.moves, skipped); !s) return fail(s.error());
    }
  }

  std::vector<WalkedDay> out;
  std::size_t e = 0;                 // extra[0, e) lie on days already walked
  std::int64_t reached = day_start;  // every day before this one is walked
  for (;;) {
    std::optional<std::int64_t> oldest;
    for (auto& w : walkers) {
      if (w.quotes.more()) oldest = std::min(oldest.value_or(w.quotes.current().epoch), w.quotes.current().epoch);
      if (auto trade = w.next_trade_day(reached)) oldest = std::min(oldest.value_or(*trade), *trade);
    }
    while (e < extra.size() && extra[e] < reached) ++e;
    if (e < extra.size()) oldest = std::min(oldest.value_or(extra[e]), extra[e]);
    if (!oldest) break;
    const auto day = date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{*oldest}}));
    const std::int64_t start = local_day_start(zone, day);
    const std::int64_t next = local_day_start(zone, day + date::days{1});
    reached = next;
    TotalValue value;
    WalkedDay& walked = out.emplace_back(WalkedDay{.start = start});
    for (auto& w : walkers) {
      while (w.quotes.more() && w.quotes.current().epoch < next) {
        w.latest = w.quotes.current();
        if (auto s = w.quotes.advance(); !s) return fail(s.error());
      }
      for (; w.m < w.moves.size() && w.moves[w.m].epoch < next; ++w.m) {
        const TradeMove& move = w.moves[w.m];
        w.units = move.units > 0 ? w.units + move.units : w.units - std::min(w.units, -move.units);
        if (move.price) w.trade = QuotePoint{move.epoch, *move.price};
      }
      const QuotePoint* at = w.latest ? &*w.latest : w.cash || !w.trade ? nullptr : &*w.trade;
      if (!at) continue;
      const QuotePoint& latest = *at;
      if (latest.epoch >= start) walked.time = std::max(walked.time.value_or(latest.epoch), latest.epoch);
      if (w.cash) {
        add_total_part(value, latest.price, w.item, left_out);
        walked.contributed = true;
        continue;
      }
      if (w.units > 0) {
        add_total_part(value, w.units * latest.price, w.item, left_out);
        walked.contributed = true;
      }
    }
    walked.cents = value.cents();
  }
  skipped.report(*log::get(kLogTarget), label);
  report_left_out(left_out, label);
  return out;
}

}  // namespace

Result<DailyTotals> compute_daily_totals_from(db::Connection& connection, std::int64_t from) {
  from = std::clamp(from, db::kFirstUsableSecond, db::kLastUsableSecond);
  DailyTotals out;
  out.day_start = day_start_of(zentrova::local_zone(), from);
  std::vector<std::int64_t> items;
  if (auto s = read_active_items(connection, items); !s) return fail(s.error());
  auto days = walk_total_days(connection, items, from, {}, "compute_daily_totals_from");
  if (!days) return fail(days.error());
  for (const auto& day : *days) {
    if (day.contributed && day.time) out.rows.push_back({*day.time, TotalValue::amount_of(day.cents)});
  }
  return out;
}

namespace {

constexpr std::string_view kTotalClearPrefix = "failed to delete total history: ";

// Whether a change reaching back to `from` (clamped) changes the total's daily history: its local day
// is before today, or the total has rows on a later local day.
Result<bool> total_history_reaches(db::Connection& connection, std::int64_t from) {
  const date::time_zone* zone = zentrova::local_zone();
  const auto day = date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{from}}));
  const std::int64_t next_day = local_day_start(zone, day + date::days{1});
  auto later = connection.cached("SELECT EXISTS(SELECT 1 FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2)");
  if (!later) return fail("daily totals: prepare total rows: " + later.error().text());
  if (auto b = later->bind_all(kTotalItemId, next_day); !b)
    return fail("daily totals: prepare total rows: " + b.error().text());
  auto row = later->step();
  if (!row) return fail("daily totals: query total rows: " + row.error().text());
  const bool reaches_later_day = *row && later->column_int64(0) != 0;
  later->reset();
  const auto now = date::floor<std::chrono::seconds>(zentrova::clock().now());
  return reaches_later_day || day < date::floor<date::days>(zone->to_local(now));
}

// Runs a one-value query bound to `values`; the first column of its row when there is one and it is
// an integer.
template <class... Values>
Result<std::optional<std::int64_t>> query_integer(db::Connection& connection, std::string_view sql,
                                                  const Values&... values) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail("daily totals: prepare quotes: " + stmt.error().text());
  if (auto b = stmt->bind_all(values...); !b) return fail("daily totals: prepare quotes: " + b.error().text());
  auto row = stmt->step();
  if (!row) return fail("daily totals: query quotes: " + row.error().text());
  std::optional<std::int64_t> out;
  if (*row && stmt->column_type(0) == db::ColumnType::kInteger) out = stmt->column_int64(0);
  stmt->reset();
  return out;
}

constexpr std::string_view kFirstUsableQuote =
    "SELECT timestamp FROM quote_history WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL(
        "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price") " ORDER BY timestamp ASC LIMIT 1";

// Whether any of `items` has a buy or a sell dated in [from, to).
Result<bool> any_trade_between(db::Connection& connection, std::span<const std::int64_t> items, std::int64_t from,
                               std::int64_t to) {
  for (std::int64_t item : items) {
    auto found = query_integer(connection,
                               "SELECT 1 FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND date >= ?2 AND "
                               "date < ?3 LIMIT 1",
                               item, from, to);
    if (!found) return fail(found.error());
    if (*found) return true;
  }
  return false;
}

// The times on which `items` make a day of the daily totals within [from, to): their usable quotes,
// and their trades with a price before their first quote (as TotalWalker::next_trade_day has them).
Status collect_item_times(db::Connection& connection, std::span<const std::int64_t> items, std::int64_t from,
                          std::int64_t to, std::vector<std::int64_t>& out) {
  for (std::int64_t item : items) {
    auto first = query_integer(connection, kFirstUsableQuote, item);
    if (!first) return fail(first.error());
    {
      auto stmt = connection.cached(
          "SELECT timestamp FROM quote_history WHERE item_id = ?1 AND timestamp >= ?2 AND timestamp < ?3 AND " ZENTROVA_USABLE_TIME_SQL(
              "timestamp") " AND " ZENTROVA_USABLE_NUMBER_SQL("price"));
      if (!stmt) return fail("daily totals: prepare quotes: " + stmt.error().text());
      if (auto b = stmt->bind_all(item, from, to); !b) return fail("daily totals: prepare quotes: " + b.error().text());
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail("daily totals: query quotes: " + row.error().text());
        if (!*row) break;
        out.push_back(stmt->column_int64(0));
      }
    }
    const std::int64_t trades_to = first ? std::min(to, **first) : to;
    if (trades_to <= from) continue;
    auto stmt = connection.cached(
        "SELECT date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND date >= ?2 AND date < ?3 AND "
        "typeof(date) = 'integer' AND " ZENTROVA_USABLE_TX_NUMBERS_SQL
        " AND quantity > 0 AND price IS NOT NULL AND price >= 0");
    if (!stmt) return fail("daily totals: prepare transactions: " + stmt.error().text());
    if (auto b = stmt->bind_all(item, from, trades_to); !b)
      return fail("daily totals: prepare transactions: " + b.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("daily totals: query transactions: " + row.error().text());
      if (!*row) break;
      out.push_back(stmt->column_int64(0));
    }
  }
  std::sort(out.begin(), out.end());
  return {};
}

// `all` split into those in `touched` (ascending) and the rest.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> split_items(std::span<const std::int64_t> all,
                                                                            std::span<const std::int64_t> touched) {
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> out;
  for (std::int64_t item : all) {
    (std::binary_search(touched.begin(), touched.end(), item) ? out.first : out.second).push_back(item);
  }
  return out;
}

std::vector<std::int64_t> merged(std::vector<std::int64_t> a, std::span<const std::int64_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// The share of the items a change did not touch in one day's total, as the sweep below knows it.
struct OthersShare {
  bool known = false;
  std::int64_t cents = 0;
  std::optional<bool> contributed;  // none: cannot be told
};

// The daily totals from `base.day_start` on after the change, as the stored rows changed by the
// difference the touched items make: on each day, the stored value less the touched items' value
// before the change, plus their value after it. None when a day's share of the other items or its
// time cannot be told from the stored rows (see TotalBase); the caller then sums every item again.
Result<std::optional<std::vector<BalancePoint>>> totals_by_difference(db::Connection& connection, const TotalBase& base) {
  using Answer = std::optional<std::vector<BalancePoint>>;
  const date::time_zone* zone = zentrova::local_zone();
  auto stored = read_derived_history(connection, kTotalItemId, base.day_start, kTotalClearPrefix);
  if (!stored) return fail(stored.error());
  std::map<std::int64_t, std::vector<const StoredQuote*>> rows_on;
  std::vector<std::int64_t> extra;
  for (const auto& q : *stored) {
    rows_on[day_start_of(zone, q.epoch)].push_back(&q);
    extra.push_back(q.epoch);
  }
  std::vector<std::int64_t> active;
  if (auto s = read_active_items(connection, active); !s) return fail(s.error());
  auto [touched, others] = split_items(active, base.items);
  if (others != base.others) return Answer{};
  for (const auto& day : base.days) extra.push_back(day.start);
  extra = merged(std::move(extra), base.other_times);
  auto walked = walk_total_days(connection, touched, *base.from, extra, "rebuild_total_history_from");
  if (!walked) return fail(walked.error());

  std::map<std::int64_t, const WalkedDay*> before, after;
  std::map<std::int64_t, std::int64_t> other_time;
  std::set<std::int64_t> days;
  for (const auto& d : base.days) before[d.start] = &d;
  for (const auto& d : *walked) after[d.start] = &d;
  for (std::int64_t t : base.other_times) {
    const std::int64_t day = day_start_of(zone, t);
    other_time[day] = std::max(other_time.contains(day) ? other_time[day] : t, t);
    days.insert(day);
  }
  for (const auto& [day, rows] : rows_on) days.insert(day);
  for (const auto& d : base.days) {
    if (d.time) days.insert(d.start);
  }
  for (const auto& d : *walked) {
    if (d.time) days.insert(d.start);
  }

  std::vector<BalancePoint> wanted;
  OthersShare others_share;
  if (base.others_start_empty) others_share = {true, 0, false};
  std::int64_t previous_end = base.day_start;  // the end of the last day swept
  for (std::int64_t day : days) {
    auto b = before.find(day);
    auto a = after.find(day);
    if (b == before.end() || a == after.end()) return Answer{};
    const WalkedDay& was = *b->second;
    const WalkedDay& now = *a->second;
    const bool uncovered = !base.covered_from || day < *base.covered_from;
    const auto local = date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{day}}));
    const std::int64_t end = local_day_start(zone, local + date::days{1});
    std::optional<std::int64_t> others_time;
    if (uncovered && other_time.contains(day)) others_time = other_time[day];
    // Whether the others' newest time on the day is known exactly; otherwise it is at most `at_most`.
    bool time_known = true;
    std::int64_t at_most = 0;
    auto rows = rows_on.find(day);
    if (rows != rows_on.end()) {
      if (rows->second.size() != 1 || !rows->second.front()->plain) return Answer{};
      const StoredQuote& row = *rows->second.front();
      auto cents = TotalValue::stored_cents(row.price);
      if (!cents) return Answer{};
      others_share.known = true;
      others_share.cents = *cents - was.cents;
      others_share.contributed = others_share.cents != 0 || !was.contributed ? std::optional<bool>(true) : std::nullopt;
      if (uncovered) {
        // Every quote and trade time of the others is known here: the row's time must be the newest.
        std::optional<std::int64_t> expected = others_time;
        if (was.time) expected = std::max(expected.value_or(*was.time), *was.time);
        if (expected != row.epoch) return Answer{};
      } else if (was.time && *was.time > row.epoch) {
        return Answer{};
      } else if (!was.time || *was.time < row.epoch) {
        others_time = row.epoch;
      } else {
        time_known = false;
        at_most = row.epoch;
      }
    } else if (was.time || others_time) {
      // A day with a quote and no row: nothing counted on it, which only happens before the first
      // day from which the cash item counts on every day.
      if (was.contributed || !uncovered) return Answer{};
      others_share = {true, 0, false};
    } else {
      // A day only the change makes: the others' share is that of the day before unless one of them
      // traded since (a quote of theirs would have made a day of its own).
      if (!others_share.known) return Answer{};
      auto traded = any_trade_between(connection, others, previous_end, end);
      if (!traded) return fail(traded.error());
      if (*traded) return Answer{};
      others_time.reset();
    }
    previous_end = end;
    std::optional<std::int64_t> time;
    if (time_known) {
      time = others_time;
      if (now.time) time = std::max(time.value_or(*now.time), *now.time);
    } else {
      if (!now.time || *now.time < at_most) return Answer{};
      time = now.time;
    }
    bool counted = now.contributed;
    if (!counted) {
      if (!others_share.contributed) return Answer{};
      counted = *others_share.contributed;
    }
    if (!counted || !time) continue;
    TotalValue value;
    if (!value.add_cents(others_share.cents) || !value.add_cents(now.cents)) return Answer{};
    wanted.push_back({*time, value.amount()});
  }
  return Answer{std::move(wanted)};
}

}  // namespace

Result<TotalBase> capture_total_base(db::Connection& connection, const std::set<std::int64_t>& items,
                                     std::optional<std::int64_t> from) {
  TotalBase base;
  std::set<std::int64_t> all = items;
  all.insert(kCashItemId);
  base.items.assign(all.begin(), all.end());
  auto snapshot = touched_snapshot_sum(connection, base.items);
  if (!snapshot) return fail(snapshot.error());
  base.snapshot = true;
  base.snapshot_cents = snapshot->sum.cents();
  base.snapshot_epoch = snapshot->epoch;
  if (!from) return base;
  const std::int64_t clamped = std::clamp(*from, db::kFirstUsableSecond, db::kLastUsableSecond);
  auto reaches = total_history_reaches(connection, clamped);
  if (!reaches) return fail(reaches.error());
  if (!*reaches) return base;
  const date::time_zone* zone = zentrova::local_zone();
  base.from = clamped;
  base.day_start = day_start_of(zone, clamped);
  auto stored = read_derived_history(connection, kTotalItemId, base.day_start, kTotalClearPrefix);
  if (!stored) return fail(stored.error());
  std::vector<std::int64_t> extra;
  for (const auto& q : *stored) extra.push_back(q.epoch);
  std::vector<std::int64_t> active;
  if (auto s = read_active_items(connection, active); !s) return fail(s.error());
  auto [touched, others] = split_items(active, base.items);
  base.others = others;
  // From the local day of the cash item's first quote on, the cash item counts on every day, so every
  // day with a quote has a stored row; before it the others' own times are read.
  if (std::binary_search(active.begin(), active.end(), kCashItemId)) {
    auto first = query_integer(connection, kFirstUsableQuote, kCashItemId);
    if (!first) return fail(first.error());
    if (*first) base.covered_from = day_start_of(zone, **first);
  }
  const std::int64_t uncovered_to = base.covered_from.value_or(db::kLastUsableSecond + 1);
  if (base.day_start < uncovered_to) {
    if (auto s = collect_item_times(connection, others, base.day_start, uncovered_to, base.other_times); !s)
      return fail(s.error());
  }
  base.others_start_empty = true;
  for (std::int64_t item : others) {
    auto first = query_integer(connection, kFirstUsableQuote, item);
    if (!first) return fail(first.error());
    auto traded = any_trade_between(connection, std::span(&item, 1), db::kFirstUsableSecond, base.day_start);
    if (!traded) return fail(traded.error());
    if ((*first && **first < base.day_start) || *traded) {
      base.others_start_empty = false;
      break;
    }
  }
  extra = merged(std::move(extra), base.other_times);
  auto days = walk_total_days(connection, touched, clamped, extra, "capture_total_base");
  if (!days) return fail(days.error());
  base.days = std::move(*days);
  return base;
}

Result<bool> rebuild_total_history_from(db::Connection& connection, std::int64_t from, bool one_quote_per_day,
                                        const TotalBase* base) {
  // Days are counted in the calendar's range only.
  from = std::clamp(from, db::kFirstUsableSecond, db::kLastUsableSecond);
  auto reaches = total_history_reaches(connection, from);
  if (!reaches) return fail(reaches.error());
  if (!*reaches) return false;

  // The stored rows from the day on are made to hold the daily totals: a row that holds its day's
  // value stays, one at its day's time takes the new value in place, and the rest are deleted or
  // added (a backdated change moves every later day: one small update each, not a delete and a store).
  std::optional<std::vector<BalancePoint>> wanted;
  std::int64_t day_start = 0;
  if (base && base->from == from) {
    auto changed = totals_by_difference(connection, *base);
    if (!changed) return fail(changed.error());
    wanted = std::move(*changed);
    day_start = base->day_start;
  }
  if (!wanted) {
    auto totals = compute_daily_totals_from(connection, from);
    if (!totals) return fail(totals.error());
    wanted.emplace();
    wanted->reserve(totals->rows.size());
    for (const auto& t : totals->rows) wanted->push_back({t.epoch, t.value});
    day_start = totals->day_start;
  }
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail(std::string(kTotalClearPrefix) + savepoint.error().text());
  auto stored = read_derived_history(connection, kTotalItemId, day_start, kTotalClearPrefix);
  if (!stored) return fail(stored.error());
  if (auto r = reconcile_derived_rows(connection, kTotalItemId, *wanted, *stored, one_quote_per_day, kTotalClearPrefix);
      !r) {
    return fail(r.error());
  }
  if (auto r = savepoint->release(); !r) return fail(std::string(kTotalClearPrefix) + r.error().text());
  log::get(kLogTarget)
      ->debug("rebuild_total_history_from: {} daily totals from {}", wanted->size(),
              epoch_seconds_to_quote_timestamp(day_start));
  return !wanted->empty();
}

Status refresh_derived_snapshots(db::Connection& connection, bool one_quote_per_day, const CashChange* change,
                                 std::optional<std::int64_t> changed_from, const TotalBase* base) {
  // A failure that ended the caller's transaction (SQLite rolls it back on a full disk, for one) leaves
  // nothing to fall back inside: a further write would run on its own, outside the caller's change.
  auto fallback_possible = [&connection] { return connection.in_transaction(); };
  bool up_to_date = false;
  if (change && change->only_added) {
    if (change->added_cash_ids.empty()) {
      up_to_date = true;
    } else {
      // A failed extension was undone; the rebuild below reports what goes wrong.
      auto extended = extend_cash_quote_history(connection, change->added_cash_ids, one_quote_per_day);
      if (!extended && !fallback_possible()) return fail(std::string(kCashRefreshPrefix) + extended.error());
      up_to_date = extended && *extended;
    }
  }
  if (!up_to_date && changed_from) {
    // A failed partial rebuild was undone; the whole rebuild below reports what goes wrong.
    auto rebuilt = rebuild_cash_quote_history_from(connection, *changed_from, one_quote_per_day);
    if (!rebuilt && !fallback_possible()) return fail(std::string(kCashRefreshPrefix) + rebuilt.error());
    up_to_date = rebuilt && *rebuilt;
  }
  if (!up_to_date) {
    if (auto r = rebuild_cash_quote_history(connection, one_quote_per_day); !r) {
      return fail(std::string(kCashRefreshPrefix) + r.error());
    }
  }
  if (changed_from) {
    auto rebuilt = rebuild_total_history_from(connection, *changed_from, one_quote_per_day, base);
    if (!rebuilt) return fail(std::string("failed to rebuild total history: ") + rebuilt.error());
    // The rebuilt history ends with the newest day's value; a snapshot of the same moment would
    // only repeat it as a change of 0.
    if (*rebuilt) return {};
  }
  if (auto r = upsert_total_investment_snapshot(connection, one_quote_per_day, nullptr, nullptr, base); !r) {
    return fail(std::string("failed to update total investment snapshot: ") + r.error());
  }
  return {};
}

}  // namespace zentrova::portfolio
