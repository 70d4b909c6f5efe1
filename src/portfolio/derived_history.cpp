#include "portfolio/derived_history.h"

// The rounding of totals, the stored rows of a derived history and how they are made to hold wanted
// values, and the rebuilds after a change (the daily history, refresh_derived_snapshots).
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

constexpr std::string_view kCashRefreshPrefix = "failed to recompute cash quote history: ";

struct QuoteKey {
  std::int64_t epoch;
  std::uint64_t price_bits;
  auto operator<=>(const QuoteKey&) const = default;
};

QuoteKey key_of(std::int64_t epoch, double price) { return {epoch, std::bit_cast<std::uint64_t>(price)}; }

}  // namespace

namespace derived {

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

Status reconcile_derived_rows(db::Connection& connection, std::int64_t item_id, const std::vector<BalancePoint>& wanted,
                              const std::vector<StoredQuote>& stored, bool one_quote_per_day,
                              std::string_view clear_prefix) {
  // Sorted vectors rather than maps: a backdated change reconciles a row per day of the history.
  std::vector<std::int64_t> wanted_times;
  wanted_times.reserve(wanted.size());
  for (const auto& p : wanted) wanted_times.push_back(p.epoch);
  std::sort(wanted_times.begin(), wanted_times.end());
  auto shared_time = [&](std::int64_t epoch) {
    auto [lo, hi] = std::equal_range(wanted_times.begin(), wanted_times.end(), epoch);
    return hi - lo > 1;
  };
  // The reusable rows by value, those of one value in the order read; a value's rows are taken from
  // its last one back.
  struct Reusable {
    QuoteKey key;
    std::int64_t row_id;
  };
  std::vector<Reusable> reusable;
  std::vector<std::int64_t> obsolete;
  for (const auto& q : stored) {
    if (q.plain && !shared_time(q.epoch)) {
      reusable.push_back({key_of(q.epoch, q.price), q.row_id});
    } else {
      obsolete.push_back(q.row_id);
    }
  }
  std::stable_sort(reusable.begin(), reusable.end(), [](const Reusable& a, const Reusable& b) { return a.key < b.key; });
  std::vector<bool> taken(reusable.size(), false);
  // The end of the rows not yet taken of the group starting at an index, for groups of equal keys
  // (matching by value) and of equal times (taking a new value in place).
  constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> value_end(reusable.size(), kUnset);
  std::vector<const BalancePoint*> unmatched;
  for (const auto& p : wanted) {
    const QuoteKey key = key_of(p.epoch, p.balance);
    auto lo = std::lower_bound(reusable.begin(), reusable.end(), key,
                               [](const Reusable& r, const QuoteKey& k) { return r.key < k; });
    const auto first = static_cast<std::size_t>(lo - reusable.begin());
    if (lo == reusable.end() || lo->key != key) {
      unmatched.push_back(&p);
      continue;
    }
    std::size_t& end = value_end[first];
    if (end == kUnset) {
      end = first;
      while (end < reusable.size() && reusable[end].key == key) ++end;
    }
    if (end > first) {
      taken[--end] = true;
    } else {
      unmatched.push_back(&p);
    }
  }
  // A stored row at the right time with another balance takes the new balance in place (a change
  // early in the history moves every later balance: one small update each).
  std::vector<Reusable> by_time;
  for (std::size_t i = 0; i < reusable.size(); ++i) {
    if (!taken[i]) by_time.push_back(reusable[i]);
  }
  std::vector<bool> moved(by_time.size(), false);
  std::vector<std::size_t> time_end(by_time.size(), kUnset);
  std::vector<std::pair<std::int64_t, double>> updates;
  std::vector<const BalancePoint*> missing;
  for (const BalancePoint* p : unmatched) {
    auto lo = std::lower_bound(by_time.begin(), by_time.end(), p->epoch,
                               [](const Reusable& r, std::int64_t epoch) { return r.key.epoch < epoch; });
    const auto first = static_cast<std::size_t>(lo - by_time.begin());
    std::size_t end = 0;
    if (lo != by_time.end() && lo->key.epoch == p->epoch) {
      std::size_t& slot = time_end[first];
      if (slot == kUnset) {
        slot = first;
        while (slot < by_time.size() && by_time[slot].key.epoch == p->epoch) ++slot;
      }
      end = slot;
    }
    if (end > first && std::isfinite(p->balance)) {
      --time_end[first];
      moved[end - 1] = true;
      updates.emplace_back(by_time[end - 1].row_id, p->balance);
    } else {
      missing.push_back(p);
    }
  }
  for (std::size_t i = 0; i < by_time.size(); ++i) {
    if (!moved[i]) obsolete.push_back(by_time[i].row_id);
  }

  if (!obsolete.empty()) {
    auto remove = quote_row_delete_statement(connection);
    if (!remove) return fail(std::string(clear_prefix) + remove.error().text());
    for (std::int64_t row_id : obsolete) {
      if (auto r = remove->bind(1, row_id); !r) return fail(std::string(clear_prefix) + r.error().text());
      if (auto r = remove->run(); !r) return fail(std::string(clear_prefix) + r.error().text());
      remove->reset();
    }
  }
  if (auto r = set_quote_row_prices(connection, updates); !r) {
    return fail("failed to update same-day quote row: " + r.error().text());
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

}  // namespace derived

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
  // The stored rows from `day_start` on, read once for the difference and the reconciling.
  std::optional<std::vector<StoredQuote>> stored;
  if (base && base->from == from) {
    auto rows = read_derived_history(connection, kTotalItemId, base->day_start, kTotalClearPrefix);
    if (!rows) return fail(rows.error());
    auto changed = totals_by_difference(connection, *base, *rows);
    if (!changed) return fail(changed.error());
    wanted = std::move(*changed);
    day_start = base->day_start;
    stored = std::move(*rows);
  }
  if (!wanted) {
    auto totals = compute_daily_totals_from(connection, from);
    if (!totals) return fail(totals.error());
    wanted.emplace();
    wanted->reserve(totals->rows.size());
    for (const auto& t : totals->rows) wanted->push_back({t.epoch, t.value});
    if (!stored || totals->day_start != day_start) stored.reset();
    day_start = totals->day_start;
  }
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail(std::string(kTotalClearPrefix) + savepoint.error().text());
  if (!stored) {
    auto rows = read_derived_history(connection, kTotalItemId, day_start, kTotalClearPrefix);
    if (!rows) return fail(rows.error());
    stored = std::move(*rows);
  }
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
