#include "portfolio/derived_history.h"

// An item's held quantity and the total's snapshot (summed whole, or changed by the difference).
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

constexpr std::string_view kHeldQtyQuery =
    "SELECT type, quantity, date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') AND " ZENTROVA_USABLE_TX_NUMBERS_SQL
    " ORDER BY date ASC, id ASC";

}  // namespace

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

}  // namespace

namespace derived {

Result<SnapshotSum> touched_snapshot_sum(db::Connection& connection, std::span<const std::int64_t> items) {
  auto own = snapshot_items_among(connection, items);
  if (!own) return fail("total snapshot: query items: " + own.error());
  return snapshot_sum(connection, *own, true, nullptr, nullptr);
}

}  // namespace derived

namespace {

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

}  // namespace zentrova::portfolio
