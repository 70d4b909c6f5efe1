/*
 * Refuses transaction records whose figures cannot stand, and finds sells that go beyond what an
 * item held. check_transaction_units judges one record by its own fields and uses the database
 * only to name the item in a refusal. find_oversells replays stored rows, so a write is judged by
 * calling it before and after the change and handing both maps to new_oversell. Sells are matched
 * by row id, so one that changes its id in between counts as new.
 */
#include "portfolio/tx_checks.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/clock.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_dates.h"
#include "portfolio/tx_type.h"
#include "base/time_text.h"

namespace zentrova::portfolio {
namespace {

// A sell that matches the holding up to rounding of the sums is not an oversell.
double tolerance(double sold) { return 1e-9 * std::max(1.0, std::abs(sold)); }

std::string units_text(double v) { return fmt::format("{:.10g}", v); }

std::string item_label(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached("SELECT name FROM items WHERE id = ?1");
  if (stmt && stmt->bind(1, item_id)) {
    if (auto row = stmt->step(); row && *row) {
      if (auto name = stmt->read_text(0); name && !name->empty()) return *name;
    }
  }
  return "item " + std::to_string(item_id);
}

// The local date and time a person entered, "YYYY-MM-DD HH:MM".
std::string local_when(std::int64_t seconds) {
  const date::sys_seconds at{std::chrono::seconds(seconds)};
  return date::format("%Y-%m-%d %H:%M", zentrova::local_zone()->to_local(at));
}

std::string record_when(const records::Transaction& tx) {
  auto seconds = normalize_tx_date_epoch_seconds(tx.date);
  return seconds ? local_when(*seconds) : tx.date;
}

}  // namespace

Status check_transaction_units(db::Connection& connection, const records::Transaction& tx) {
  auto item = parse_numeric_row_id(tx.item_id);
  if (!item) return {};
  const auto kind = tx.type.kind();
  const bool trade = kind && is_trade(*kind);
  if (tx.quantity && *tx.quantity < 0) {
    return fail(fmt::format("Units must not be negative: {} of {} {} on {}", tx.type.text(), units_text(*tx.quantity),
                            item_label(connection, *item), record_when(tx)));
  }
  // This must come before the test for 0, which reads the quantity without checking that it is
  // there. NaN needs its own test because it compares false with both < 0 and == 0.
  if (trade && (!tx.quantity || std::isnan(*tx.quantity))) {
    return fail(fmt::format("Units are required for a {} of {} on {}", tx.type.text(), item_label(connection, *item),
                            record_when(tx)));
  }
  // A trade of nothing would only move its fee out of the cash.
  if (trade && *tx.quantity == 0) {
    return fail(fmt::format("Units must be above 0: {} of 0 {} on {}", tx.type.text(), item_label(connection, *item),
                            record_when(tx)));
  }
  // A buy, sell or dividend moves money by its price (and a dividend by its amount): a negative one
  // would turn a purchase into a credit of cash. Credits and debits keep their sign rule of their own.
  if (kind && is_mirrored(*kind) && tx.price && *tx.price < 0) {
    return fail(fmt::format("Price must not be negative: {} for a {} of {} on {}", units_text(*tx.price), tx.type.text(),
                            item_label(connection, *item), record_when(tx)));
  }
  if (kind && *kind == TxType::kDividend && tx.amount && *tx.amount < 0) {
    return fail(fmt::format("Amount must not be negative: {} for a {} of {} on {}", units_text(*tx.amount), tx.type.text(),
                            item_label(connection, *item), record_when(tx)));
  }
  // An overflowed product (units times price of an import) is no amount of money.
  const std::pair<const char*, const std::optional<double>*> values[] = {
      {"Units", &tx.quantity}, {"Price", &tx.price}, {"Amount", &tx.amount}, {"Taxes", &tx.taxes}};
  // The first star reaches the optional, the second its number. An infinite product such as 1e200
  // * 1e200 is caught here, as is a NaN quantity on a type that is not a trade.
  for (const auto& [label, value] : values) {
    if (*value && !std::isfinite(**value)) {
      return fail(fmt::format("{} must be a finite number: {} for a {} of {} on {}", label, **value, tx.type.text(),
                              item_label(connection, *item), record_when(tx)));
    }
  }
  return {};
}

Result<std::map<std::int64_t, Oversells>> find_oversells(db::Connection& connection, const std::set<std::int64_t>& items) {
  std::map<std::int64_t, Oversells> out;
  for (std::int64_t item : items) {
    // The cash item holds money, not units: its buys and sells are deposits and withdrawals.
    if (item == kCashItemId) continue;
    auto stmt = connection.cached(
        "SELECT CAST(id AS TEXT), type, quantity, date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') "
        "ORDER BY date ASC, id ASC");
    if (!stmt) return fail("failed to read holdings: " + stmt.error().text());
    if (auto b = stmt->bind(1, item); !b) return fail("failed to read holdings: " + b.error().text());
    // Creates the entry even when no sell is short, so an item without oversells maps to an empty
    // list.
    Oversells& found = out[item];
    double held = 0;
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("failed to read holdings: " + row.error().text());
      if (!*row) break;
      auto quantity = stmt->read_optional_real(2);
      if (!quantity) continue;
      const double q = quantity->value_or(0.0);
      // Written as a negation so that NaN is skipped along with zero and negative quantities; a
      // NULL quantity has become 0 just above.
      if (!(q > 0)) continue;
      if (stmt->column_text(1) == "buy") {
        held += q;
        continue;
      }
      // Ten buys of 0.1 add up to 0.9999999999999999, so a sell of 1 misses by about 1e-16 and
      // passes under the tolerance of 1e-9.
      if (q - held > tolerance(q)) {
        Oversell o{stmt->column_text(0), 0, {}, held, q};
        if (stmt->column_type(3) == db::ColumnType::kInteger) {
          o.date = stmt->column_int64(3);
        } else {
          o.date_text = stmt->column_text(3);
        }
        found.push_back(std::move(o));
      }
      // With 10 held, a sell of 15 is recorded as held 10, sold 15, and the holding becomes 0, not
      // -5. Carrying the -5 on would make a later buy of 5 followed by a sell of 5 look short as
      // well.
      held = std::max(0.0, held - q);
    }
  }
  return out;
}

std::optional<OversellRefusal> new_oversell(db::Connection& connection, const std::map<std::int64_t, Oversells>& before,
                                            const std::map<std::int64_t, Oversells>& after, bool growth_counts) {
  for (const auto& [item, sells] : after) {
    const Oversells* earlier = nullptr;
    if (auto it = before.find(item); it != before.end()) earlier = &it->second;
    for (const auto& o : sells) {
      double was = 0;
      if (earlier) {
        auto e = std::find_if(earlier->begin(), earlier->end(), [&](const Oversell& x) { return x.row_id == o.row_id; });
        if (e != earlier->end()) {
          // A split that doubles units turns 10 held, 15 sold into 20 and 30; the shortfall grows
          // from 5 to 10, which the comparison below would refuse.
          if (!growth_counts) continue;
          was = e->sold - e->held;
        }
      }
      // With 10 held and 15 sold before, `was` is 5: 8 held now gives 7 and is refused, 12 held
      // gives 3 and passes. A sell with no earlier entry is measured against 0.
      if (o.sold - o.held <= was + tolerance(o.sold)) continue;
      const std::string when = o.date_text.empty() ? local_when(o.date) : o.date_text;
      return OversellRefusal{item, o.row_id,
                             fmt::format("Cannot sell {} {} on {}: only {} held at that date", units_text(o.sold),
                                         item_label(connection, item), when, units_text(o.held))};
    }
  }
  return std::nullopt;
}

// A failed query and an item_id not stored as an integer give nothing too, so a caller cannot tell
// them from a missing row.
std::optional<std::int64_t> stored_item_of(db::Connection& connection, std::string_view id) {
  auto stmt = connection.cached("SELECT item_id FROM tx WHERE id = ?1");
  if (!stmt) return std::nullopt;
  std::string trimmed(id);
  auto number = parse_numeric_row_id(trimmed);
  db::Status b = number ? stmt->bind(1, *number) : stmt->bind(1, std::string_view(trimmed));
  if (!b) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != db::ColumnType::kInteger) return std::nullopt;
  return stmt->column_int64(0);
}

}  // namespace zentrova::portfolio
