#include "portfolio/derived_history.h"

// The total's daily values: the walk of the active items' quotes and trades across local days, and
// the rows that replace a span of the total's history.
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

namespace derived {

std::int64_t local_day_start(const date::time_zone* zone, date::local_days day) {
  const auto instant = zone->to_sys(date::local_seconds{day}, date::choose::earliest);
  return instant.time_since_epoch().count();
}

}  // namespace derived

namespace {

struct QuotePoint {
  std::int64_t epoch;
  double price;
};

struct TradeMove {
  std::int64_t epoch;
  double units;                // +quantity for a buy, -quantity for a sell
  std::optional<double> price;  // finite and not negative, when the trade has one
};

}  // namespace

namespace derived {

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

}  // namespace derived

namespace {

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

namespace derived {

std::int64_t day_start_of(const date::time_zone* zone, std::int64_t epoch) {
  return local_day_start(zone, date::floor<date::days>(zone->to_local(date::sys_seconds{std::chrono::seconds{epoch}})));
}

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

}  // namespace derived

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

}  // namespace zentrova::portfolio
