#include "portfolio/tx_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "base/logging.h"
#include "base/time_text.h"
#include "db/mapped_rows.h"
#include "db/store.h"
#include "db/stored_values.h"
#include "portfolio/cash_mirror.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_checks.h"
#include "portfolio/tx_dates.h"
#include "portfolio/tx_links.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {
namespace {

using TxRecord = records::Transaction;

constexpr std::string_view kTxWriteLog = "app_lib::tx_ops";

constexpr std::string_view kInsertTx =
    "INSERT OR REPLACE INTO tx (id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, "
    "recurring_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kInsertMirror =
    "INSERT OR REPLACE INTO tx (id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, "
    "recurring_id) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, ?7, ?8, NULL)";

auto tx_write_log() { return log::get(kTxWriteLog); }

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

// The connection's `PRAGMA data_version`: it changes when another connection commits to the file.
std::optional<std::int64_t> connection_data_version(db::Connection& connection) {
  auto stmt = connection.cached("PRAGMA data_version");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  std::optional<std::int64_t> out;
  if (row && *row) out = stmt->column_int64(0);
  stmt->reset();
  return out;
}

// How a write brings the Total up to date: by the difference when the stored rows are known right
// from a time at or before the change's (KnownTotals), summed whole otherwise. Made inside the write
// transaction, before the change.
struct TotalsPlan {
  std::optional<std::int64_t> right_from;    // before the write
  std::optional<std::int64_t> data_version;  // inside the write transaction
  std::optional<TotalBase> base;             // none: summed whole

  TotalsPlan(db::Connection& connection, KnownTotals* known, const std::set<std::int64_t>& items,
             std::optional<std::int64_t> earliest) {
    if (!known) return;
    data_version = connection_data_version(connection);
    right_from = known->right_from(connection);
    if (!right_from || (earliest && *earliest < *right_from)) return;
    auto captured = capture_total_base(connection, items, earliest);
    if (!captured) {
      tx_write_log()->warn("capture_total_base: {}; the totals are summed whole", captured.error());
      return;
    }
    base = std::move(*captured);
    tx_write_log()->trace("the Total changes by the difference (its stored rows are right from {})", *right_from);
  }

  [[nodiscard]] const TotalBase* base_or_null() const { return base ? &*base : nullptr; }

  // After the commit: tells `known` from when the rows are right now. A whole sum makes them right from
  // the change's time on; rows before it stay as right as they were. A commit of another connection
  // since this one's write transaction began makes nothing known.
  void tell(db::Connection& connection, KnownTotals* known, std::optional<std::int64_t> earliest) const {
    if (!known) return;
    std::optional<std::int64_t> from;
    if (data_version && connection_data_version(connection) == data_version) {
      from = earliest ? std::min(right_from.value_or(*earliest), *earliest) : right_from;
    }
    known->written(connection, from);
  }
};

}  // namespace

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
  skipped.report(*tx_write_log(), "clone_item_transactions");
  if (copies.empty()) return {};
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("failed to start transaction copy SQLite transaction: " + savepoint.error().text());
  for (const auto& c : copies) {
    if (auto r = persist_impl(connection, c.tx, true, c.date, nullptr); !r) return r;
  }
  if (auto r = savepoint->release(); !r) return fail("failed to commit copied transactions: " + r.error().text());
  return {};
}

Status save_transactions_with_conn(db::Connection& connection, std::span<const TxRecord> txs, bool mirror,
                                   bool one_quote_per_day, bool bulk, std::size_t* failed_at, KnownTotals* known) {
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
  const TotalsPlan totals(connection, known, items, earliest);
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
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, &change, earliest, totals.base_or_null()); !r)
    return r;
  if (auto r = tx->commit(); !r) {
    return fail((bulk ? "failed to commit SQLite transaction bulk save: " : "failed to commit SQLite transaction save: ") +
                r.error().text());
  }
  totals.tell(connection, known, earliest);
  return {};
}

Status delete_transactions_with_conn(db::Connection& connection, std::span<const std::string> ids, bool one_quote_per_day,
                                     bool bulk, KnownTotals* known) {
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
  for (const auto& id : ids) keep_earliest(earliest, stored_tx_date(connection, id));
  const TotalsPlan totals(connection, known, items, earliest);
  for (const auto& id : ids) {
    if (auto r = delete_transaction_in_sqlite_tx(connection, id); !r) return r;
  }
  auto after = find_oversells(connection, items);
  if (!after) return fail(after.error());
  if (auto refused = new_oversell(connection, *before, *after)) return fail(refused->message);
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr, earliest, totals.base_or_null()); !r)
    return r;
  if (auto r = tx->commit(); !r) {
    return fail(
        (bulk ? "failed to commit SQLite transaction bulk delete: " : "failed to commit SQLite transaction delete: ") +
        r.error().text());
  }
  totals.tell(connection, known, earliest);
  return {};
}

}  // namespace zentrova::portfolio
