#include "portfolio/holdings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "db/mapped_rows.h"
#include "db/store.h"
#include "db/stored_values.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kHoldingsLog = "app_lib::tx_ops";

auto holdings_log() { return log::get(kHoldingsLog); }

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - started).count();
}

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A transaction as the holdings walk needs it, read straight from a row of kTxSelectColumns without
// building its record (no texts but the type's).
struct HoldingRow {
  enum class Kind : std::uint8_t { kBuy, kSell, kDividend, kOther };
  std::int64_t item = 0;
  std::int64_t date = 0;
  double quantity = 0;  // these three hold a value only where `present` has their bit
  double price = 0;
  double amount = 0;
  double taxes = 0;  // 0 for none, as the record has it
  std::uint8_t present = 0;
  Kind kind = Kind::kOther;
  bool mirrored = false;

  static constexpr std::uint8_t kQuantity = 1, kPrice = 2, kAmount = 4;
  [[nodiscard]] std::optional<double> get(std::uint8_t bit, double value) const {
    return (present & bit) != 0 ? std::optional<double>(value) : std::nullopt;
  }
};

// The row as a HoldingRow; none exactly where map_transaction_row refuses it (a column of another
// type than the record's field takes, a date or number no reader uses).
std::optional<HoldingRow> read_holding_row(const db::Statement& row) {
  using db::ColumnType;
  constexpr int kColumns = 11;
  std::array<ColumnType, kColumns> type{};
  for (int column = 0; column < kColumns; ++column) type[column] = row.column_type(column);
  const auto number_or_null = [&](int column) {
    const ColumnType t = type[column];
    return t == ColumnType::kNull || t == ColumnType::kInteger || t == ColumnType::kReal;
  };
  const auto integer_or_null = [&](int column) {
    const ColumnType t = type[column];
    return t == ColumnType::kNull || t == ColumnType::kInteger;
  };
  if (type[0] != ColumnType::kInteger || type[1] != ColumnType::kInteger || type[3] != ColumnType::kInteger ||
      !integer_or_null(9) || !integer_or_null(10) || type[2] != ColumnType::kText || !number_or_null(4) ||
      !number_or_null(5) || !number_or_null(6) || !number_or_null(7) ||
      (type[8] != ColumnType::kNull && type[8] != ColumnType::kText)) {
    return std::nullopt;
  }
  HoldingRow out;
  out.item = row.column_int64(1);
  out.date = row.column_int64(3);
  if (!db::usable_time(out.date)) return std::nullopt;
  for (int column = 4; column <= 7; ++column) {
    if (type[column] == ColumnType::kReal && !db::usable_number(row.column_double(column))) return std::nullopt;
  }
  const std::string_view kind = row.column_text_view(2);
  if (kind == to_text(TxType::kBuy)) out.kind = HoldingRow::Kind::kBuy;
  else if (kind == to_text(TxType::kSell)) out.kind = HoldingRow::Kind::kSell;
  else if (kind == to_text(TxType::kDividend)) out.kind = HoldingRow::Kind::kDividend;
  const auto number = [&](int column, std::uint8_t bit, double& to) {
    if (type[column] == ColumnType::kNull) return;
    to = row.column_double(column);
    out.present |= bit;
  };
  number(4, HoldingRow::kQuantity, out.quantity);
  number(5, HoldingRow::kPrice, out.price);
  number(6, HoldingRow::kAmount, out.amount);
  if (type[7] != ColumnType::kNull) out.taxes = row.column_double(7);
  out.mirrored = type[9] != ColumnType::kNull;
  return out;
}

// One item's transactions, walked in list order into its ItemHolding (see list_item_holdings).
class HoldingWalk {
 public:
  void take(const HoldingRow& tx) {
    ++m_out.transaction_count;
    const auto quantity = tx.get(HoldingRow::kQuantity, tx.quantity);
    const auto price = tx.get(HoldingRow::kPrice, tx.price);
    const bool buy = tx.kind == HoldingRow::Kind::kBuy;
    if (buy || tx.kind == HoldingRow::Kind::kSell) {
      if (!finite(quantity) || !(*quantity > 0)) return;
      const double q = *quantity;
      if (finite(price) && *price >= 0) m_out.last_trade_price = *price;
      if (buy) {
        m_lots.buy(q, finite(price) ? *price : 0.0, std::isfinite(tx.taxes) ? tx.taxes : 0.0);
        m_units += q;
      } else {
        (void)m_lots.sell(q);
        m_units = std::max(0.0, m_units - q);
      }
      return;
    }
    const auto amount = tx.get(HoldingRow::kAmount, tx.amount);
    if (tx.kind != HoldingRow::Kind::kDividend || !finite(amount)) return;
    const double value = *amount - (std::isfinite(tx.taxes) ? tx.taxes : 0.0);
    // A dividend with a cash mirror is in the clearing account's balance already.
    if (!tx.mirrored) m_out.unbooked += value;
    if (m_units > 0) m_out.while_held += value;
  }

  [[nodiscard]] std::uint64_t taken() const { return m_out.transaction_count; }

  records::ItemHolding finish() {
    m_out.quantity = m_lots.quantity();
    m_out.cost_basis = m_lots.cost_basis();
    return m_out;
  }

 private:
  FifoLots m_lots;
  double m_units = 0;
  records::ItemHolding m_out;
};

// An item's walk during the table-order pass: it goes on while the item's rows come in list order
// (date, then id); a row before the last one taken stops it, and the item is walked again alone.
struct ItemPass {
  HoldingWalk walk;
  std::int64_t last_date = 0;
  bool out_of_order = false;
};

// Steps `stmt` to its end, handing each row that maps to `take`; a failed step is the portfolio's
// read error. `unmapped`, when given, counts (and logs) the rows that do not map, and `skipped` those
// left out for a date or number no reader uses.
template <class Take>
Status walk_holding_rows(db::Statement& stmt, Take&& take, int* unmapped, db::SkippedRows* skipped) {
  constexpr std::string_view kLabel = "list_item_holdings";
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      holdings_log()->warn("{}: failed to read transactions: {}", kLabel, more.error());
      return fail(portfolio_read_error(more.error()));
    }
    if (!*more) return {};
    auto row = read_holding_row(stmt);
    if (row) {
      take(*row);
      continue;
    }
    if (!unmapped) continue;
    auto refused = map_transaction_row(stmt);
    if (!refused && refused.error().kind == db::ErrorKind::kUnusableValue) {
      if (skipped) skipped->note(stmt.column_int64(1));
    } else if (++*unmapped <= db::kLoggedRowErrors) {
      holdings_log()->warn("{}: failed to map row: {}", kLabel,
                           refused ? std::string("unexpected column type") : refused.error().text());
    }
  }
}

}  // namespace

void FifoLots::buy(double quantity, double price, double taxes) {
  const double unit_cost = price + taxes / quantity;
  m_lots.push_back({quantity, unit_cost});
  m_cost += quantity * unit_cost;
}

double FifoLots::sell(double quantity) {
  while (quantity > 0 && m_first < m_lots.size()) {
    Lot& oldest = m_lots[m_first];
    if (oldest.units > quantity) {
      oldest.units -= quantity;
      m_cost -= quantity * oldest.unit_cost;
      quantity = 0;
    } else {
      quantity -= oldest.units;
      m_cost -= oldest.units * oldest.unit_cost;
      ++m_first;
    }
  }
  return quantity;
}

double FifoLots::quantity() const {
  double units = 0;
  for (std::size_t k = m_first; k < m_lots.size(); ++k) units += m_lots[k].units;
  return units;
}

double FifoLots::cost_basis() const { return (m_cost < 0 || std::isnan(m_cost)) ? 0.0 : m_cost; }

db::Result<records::QtyAndCostResult> compute_qty_and_cost(db::Connection& connection, std::string_view item_id) {
  records::QtyAndCostResult result;
  auto item = parse_numeric_row_id(item_id);
  if (!item) return result;
  auto stmt = connection.prepare(
      "SELECT type, quantity, price, taxes, date FROM tx WHERE item_id = ?1 AND type IN ('buy', 'sell') "
      "ORDER BY date ASC, id ASC");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, *item); !b) return fail(b.error());
  FifoLots lots;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto type = stmt->read_text(0);
    auto quantity = stmt->read_optional_real(1);
    auto price = stmt->read_optional_real(2);
    auto taxes = stmt->read_optional_real(3);
    if (!type || !quantity || !price || !taxes) continue;
    const double q = quantity->value_or(0.0);
    if (!(q > 0)) continue;
    if (tx_type_from_text(*type) == TxType::kBuy) {
      lots.buy(q, price->value_or(0.0), taxes->value_or(0.0));
      continue;
    }
    const double held = lots.quantity();
    // Rounding may leave a sliver of a sell that matched the holdings exactly.
    if (lots.sell(q) > 1e-9 * std::max(1.0, q)) {
      std::string when = stmt->column_type(4) == db::ColumnType::kInteger
                             ? epoch_seconds_to_quote_timestamp(stmt->column_int64(4))
                             : stmt->column_text(4);
      holdings_log()->warn(
          "get_qty_and_cost: sell of {} on {} exceeds the held quantity {} of item_id={}; only the held "
          "quantity is removed",
          q, when, held, *item);
    }
  }
  result.quantity = lots.quantity();
  result.cost_basis = lots.cost_basis();
  return result;
}

Result<records::QtyAndCostResult> get_qty_and_cost(Context& app, std::string_view item_id) {
  auto log = holdings_log();
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("get_qty_and_cost: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto figures = compute_qty_and_cost(*connection, item_id);
  if (!figures) {
    log->warn("get_qty_and_cost: failed to read transactions of item_id={}: {}", item_id, figures.error());
    return fail(portfolio_read_error(figures.error()));
  }
  return *figures;
}

Result<std::map<std::string, records::ItemHolding>> item_holdings_with_conn(db::Connection& connection, bool* exact_units) {
  constexpr std::string_view kLabel = "list_item_holdings";
  const auto started = zentrova::clock().steady_now();
  auto log = holdings_log();
  // The table is read in its own order (by id), which steps through its pages once and keeps no row:
  // each item's walk takes its rows as they come while their dates do not go back. An item whose
  // rows do (a backdated entry) is walked again alone, in list order through the index. Reading
  // the whole table in index order instead would seek the table once per row. Both reads see one
  // snapshot. A read transaction of its own unless the caller holds one (which takes no write lock).
  std::optional<db::Transaction> snapshot;
  if (!connection.in_transaction()) {
    auto read = db::Transaction::begin(connection, db::Transaction::Kind::kDeferred);
    if (!read) {
      log->warn("{}: failed to read transactions: {}", kLabel, read.error());
      return fail(portfolio_read_error(read.error()));
    }
    snapshot.emplace(std::move(*read));
  }
  auto stmt = connection.prepare(std::string(kTxSelectColumns) + " ORDER BY id ASC");
  if (!stmt) {
    log->warn("{}: failed to prepare statement: {}", kLabel, stmt.error());
    return fail(portfolio_read_error(stmt.error()));
  }
  std::unordered_map<std::int64_t, ItemPass> items;
  ItemPass* current = nullptr;
  std::int64_t current_id = 0;
  std::size_t count = 0;
  int unmapped = 0;
  bool infinite_units = false;
  const auto take = [&](const HoldingRow& row) {
    ++count;
    if (current == nullptr || row.item != current_id) {
      current = &items[row.item];
      current_id = row.item;
    }
    const bool trade = row.kind == HoldingRow::Kind::kBuy || row.kind == HoldingRow::Kind::kSell;
    if (trade && (row.present & HoldingRow::kQuantity) != 0 && std::isinf(row.quantity) && row.quantity > 0) {
      infinite_units = true;
    }
    if (current->out_of_order) return;
    if (current->walk.taken() > 0 && row.date < current->last_date) {
      current->out_of_order = true;
      return;
    }
    current->last_date = row.date;
    current->walk.take(row);
  };
  db::SkippedRows skipped;
  if (auto s = walk_holding_rows(*stmt, take, &unmapped, &skipped); !s) return fail(s.error());
  skipped.report(*log, kLabel);
  if (unmapped > db::kLoggedRowErrors) {
    log->warn("{}: {} additional row mapping errors suppressed", kLabel, unmapped - db::kLoggedRowErrors);
  }

  std::map<std::string, records::ItemHolding> out;
  std::size_t walked_again = 0;
  db::Statement one_item;
  for (auto& [id, pass] : items) {
    if (pass.out_of_order) {
      if (!one_item) {
        auto prepared = connection.prepare(std::string(kTxSelectColumns) + " WHERE item_id = ?1 ORDER BY date ASC, id ASC");
        if (!prepared) {
          log->warn("{}: failed to prepare statement: {}", kLabel, prepared.error());
          return fail(portfolio_read_error(prepared.error()));
        }
        one_item = std::move(*prepared);
      }
      one_item.reset();
      if (auto b = one_item.bind(1, id); !b) return fail(portfolio_read_error(b.error()));
      pass.walk = HoldingWalk();
      const auto take_in_order = [&walk = pass.walk](const HoldingRow& row) { walk.take(row); };
      if (auto s = walk_holding_rows(one_item, take_in_order, nullptr, nullptr); !s) return fail(s.error());
      ++walked_again;
    }
    out.emplace(std::to_string(id), pass.walk.finish());
  }
  one_item = db::Statement();
  stmt = db::Statement();
  if (snapshot) {
    if (auto r = snapshot->commit(); !r) return fail(portfolio_read_error(r.error()));
  }
  if (exact_units) *exact_units = unmapped == 0 && !infinite_units;
  log->info("list_item_holdings: walked {} transactions of {} items in {} ms ({} items again in date order)", count,
            out.size(), elapsed_ms(started), walked_again);
  return out;
}

void remember_item_holdings(Context& app, const std::filesystem::path& path, const db::FileState& state,
                            std::map<std::string, records::ItemHolding> holdings) {
  app.holdings_cache().store(path, state, std::move(holdings));
}

Result<std::map<std::string, records::ItemHolding>> list_item_holdings(Context& app) {
  std::optional<std::filesystem::path> path;
  db::FileState state;
  if (auto active = portfolio_db_path(app)) {
    path = *active;
    state = db::file_state(*path);
    if (auto held = app.holdings_cache().find(*path, state)) {
      holdings_log()->info("list_item_holdings: {} items as walked before (the file is unchanged)", held->size());
      return std::move(*held);
    }
  }
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    holdings_log()->warn("list_item_holdings: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto out = item_holdings_with_conn(*connection);
  if (out && path) remember_item_holdings(app, *path, state, *out);
  return out;
}

}  // namespace zentrova::portfolio
