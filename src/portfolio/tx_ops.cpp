/*
 * Runs the transaction commands against the active portfolio, each on a connection of its own that
 * is gone when the command returns. Listings prepare a query and pass it to read_transaction_rows,
 * which maps the rows one at a time. Saves and deletes go through write_knowing_totals, which
 * lends the tx_write functions a FileKnownTotals and closes the connection; only a write that
 * succeeded goes on to after_transaction_change. What is known of the Total rows sits in the
 * Context, so it outlasts a command and can spare the next write a whole sum.
 */
#include "portfolio/tx_ops.h"

#include <fmt/format.h>

#include <chrono>
#include <span>

#include "base/clock.h"
#include "base/logging.h"
#include "db/mapped_rows.h"
#include "db/store.h"
#include "db/stored_values.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_write.h"
#include "settings/settings_store.h"

namespace zentrova::portfolio {
namespace {

using TxRecord = records::Transaction;

constexpr std::string_view kTxOpsLog = "app_lib::tx_ops";

auto tx_ops_log() { return log::get(kTxOpsLog); }

// Whole milliseconds, rounded towards zero. `started` must come from the same steady clock, which
// a change of the system time does not move.
std::int64_t tx_ops_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - started).count();
}

// Brings its own leading space, so a log line that places it straight after an id or a count still
// reads well when there is no path.
std::string path_part(Context& app) {
  auto path = portfolio_db_path(app);
  return path ? " from " + path->string() : std::string();
}

// Callers reach this only after the commit and the close; a failed write returns earlier and
// leaves the cache and the flush schedule alone.
void after_transaction_change(Context& app, std::string_view command) {
  clear_quote_metrics_cache(app, command);
  schedule_portfolio_flush_after_change(app, command);
}

// Runs `write(connection, known)` on a fresh connection to the active portfolio with its
// FileKnownTotals, and closes the connection before it returns.
template <class Write>
Status write_knowing_totals(Context& app, Write&& write) {
  // Stays empty when the portfolio has no path. The write then gets a null `known` and sums the
  // Total whole.
  std::optional<FileKnownTotals> known;
  if (auto path = portfolio_db_path(app)) known.emplace(app, *path);
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  // The status is held, not returned at once, so that a failed write also passes through the close
  // below.
  Status out = write(*connection, known ? &*known : nullptr);
  connection->close();
  // Has to follow the close: the close changes the file's state, and recording before it would
  // leave a state that the next write no longer finds.
  if (known) known->closed();
  return out;
}

// `bulk` picks only the wording of the transaction errors; one id takes the same path as many.
Status delete_knowing_totals(Context& app, std::span<const std::string> ids, bool bulk) {
  const bool one_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  return write_knowing_totals(app, [&](db::Connection& connection, KnownTotals* known) {
    return delete_transactions_with_conn(connection, ids, one_per_day, bulk, known);
  });
}

// Steps a transaction query to its end and hands each row that maps to `take`; a row that does not
// map is left out and logged (the first kLoggedRowErrors by their error, then a count). A step that
// fails is the portfolio's read error: a listing never passes a part of the rows for all of them.
// `unmapped_rows`, when given, learns how many rows could not be mapped.
template <class Take>
Status read_transaction_rows(db::Statement& stmt, std::string_view label, Take&& take, int* unmapped_rows = nullptr) {
  auto log = tx_ops_log();
  int unmapped = 0;
  db::SkippedRows skipped;
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      log->warn("{}: failed to read transactions: {}", label, more.error());
      // Rows handed over before the failure stay with `take`, so a caller must drop what it
      // gathered, as both listings do by returning the error.
      return fail(portfolio_read_error(more.error()));
    }
    if (!*more) break;
    auto tx = map_transaction_row(stmt);
    if (!tx) {
      if (tx.error().kind == db::ErrorKind::kUnusableValue) {
        // Column 1 is item_id in kTxSelectColumns, so a query with another column order would note
        // the wrong number here. These rows do not count in `unmapped`.
        skipped.note(stmt.column_int64(1));
      } else if (++unmapped <= db::kLoggedRowErrors) {
        log->warn("{}: failed to map row: {}", label, tx.error());
      }
      continue;
    }
    take(std::move(*tx));
  }
  skipped.report(*log, label);
  // With two failures more than kLoggedRowErrors, the loop has logged all but the last two, and
  // this line reports 2.
  if (unmapped > db::kLoggedRowErrors) {
    log->warn("{}: {} additional row mapping errors suppressed", label, unmapped - db::kLoggedRowErrors);
  }
  // Set only when the query was read to its end; a failed step leaves the caller's value as it
  // was.
  if (unmapped_rows) *unmapped_rows = unmapped;
  return {};
}

// Every transaction of the open portfolio, in item, date and id order, handed to `take` as
// read_transaction_rows does; opening or preparing fails with the portfolio's read error (logged
// under `label`).
template <class Take>
Status read_all_transactions(Context& app, std::string_view label, Take&& take) {
  auto log = tx_ops_log();
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("{}: failed to open portfolio database: {}", label, connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  // `take` may simply append: within an item the rows already arrive by date, and by id where
  // dates are equal.
  auto stmt = connection->prepare(std::string(kTxSelectColumns) + " ORDER BY item_id ASC, date ASC, id ASC");
  if (!stmt) {
    log->warn("{}: failed to prepare statement: {}", label, stmt.error());
    return fail(portfolio_read_error(stmt.error()));
  }
  // The statement is read here while `connection` is still in scope; it is declared later, so it
  // is also destroyed first.
  return read_transaction_rows(*stmt, label, std::forward<Take>(take));
}

}  // namespace

Result<std::vector<TxRecord>> list_transactions(Context& app, std::string_view item_id) {
  const auto started = zentrova::clock().steady_now();
  const std::string from = path_part(app);
  auto log = tx_ops_log();
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("list_transactions: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  // Parsed after the open, so when both would fail the caller gets the portfolio's read error, not
  // the one about the id.
  auto item = parse_numeric_row_id(item_id);
  if (!item) {
    log->warn("list_transactions: invalid item_id '{}'", item_id);
    return fail(fmt::format("list_transactions: invalid item_id '{}'", item_id));
  }
  auto stmt = connection->prepare(std::string(kTxSelectColumns) + " WHERE item_id = ?1 ORDER BY date ASC, id ASC");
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
            tx_ops_elapsed_ms(started));
  return rows;
}

Result<std::map<std::string, std::vector<TxRecord>>> list_all_transactions_grouped(Context& app) {
  const auto started = zentrova::clock().steady_now();
  const std::string from = path_part(app);
  auto log = tx_ops_log();
  // The keys are text and sort as text: item "10" comes before item "2".
  std::map<std::string, std::vector<TxRecord>> grouped;
  std::size_t count = 0;
  auto take = [&](TxRecord tx) {
    ++count;
    // The key is read before the move below empties `tx`. The list is created at an item's first
    // row, so an item without mapped rows has no entry.
    auto& list = grouped[tx.item_id];
    list.push_back(std::move(tx));
  };
  if (auto s = read_all_transactions(app, "list_all_transactions_grouped", take); !s) return fail(s.error());
  log->info("list_all_transactions_grouped: loaded {} transactions across {} items{} in {} ms", count, grouped.size(), from,
            tx_ops_elapsed_ms(started));
  return grouped;
}

// The state is read at the call, which TotalsPlan makes inside the write transaction but before
// the rows change; a file changed since the last record therefore matches nothing.
std::optional<std::int64_t> FileKnownTotals::right_from([[maybe_unused]] db::Connection& connection) {
  return m_app.known_totals().find(m_path, db::file_state(m_path));
}

void FileKnownTotals::written([[maybe_unused]] db::Connection& connection, std::optional<std::int64_t> from) {
  m_recorded.reset();
  // Without a time nothing may be relied on later, so the cache is emptied; `m_recorded` is
  // already empty, which makes closed() do nothing.
  if (!from) {
    m_app.known_totals().clear();
    return;
  }
  // One reading of the state serves both the member and the cache, because closed() looks the
  // entry up by exactly this state.
  m_recorded.emplace(db::file_state(m_path), *from);
  m_app.known_totals().store(m_path, m_recorded->first, *from);
}

void FileKnownTotals::closed() {
  if (!m_recorded) return;
  auto& cache = m_app.known_totals();
  // Say 1000 was stored under state A and the close left state B: the cache still answers 1000 for
  // A, so 1000 is stored again under B. If a later write has replaced the entry, the lookup
  // differs and that newer entry stays.
  if (cache.find(m_path, m_recorded->first) == m_recorded->second)
    cache.store(m_path, db::file_state(m_path), m_recorded->second);
  m_recorded.reset();
}

Status save_transaction(Context& app, const TxRecord& tx) {
  auto log = tx_ops_log();
  log->trace("save_transaction: saving transaction for item_id: {}", tx.item_id);
  auto item = parse_numeric_row_id(tx.item_id);
  if (item && *item == kTotalItemId) {
    log->trace("save_transaction: rejected - cannot save transactions for Total");
    return fail(std::string(kTotalRefusal));
  }
  if (!item) return fail(fmt::format("invalid transaction item_id '{}'", tx.item_id));
  const auto s = settings::read_settings(app);
  if (auto r = write_knowing_totals(app,
                                    [&](db::Connection& connection, KnownTotals* known) -> Status {
                                      // Seeding comes before save_transactions_with_conn begins
                                      // its own transaction, so a refused save does not undo it.
                                      if (auto seeded = portfolio::ensure_seed_system_items(connection); !seeded)
                                        return db::text_result(std::move(seeded));
                                      return save_transactions_with_conn(
                                          connection, std::span(&tx, 1), s.auto_mirror_clearing_transaction,
                                          s.disable_intraday_quote_storage, false, nullptr, known);
                                    });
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

// `failed_at` is written only for a failed record check, a failed record write or a refused
// oversell. Opening, seeding and commit errors leave it untouched, so set it beforehand if it will
// be read.
Status save_bulk_transactions_naming_record(Context& app, const std::vector<TxRecord>& txs, std::size_t& failed_at) {
  if (txs.empty()) return {};
  auto log = tx_ops_log();
  log->info("save_bulk_transactions: saving {} transactions", txs.size());
  const auto s = settings::read_settings(app);
  if (auto r = write_knowing_totals(app,
                                    [&](db::Connection& connection, KnownTotals* known) -> Status {
                                      if (auto seeded = portfolio::ensure_seed_system_items(connection); !seeded)
                                        return db::text_result(std::move(seeded));
                                      return save_transactions_with_conn(connection, txs, s.auto_mirror_clearing_transaction,
                                                                         s.disable_intraday_quote_storage, true, &failed_at,
                                                                         known);
                                    });
      !r) {
    return r;
  }
  after_transaction_change(app, "save_bulk_transactions");
  log->info("save_bulk_transactions: saved {} transactions", txs.size());
  return {};
}

Status delete_transaction(Context& app, std::string_view id) {
  tx_ops_log()->trace("delete_transaction: deleting transaction with id: {}", id);
  // The delete takes a span of strings, so the view is copied into an array of one that lives
  // through the call.
  const std::string ids[] = {std::string(id)};
  if (auto r = delete_knowing_totals(app, ids, false); !r) return r;
  after_transaction_change(app, "delete_transaction");
  return {};
}

Status delete_bulk_transactions(Context& app, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto log = tx_ops_log();
  log->info("delete_bulk_transactions: deleting {} transactions", ids.size());
  if (auto r = delete_knowing_totals(app, ids, true); !r) return r;
  after_transaction_change(app, "delete_bulk_transactions");
  // Counts the ids asked for, not the rows removed: an id that matches no row is passed over
  // without an error and still counts.
  log->info("delete_bulk_transactions: deleted {} transactions", ids.size());
  return {};
}

}  // namespace zentrova::portfolio
