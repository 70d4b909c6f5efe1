#include "portfolio/derived_history.h"

// The TotalBase: what the items a change touches give the total before it, and the daily totals
// after it as the stored rows changed by the difference.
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

namespace derived {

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

}  // namespace derived

namespace {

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

}  // namespace

namespace derived {

Result<std::optional<std::vector<BalancePoint>>> totals_by_difference(db::Connection& connection, const TotalBase& base,
                                                                      const std::vector<StoredQuote>& stored) {
  using Answer = std::optional<std::vector<BalancePoint>>;
  const date::time_zone* zone = zentrova::local_zone();
  std::map<std::int64_t, std::vector<const StoredQuote*>> rows_on;
  std::vector<std::int64_t> extra;
  for (const auto& q : stored) {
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

}  // namespace derived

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

}  // namespace zentrova::portfolio
