#include "portfolio/tx_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "portfolio/context.h"
#include "portfolio/cash_mirror.h"
#include "db/file_state.h"
#include "db/registry.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "db/mapped_rows.h"
#include "db/stored_values.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_checks.h"
#include "portfolio/tx_dates.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_type.h"
#include "settings/settings_store.h"

namespace zentrova::portfolio {

std::string nanos_since_epoch_text() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

namespace {

using TxRecord = records::Transaction;

constexpr std::string_view kLogTarget = "app_lib::tx_ops";

constexpr std::string_view kInsertTx =
    "INSERT OR REPLACE INTO tx (id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, "
    "recurring_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kInsertMirror =
    "INSERT OR REPLACE INTO tx (id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, "
    "recurring_id) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, ?7, ?8, NULL)";
constexpr std::string_view kSelectColumns =
    "SELECT id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, recurring_id FROM tx";

auto logger() { return log::get(kLogTarget); }

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - started).count();
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A row id as the tx table keeps it: an integer in every current file, text in an older layout.
struct RowRef {
  std::optional<std::int64_t> number;
  std::string text;

  static RowRef of(std::int64_t n) { return {n, std::to_string(n)}; }
};

db::Status bind_ref(db::Statement& stmt, int index, const RowRef& ref) {
  return ref.number ? stmt.bind(index, *ref.number) : stmt.bind(index, ref.text);
}

Status run_with_ref(db::Connection& connection, std::string_view sql, std::string_view prefix, const RowRef& ref) {
  return db::text_result(ref.number ? db::run_statement(connection, sql, prefix, *ref.number)
                                    : db::run_statement(connection, sql, prefix, ref.text));
}

struct LinkedRow {
  std::int64_t item_id = 0;
  std::string type;
  std::optional<std::string> mirror;  // the row's own link, as text
};

// The row a link names, or nothing (no such row, or it cannot be read).
std::optional<LinkedRow> read_linked_row(db::Connection& connection, const RowRef& ref) {
  auto stmt = connection.cached("SELECT item_id, type, CAST(mirror_tx_id AS TEXT) FROM tx WHERE id = ?1");
  if (!stmt || !bind_ref(*stmt, 1, ref)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto item = stmt->read_integer(0);
  auto type = stmt->read_text(1);
  auto mirror = stmt->read_optional_text(2);
  if (!item || !type || !mirror) return std::nullopt;
  return LinkedRow{*item, std::move(*type), std::move(*mirror)};
}

// True when the row `linked` names `self` back (and, when asked, is a credit or debit of the cash
// item: the only kind of row a source's link may lead to).
bool link_is_mutual(db::Connection& connection, const RowRef& self, const RowRef& linked, bool must_be_cash_movement) {
  auto row = read_linked_row(connection, linked);
  if (!row || !row->mirror || *row->mirror != self.text) return false;
  if (must_be_cash_movement && !(row->item_id == kCashItemId && is_cash_movement(row->type))) return false;
  return true;
}

Result<std::int64_t> max_tx_id(db::Connection& connection) {
  // MAX(id) is answered from the end of the rowid tree; only a table holding ids that are not
  // integers needs the full scan of the cast.
  auto fast = db::query_text(connection, "SELECT COALESCE(MAX(id), 0) FROM tx");
  if (!fast) return fail("failed to allocate next transaction id: " + fast.error().text());
  if (*fast == "0") return 0;
  if (auto n = parse_numeric_row_id(*fast); n && all_ascii_digits(*fast)) return *n;
  auto r = db::query_text(connection, "SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM tx");
  if (!r) return fail("failed to allocate next transaction id: " + r.error().text());
  if (auto n = parse_numeric_row_id(*r)) return *n;
  return 0;
}

// The id of a new row: above the largest stored id and above `reserved`, the largest id that a record
// of the running save carries, so that no new row takes an id a later record of the same list is
// saved under. In an older layout with text ids: `word`, a hyphen and the nanoseconds since 1970.
Result<RowRef> new_row_ref(db::Connection& connection, bool integer_ids, std::int64_t reserved, std::string_view word) {
  if (!integer_ids) return RowRef{std::nullopt, std::string(word) + "-" + nanos_since_epoch_text()};
  auto max = max_tx_id(connection);
  if (!max) return fail(max.error());
  const std::int64_t base = std::max(*max, reserved);
  if (base == std::numeric_limits<std::int64_t>::max()) {
    return fail("failed to allocate next transaction id: the id range is exhausted");
  }
  return RowRef::of(base + 1);
}

// A given id that is used as it stands whether or not its row exists: plain digits naming an id above 0.
std::optional<std::int64_t> plain_given_id(std::string_view given) {
  const std::string_view trimmed = trim_white_space(given);
  if (!all_ascii_digits(trimmed)) return std::nullopt;
  return parse_numeric_row_id(trimmed);
}

std::optional<std::int64_t> existing_mirror_link(db::Connection& connection, const RowRef& self) {
  auto stmt = connection.cached("SELECT CAST(mirror_tx_id AS TEXT) FROM tx WHERE id = ?1");
  if (!stmt || !bind_ref(*stmt, 1, self)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->read_optional_text(0);
  if (!text || !*text) return std::nullopt;
  return parse_numeric_row_id(**text);
}

std::string item_name_or_id(db::Connection& connection, std::int64_t item_id) {
  auto stmt = connection.cached("SELECT name FROM items WHERE id = ?1");
  if (stmt && stmt->bind(1, item_id)) {
    if (auto row = stmt->step(); row && *row) {
      if (auto name = stmt->read_text(0)) return *name;
    }
  }
  return std::to_string(item_id);
}

// The note of a mirror: "Buy ", "Sell " or "Dividends " before the source item's name.
std::string_view mirror_note_prefix(TxType type) {
  switch (type) {
    case TxType::kBuy: return "Buy ";
    case TxType::kSell: return "Sell ";
    default: return "Dividends ";
  }
}

struct ResolvedId {
  RowRef ref;
  bool newly_numbered = false;
};

Result<ResolvedId> resolve_tx_id(db::Connection& connection, std::string_view given, bool integer_ids,
                                 std::int64_t reserved) {
  std::string_view trimmed = trim_white_space(given);
  if (!integer_ids && !trimmed.empty()) return ResolvedId{RowRef{std::nullopt, std::string(given)}, false};
  if (auto plain = plain_given_id(trimmed); integer_ids && plain) return ResolvedId{RowRef::of(*plain), false};
  if (auto parsed = parse_numeric_row_id(trimmed); integer_ids && parsed) {
    auto stmt = connection.cached("SELECT EXISTS(SELECT 1 FROM tx WHERE id = ?1)");
    if (!stmt) return fail("failed to check transaction existence: " + stmt.error().text());
    if (auto b = stmt->bind(1, *parsed); !b) return fail("failed to check transaction existence: " + b.error().text());
    auto row = stmt->step();
    if (!row) return fail("failed to check transaction existence: " + row.error().text());
    if (*row && stmt->column_int64(0) != 0) return ResolvedId{RowRef::of(*parsed), false};
  }
  auto fresh = new_row_ref(connection, integer_ids, reserved, "tx");
  if (!fresh) return fail(fresh.error());
  return ResolvedId{*fresh, true};
}

// The source of the stored row `self` when that row is a mirror: a credit or debit of the cash item
// whose link names a row that names it back. Nothing for any other row.
std::optional<RowRef> mirror_source_of(db::Connection& connection, const RowRef& self) {
  auto row = read_linked_row(connection, self);
  if (!row || row->item_id != kCashItemId || !is_cash_movement(row->type) || !row->mirror) return std::nullopt;
  auto number = parse_numeric_row_id(*row->mirror);
  const RowRef source = number ? RowRef::of(*number) : RowRef{std::nullopt, *row->mirror};
  if (!link_is_mutual(connection, self, source, false)) return std::nullopt;
  return source;
}

// Before a record is saved under the id of a stored mirror (a caller numbering new transactions
// itself can meet one), that mirror moves to a new id and its source follows the link, so the source
// keeps its cash movement. Only a mirror whose link is mutual is moved. Error: "failed to move mirror
// transaction: " + message; the caller rolls back.
Status move_mirror_off(db::Connection& connection, const RowRef& self, std::int64_t reserved) {
  auto source = mirror_source_of(connection, self);
  if (!source || !source->number || !self.number) return {};
  auto moved = new_row_ref(connection, true, reserved, "mirror");
  if (!moved) return fail(moved.error());
  constexpr std::string_view kPrefix = "failed to move mirror transaction: ";
  if (auto r = db::run_statement(connection, "UPDATE tx SET id = ?1 WHERE id = ?2", kPrefix, *moved->number, *self.number);
      !r) {
    return db::text_result(std::move(r));
  }
  return db::text_result(db::run_statement(connection, "UPDATE tx SET mirror_tx_id = ?1 WHERE id = ?2", kPrefix,
                                           *moved->number, *source->number));
}

// `change` (optional) learns what happened to the cash item's rows: which were added, and whether
// anything was replaced or deleted.
// `reserved`: the largest id that a record of the running list carries as given (0 for none); no new
// row of this save takes an id at or below it.
Status persist_impl(db::Connection& connection, const TxRecord& input, bool mirror, std::optional<std::int64_t> stored_date,
                    CashChange* change, std::string* saved_id = nullptr, std::int64_t reserved = 0) {
  auto item = parse_numeric_row_id(input.item_id);
  if (!item) return fail(fmt::format("invalid transaction item_id '{}'", input.item_id));
  if (*item == kTotalItemId) return fail(std::string(kTotalRefusal));

  auto integer_ids = column_has_integer_affinity(connection, "tx", "id");
  if (!integer_ids) return fail(integer_ids.error());
  auto integer_dates = column_has_integer_affinity(connection, "tx", "date");
  if (!integer_dates) return fail(integer_dates.error());

  auto resolved = resolve_tx_id(connection, input.id, *integer_ids, reserved);
  if (!resolved) return fail(resolved.error());
  const RowRef self = resolved->ref;
  reserved = std::max(reserved, self.number.value_or(0));
  if (saved_id) *saved_id = self.text;
  if (change && (!*integer_ids || !resolved->newly_numbered)) {
    // A row saved over an existing one changes the cash history in place: it needs a rebuild.
    bool exists = true;
    if (auto stmt = connection.cached("SELECT EXISTS(SELECT 1 FROM tx WHERE id = ?1)"); stmt && bind_ref(*stmt, 1, self)) {
      if (auto row = stmt->step(); row && *row) exists = stmt->column_int64(0) != 0;
    }
    if (!*integer_ids || exists) change->only_added = false;
  }
  auto note_added = [&](const RowRef& ref, std::int64_t item_id) {
    if (change && item_id == kCashItemId && ref.number) change->added_cash_ids.push_back(*ref.number);
  };

  // The stored date: an integer of epoch seconds (every current file), or the text of an older layout.
  std::optional<std::int64_t> date_seconds;
  std::string date_text;
  if (stored_date) {
    date_seconds = *stored_date;
  } else if (*integer_dates) {
    auto seconds = normalize_tx_date_epoch_seconds(input.date);
    if (!seconds) return fail(seconds.error());
    date_seconds = *seconds;
  } else {
    date_text = normalize_timestamp_if_rfc3339(input.date).value_or(input.date);
  }
  auto bind_date = [&](db::Statement& stmt, int index) {
    return date_seconds ? stmt.bind(index, *date_seconds) : stmt.bind(index, date_text);
  };
  const double taxes = input.taxes.value_or(0.0);

  auto write_row = [&](std::string_view type, const std::optional<double>& amount,
                       const std::optional<std::string>& mirror_link, const std::optional<RowRef>& mirror_ref,
                       std::string_view prefix) -> Status {
    auto stmt = connection.cached(kInsertTx);
    if (!stmt) return fail(std::string(prefix) + stmt.error().text());
    db::Status b = bind_ref(*stmt, 1, self);
    if (b) b = stmt->bind(2, *item);
    if (b) b = stmt->bind(3, type);
    if (b) b = bind_date(*stmt, 4);
    if (b) b = stmt->bind(5, input.quantity);
    if (b) b = stmt->bind(6, input.price);
    if (b) b = stmt->bind(7, amount);
    if (b) b = stmt->bind(8, taxes);
    if (b) b = stmt->bind(9, input.notes);
    if (b) b = mirror_ref ? bind_ref(*stmt, 10, *mirror_ref) : stmt->bind(10, mirror_link);
    if (b) b = stmt->bind(11, input.recurring_id);
    if (!b) return fail(std::string(prefix) + b.error().text());
    if (auto r = stmt->run(); !r) return fail(std::string(prefix) + r.error().text());
    return {};
  };

  const std::optional<TxType> kind = input.type.kind();
  const bool cash_movement = kind && is_cash_movement(*kind) && *item == kCashItemId;
  // A credit or debit of the cash item under a mirror's id is an edit of that mirror, not another
  // record: it stays its source's mirror, linked both ways whatever link the record carries (an
  // imported row carries none), so the source's cash movement is counted once, as edited.
  std::optional<RowRef> kept_source;
  if (cash_movement && !resolved->newly_numbered) kept_source = mirror_source_of(connection, self);
  if (*integer_ids && !resolved->newly_numbered && !cash_movement) {
    if (auto r = move_mirror_off(connection, self, reserved); !r) return r;
  }
  if (kind && is_mirrored(*kind) && mirror) {
    if (auto old = existing_mirror_link(connection, self)) {
      const RowRef old_ref = RowRef::of(*old);
      if (link_is_mutual(connection, self, old_ref, true)) {
        if (auto r = run_with_ref(connection, "DELETE FROM tx WHERE id = ?1",
                                  "failed to delete existing mirror transaction: ", old_ref);
            !r) {
          return r;
        }
        if (change) change->only_added = false;
      }
    }
    auto fresh = new_row_ref(connection, *integer_ids, reserved, "mirror");
    if (!fresh) return fail(fresh.error());
    const RowRef mirror_ref = *fresh;
    const std::string name = item_name_or_id(connection, *item);
    if (auto r = write_row(input.type.text(), input.amount, std::nullopt, mirror_ref, "failed to save source transaction: ");
        !r) {
      return r;
    }
    const CashMovement cash = cash_mirror_of(*kind, input.quantity.value_or(0.0), input.price.value_or(0.0),
                                             input.amount.value_or(0.0), taxes);
    const std::string_view label = mirror_note_prefix(*kind);
    auto stmt = connection.cached(kInsertMirror);
    constexpr std::string_view kPrefix = "failed to save mirror transaction: ";
    if (!stmt) return fail(std::string(kPrefix) + stmt.error().text());
    db::Status b = bind_ref(*stmt, 1, mirror_ref);
    if (b) b = stmt->bind(2, kCashItemId);
    if (b) b = stmt->bind(3, to_text(cash.type));
    if (b) b = bind_date(*stmt, 4);
    if (b) b = stmt->bind(5, cash.amount);
    if (b) b = stmt->bind(6, 0.0);
    if (b) b = stmt->bind(7, std::string(label) + name);
    if (b) b = bind_ref(*stmt, 8, self);
    if (!b) return fail(std::string(kPrefix) + b.error().text());
    if (auto r = stmt->run(); !r) return fail(std::string(kPrefix) + r.error().text());
    note_added(self, *item);
    note_added(mirror_ref, kCashItemId);
    return {};
  }

  std::string_view type = input.type.text();
  std::optional<double> amount = input.amount;
  if (cash_movement && amount && !std::isnan(*amount)) {
    const CashMovement cash = cash_movement_of(*kind == TxType::kCredit ? *amount : -*amount);
    type = to_text(cash.type);
    amount = cash.amount;
  }
  if (auto r = write_row(type, amount, input.mirror_tx_id, kept_source, "failed to save transaction: "); !r) return r;
  note_added(self, *item);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

Result<bool> column_has_integer_affinity(db::Connection& connection, std::string_view table, std::string_view column) {
  auto stmt = connection.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return fail(fmt::format("failed to inspect {} table schema: {}", table, stmt.error()));
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return fail(first ? fmt::format("failed to read {} table schema: {}", table, row.error())
                        : fmt::format("failed to parse {} schema row: {}", table, row.error()));
    }
    if (!*row) return false;
    auto name = stmt->read_text(1);
    if (!name) return fail(fmt::format("failed to parse {} schema row: {}", table, name.error()));
    if (!ascii_iequals(*name, column)) continue;
    return db::has_integer_affinity(stmt->column_text(2));
  }
}

db::Result<TxRecord> map_transaction_row(const db::Statement& row) {
  TxRecord tx;
  auto id = row.read_integer(0);
  if (!id) return fail(id.error());
  auto item = row.read_integer(1);
  if (!item) return fail(item.error());
  auto date = row.read_time(3);
  if (!date) return fail(date.error());
  auto mirror = row.read_optional_integer(9);
  if (!mirror) return fail(mirror.error());
  auto recurring = row.read_optional_integer(10);
  if (!recurring) return fail(recurring.error());
  auto type = row.read_text(2);
  if (!type) return fail(type.error());
  auto quantity = row.read_optional_real(4);
  if (!quantity) return fail(quantity.error());
  auto price = row.read_optional_real(5);
  if (!price) return fail(price.error());
  auto amount = row.read_optional_real(6);
  if (!amount) return fail(amount.error());
  auto taxes = row.read_optional_real(7);
  if (!taxes) return fail(taxes.error());
  auto notes = row.read_optional_text(8);
  if (!notes) return fail(notes.error());
  tx.id = std::to_string(*id);
  tx.item_id = std::to_string(*item);
  tx.type = TxWord(std::move(*type));
  tx.date = epoch_seconds_to_timestamp(*date);
  tx.quantity = *quantity;
  tx.price = *price;
  tx.amount = *amount;
  tx.taxes = taxes->value_or(0.0);
  tx.notes = std::move(*notes);
  if (*mirror) tx.mirror_tx_id = std::to_string(**mirror);
  if (*recurring) tx.recurring_id = std::to_string(**recurring);
  return tx;
}

Status persist_transaction_in_sqlite_tx(db::Connection& connection, const TxRecord& tx, bool mirror) {
  return persist_impl(connection, tx, mirror, std::nullopt, nullptr);
}

Status delete_transaction_in_sqlite_tx(db::Connection& connection, std::string_view id) {
  auto number = parse_numeric_row_id(id);
  if (!number) return {};
  const RowRef self = RowRef::of(*number);
  auto row = read_linked_row(connection, self);
  if (!row) return {};
  if (row->mirror) {
    if (auto linked = parse_numeric_row_id(*row->mirror)) {
      const RowRef link = RowRef::of(*linked);
      if (is_mirrored(row->type)) {
        if (link_is_mutual(connection, self, link, true)) {
          if (auto r = run_with_ref(connection, "DELETE FROM tx WHERE id = ?1",
                                    "failed to delete mirror transaction: ", link);
              !r) {
            return r;
          }
        }
      } else if (is_cash_movement(row->type) && row->item_id == kCashItemId) {
        if (link_is_mutual(connection, self, link, false)) {
          if (auto r = run_with_ref(connection, "UPDATE tx SET mirror_tx_id = NULL WHERE id = ?1",
                                    "failed to unlink source transaction from mirror: ", link);
              !r) {
            return r;
          }
        }
      }
    }
  }
  return run_with_ref(connection, "DELETE FROM tx WHERE id = ?1", "failed to delete transaction: ", self);
}

Status clone_item_transactions_with_conn(db::Connection& connection, std::string_view source_item_id,
                                         std::string_view target_item_id) {
  struct Copy {
    TxRecord tx;
    std::optional<std::int64_t> date;
  };
  std::vector<Copy> copies;
  db::SkippedRows skipped;
  {
    auto stmt = connection.prepare(
        "SELECT type, date, quantity, price, amount, taxes, notes FROM tx WHERE CAST(item_id AS TEXT) = ?1 "
        "ORDER BY date ASC, id ASC");
    if (!stmt) return fail("failed to prepare source transaction copy query: " + stmt.error().text());
    if (auto b = stmt->bind(1, source_item_id); !b)
      return fail("failed to query source transactions for copy: " + b.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("failed to collect source transactions for copy: " + row.error().text());
      if (!*row) break;
      Copy c;
      c.tx.item_id = std::string(target_item_id);
      auto type = stmt->read_text(0);
      if (!type) return fail("failed to collect source transactions for copy: " + type.error().text());
      c.tx.type = TxWord(std::move(*type));
      if (stmt->column_type(1) == db::ColumnType::kInteger) {
        c.date = stmt->column_int64(1);
        if (!db::usable_time(*c.date)) {
          skipped.note(parse_numeric_row_id(source_item_id).value_or(0));
          continue;
        }
      } else {
        auto date = stmt->read_text(1);
        if (!date) return fail("failed to collect source transactions for copy: " + date.error().text());
        c.tx.date = std::move(*date);
      }
      auto quantity = stmt->read_optional_real(2);
      auto price = stmt->read_optional_real(3);
      auto amount = stmt->read_optional_real(4);
      auto taxes = stmt->read_optional_real(5);
      auto notes = stmt->read_optional_text(6);
      bool unusable = false;
      for (const db::Error* error :
           {quantity ? nullptr : &quantity.error(), price ? nullptr : &price.error(), amount ? nullptr : &amount.error(),
            taxes ? nullptr : &taxes.error(), notes ? nullptr : &notes.error()}) {
        if (error && error->kind != db::ErrorKind::kUnusableValue) {
          return fail("failed to collect source transactions for copy: " + error->text());
        }
        unusable = unusable || error;
      }
      if (unusable) {
        skipped.note(parse_numeric_row_id(source_item_id).value_or(0));
        continue;
      }
      c.tx.quantity = *quantity;
      c.tx.price = *price;
      c.tx.amount = *amount;
      c.tx.taxes = *taxes;
      c.tx.notes = std::move(*notes);
      copies.push_back(std::move(c));
    }
  }
  skipped.report(*logger(), "clone_item_transactions");
  if (copies.empty()) return {};
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("failed to start transaction copy SQLite transaction: " + savepoint.error().text());
  for (const auto& c : copies) {
    if (auto r = persist_impl(connection, c.tx, true, c.date, nullptr); !r) return r;
  }
  if (auto r = savepoint->release(); !r) return fail("failed to commit copied transactions: " + r.error().text());
  return {};
}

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
      std::string when = stmt->column_type(4) == db::ColumnType::kInteger ? epoch_seconds_to_timestamp(stmt->column_int64(4))
                                                                          : stmt->column_text(4);
      logger()->warn(
          "get_qty_and_cost: sell of {} on {} exceeds the held quantity {} of item_id={}; only the held "
          "quantity is removed",
          q, when, held, *item);
    }
  }
  result.quantity = lots.quantity();
  result.cost_basis = lots.cost_basis();
  return result;
}

namespace {

void keep_earliest(std::optional<std::int64_t>& earliest, std::optional<std::int64_t> seconds) {
  if (seconds) earliest = std::min(earliest.value_or(*seconds), *seconds);
}

// The stored date of a transaction in epoch seconds, when it is stored. A date kept in another form
// (an older file's text, a time no reader uses) places the row nowhere in time: the change then
// counts from the first second a quote time can have, so the derived histories are recomputed whole.
std::optional<std::int64_t> stored_tx_date(db::Connection& connection, std::string_view id) {
  auto number = parse_numeric_row_id(id);
  if (!number) return std::nullopt;
  auto stmt = connection.cached("SELECT date FROM tx WHERE id = ?1");
  if (!stmt || !stmt->bind(1, *number)) return std::nullopt;
  auto row = stmt->step();
  std::optional<std::int64_t> out;
  if (row && *row) {
    out = stmt->read_time(0).value_or(db::kFirstUsableSecond);
  }
  stmt->reset();
  return out;
}

}  // namespace

Status save_transactions_with_conn(db::Connection& connection, std::span<const TxRecord> txs, bool mirror,
                                   bool one_quote_per_day, bool bulk, std::size_t* failed_at) {
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) {
    return fail((bulk ? "failed to open SQLite transaction for bulk save: " : "failed to open SQLite transaction: ") +
                tx.error().text());
  }
  CashChange change;
  change.only_added = true;
  // The earliest time the save touches: a new date, or the old date of a row saved over.
  std::optional<std::int64_t> earliest;
  // The holdings of every item the write touches, before it: a moved row leaves its old item too.
  std::set<std::int64_t> items;
  // The largest id a record of the list is saved under as given: new rows are numbered above it.
  std::int64_t reserved = 0;
  for (std::size_t k = 0; k < txs.size(); ++k) {
    const auto& record = txs[k];
    if (auto r = check_transaction_units(connection, record); !r) {
      if (failed_at) *failed_at = k;
      return r;
    }
    if (auto item = parse_numeric_row_id(record.item_id)) items.insert(*item);
    if (auto stored = stored_item_of(connection, record.id)) items.insert(*stored);
    keep_earliest(earliest, stored_tx_date(connection, record.id));
    if (auto seconds = normalize_tx_date_epoch_seconds(record.date)) keep_earliest(earliest, *seconds);
    reserved = std::max(reserved, plain_given_id(record.id).value_or(0));
  }
  auto before = find_oversells(connection, items);
  if (!before) return fail(before.error());
  std::vector<std::string> saved_ids(txs.size());
  for (std::size_t k = 0; k < txs.size(); ++k) {
    if (auto r = persist_impl(connection, txs[k], mirror, std::nullopt, &change, &saved_ids[k], reserved); !r) {
      if (failed_at) *failed_at = k;
      return r;
    }
  }
  auto after = find_oversells(connection, items);
  if (!after) return fail(after.error());
  if (auto refused = new_oversell(connection, *before, *after)) {
    // Blame the record that is the sell itself, else the last record of that item.
    if (failed_at) {
      std::optional<std::size_t> blamed;
      for (std::size_t k = 0; k < txs.size(); ++k) {
        if (saved_ids[k] == refused->row_id) blamed = k;
      }
      for (std::size_t k = 0; !blamed && k < txs.size(); ++k) {
        if (parse_numeric_row_id(txs[txs.size() - 1 - k].item_id) == refused->item_id) blamed = txs.size() - 1 - k;
      }
      *failed_at = blamed.value_or(0);
    }
    return fail(refused->message);
  }
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, &change, earliest); !r) return r;
  if (auto r = tx->commit(); !r) {
    return fail((bulk ? "failed to commit SQLite transaction bulk save: " : "failed to commit SQLite transaction save: ") +
                r.error().text());
  }
  return {};
}

Status delete_transactions_with_conn(db::Connection& connection, std::span<const std::string> ids, bool one_quote_per_day,
                                     bool bulk) {
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) {
    return fail((bulk ? "failed to open SQLite transaction for bulk delete: " : "failed to open SQLite transaction: ") +
                tx.error().text());
  }
  std::optional<std::int64_t> earliest;
  std::set<std::int64_t> items;
  for (const auto& id : ids) {
    if (auto stored = stored_item_of(connection, id)) items.insert(*stored);
  }
  auto before = find_oversells(connection, items);
  if (!before) return fail(before.error());
  for (const auto& id : ids) {
    keep_earliest(earliest, stored_tx_date(connection, id));
    if (auto r = delete_transaction_in_sqlite_tx(connection, id); !r) return r;
  }
  auto after = find_oversells(connection, items);
  if (!after) return fail(after.error());
  if (auto refused = new_oversell(connection, *before, *after)) return fail(refused->message);
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr, earliest); !r) return r;
  if (auto r = tx->commit(); !r) {
    return fail(
        (bulk ? "failed to commit SQLite transaction bulk delete: " : "failed to commit SQLite transaction delete: ") +
        r.error().text());
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------
// Commands

namespace {

std::string path_part(Context& app) {
  auto path = portfolio_db_path(app);
  return path ? " from " + path->string() : std::string();
}

void after_transaction_change(Context& app, std::string_view command) {
  clear_quote_metrics_cache(app, command);
  schedule_portfolio_flush_after_change(app, command);
}

// Steps a transaction query to its end and hands each row that maps to `take`; a row that does not
// map is left out and logged (the first kLoggedRowErrors by their error, then a count). A step that
// fails is the portfolio's read error: a listing never passes a part of the rows for all of them.
// `unmapped_rows`, when given, learns how many rows could not be mapped.
template <class Take>
Status read_transaction_rows(db::Statement& stmt, std::string_view label, Take&& take, int* unmapped_rows = nullptr) {
  auto log = logger();
  int unmapped = 0;
  db::SkippedRows skipped;
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      log->warn("{}: failed to read transactions: {}", label, more.error());
      return fail(portfolio_read_error(more.error()));
    }
    if (!*more) break;
    auto tx = map_transaction_row(stmt);
    if (!tx) {
      if (tx.error().kind == db::ErrorKind::kUnusableValue) {
        skipped.note(stmt.column_int64(1));
      } else if (++unmapped <= db::kLoggedRowErrors) {
        log->warn("{}: failed to map row: {}", label, tx.error());
      }
      continue;
    }
    take(std::move(*tx));
  }
  skipped.report(*log, label);
  if (unmapped > db::kLoggedRowErrors) {
    log->warn("{}: {} additional row mapping errors suppressed", label, unmapped - db::kLoggedRowErrors);
  }
  if (unmapped_rows) *unmapped_rows = unmapped;
  return {};
}

// Every transaction of the open portfolio, in item, date and id order, handed to `take` as
// read_transaction_rows does; opening or preparing fails with the portfolio's read error (logged
// under `label`).
template <class Take>
Status read_all_transactions(Context& app, std::string_view label, Take&& take) {
  auto log = logger();
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("{}: failed to open portfolio database: {}", label, connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto stmt = connection->prepare(std::string(kSelectColumns) + " ORDER BY item_id ASC, date ASC, id ASC");
  if (!stmt) {
    log->warn("{}: failed to prepare statement: {}", label, stmt.error());
    return fail(portfolio_read_error(stmt.error()));
  }
  return read_transaction_rows(*stmt, label, std::forward<Take>(take));
}

}  // namespace

Result<std::vector<TxRecord>> list_transactions(Context& app, std::string_view item_id) {
  const auto started = zentrova::clock().steady_now();
  const std::string from = path_part(app);
  auto log = logger();
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("list_transactions: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto item = parse_numeric_row_id(item_id);
  if (!item) {
    log->warn("list_transactions: invalid item_id '{}'", item_id);
    return fail(fmt::format("list_transactions: invalid item_id '{}'", item_id));
  }
  auto stmt = connection->prepare(std::string(kSelectColumns) + " WHERE item_id = ?1 ORDER BY date ASC, id ASC");
  if (!stmt) {
    log->warn("list_transactions: failed to prepare statement: {}", stmt.error());
    return fail(portfolio_read_error(stmt.error()));
  }
  if (auto b = stmt->bind(1, *item); !b) {
    log->warn("list_transactions: failed to query transactions: {}", b.error());
    return fail(portfolio_read_error(b.error()));
  }
  std::vector<TxRecord> rows;
  if (auto s = read_transaction_rows(*stmt, "list_transactions", [&](TxRecord tx) { rows.push_back(std::move(tx)); }); !s) {
    return fail(s.error());
  }
  log->info("list_transactions: loaded {} transactions for item_id={}{} in {} ms", rows.size(), item_id, from,
            elapsed_ms(started));
  return rows;
}

Result<std::map<std::string, std::vector<TxRecord>>> list_all_transactions_grouped(Context& app) {
  const auto started = zentrova::clock().steady_now();
  const std::string from = path_part(app);
  auto log = logger();
  std::map<std::string, std::vector<TxRecord>> grouped;
  std::size_t count = 0;
  auto take = [&](TxRecord tx) {
    ++count;
    auto& list = grouped[tx.item_id];
    list.push_back(std::move(tx));
  };
  if (auto s = read_all_transactions(app, "list_all_transactions_grouped", take); !s) return fail(s.error());
  log->info("list_all_transactions_grouped: loaded {} transactions across {} items{} in {} ms", count, grouped.size(), from,
            elapsed_ms(started));
  return grouped;
}

Status save_transaction(Context& app, const TxRecord& tx) {
  auto log = logger();
  log->trace("save_transaction: saving transaction for item_id: {}", tx.item_id);
  auto item = parse_numeric_row_id(tx.item_id);
  if (item && *item == kTotalItemId) {
    log->trace("save_transaction: rejected - cannot save transactions for Total");
    return fail(std::string(kTotalRefusal));
  }
  if (!item) return fail(fmt::format("invalid transaction item_id '{}'", tx.item_id));
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) return db::text_result(std::move(r));
  const auto s = settings::read_settings(app);
  if (auto r = save_transactions_with_conn(*connection, std::span(&tx, 1), s.auto_mirror_clearing_transaction,
                                           s.disable_intraday_quote_storage, false);
      !r) {
    return r;
  }
  after_transaction_change(app, "save_transaction");
  return {};
}

Status save_bulk_transactions(Context& app, const std::vector<TxRecord>& txs) {
  std::size_t failed_at = 0;
  return save_bulk_transactions_naming_record(app, txs, failed_at);
}

Status save_bulk_transactions_naming_record(Context& app, const std::vector<TxRecord>& txs, std::size_t& failed_at) {
  if (txs.empty()) return {};
  auto log = logger();
  log->info("save_bulk_transactions: saving {} transactions", txs.size());
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) return db::text_result(std::move(r));
  const auto s = settings::read_settings(app);
  if (auto r = save_transactions_with_conn(*connection, txs, s.auto_mirror_clearing_transaction,
                                           s.disable_intraday_quote_storage, true, &failed_at);
      !r) {
    return r;
  }
  after_transaction_change(app, "save_bulk_transactions");
  log->info("save_bulk_transactions: saved {} transactions", txs.size());
  return {};
}

Status delete_transaction(Context& app, std::string_view id) {
  logger()->trace("delete_transaction: deleting transaction with id: {}", id);
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  const auto s = settings::read_settings(app);
  const std::string ids[] = {std::string(id)};
  if (auto r = delete_transactions_with_conn(*connection, ids, s.disable_intraday_quote_storage, false); !r) return r;
  after_transaction_change(app, "delete_transaction");
  return {};
}

Status delete_bulk_transactions(Context& app, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto log = logger();
  log->info("delete_bulk_transactions: deleting {} transactions", ids.size());
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  const auto s = settings::read_settings(app);
  if (auto r = delete_transactions_with_conn(*connection, ids, s.disable_intraday_quote_storage, true); !r) return r;
  after_transaction_change(app, "delete_bulk_transactions");
  log->info("delete_bulk_transactions: deleted {} transactions", ids.size());
  return {};
}

Result<records::QtyAndCostResult> get_qty_and_cost(Context& app, std::string_view item_id) {
  auto log = logger();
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

namespace {

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A transaction as the holdings walk needs it, read straight from a row of kSelectColumns without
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

}  // namespace

namespace {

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
      logger()->warn("{}: failed to read transactions: {}", kLabel, more.error());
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
      logger()->warn("{}: failed to map row: {}", kLabel,
                     refused ? std::string("unexpected column type") : refused.error().text());
    }
  }
}

}  // namespace

Result<std::map<std::string, records::ItemHolding>> item_holdings_with_conn(db::Connection& connection, bool* exact_units) {
  constexpr std::string_view kLabel = "list_item_holdings";
  const auto started = zentrova::clock().steady_now();
  auto log = logger();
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
  auto stmt = connection.prepare(std::string(kSelectColumns) + " ORDER BY id ASC");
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
        auto prepared = connection.prepare(std::string(kSelectColumns) + " WHERE item_id = ?1 ORDER BY date ASC, id ASC");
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
      logger()->info("list_item_holdings: {} items as walked before (the file is unchanged)", held->size());
      return std::move(*held);
    }
  }
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    logger()->warn("list_item_holdings: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto out = item_holdings_with_conn(*connection);
  if (out && path) remember_item_holdings(app, *path, state, *out);
  return out;
}

}  // namespace zentrova::portfolio
