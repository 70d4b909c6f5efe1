#include "quotes/quote_history.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/logging.h"
#include "portfolio/context.h"
#include "db/mapped_rows.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"
#include "portfolio/quote_scans.h"
#include "portfolio/quote_store.h"
#include "quotes/quote_metrics.h"
#include "settings/settings_store.h"

namespace zentrova::quotes {
namespace {

using db::Connection;
using db::Statement;

constexpr std::string_view kTarget = "app_lib::quote_ops";

std::shared_ptr<spdlog::logger> logger() { return log::get(kTarget); }

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}


std::string price_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

std::string invalid_price_message(const records::QuoteHistoryRowIn& row) {
  return fmt::format("invalid quote price for id {}: {}", row.id, price_text(row.price));
}


// Steps 5 to 7 of a store: normalised item id, row id under the intraday rule, the store itself.
Status store_row(Connection& conn, std::int64_t item_id, const records::QuoteHistoryRowIn& row, bool one_quote_per_day) {
  // With one quote per day the store itself finds the day's existing quote and keeps its id, which is
  // the row id this store must use: the row's own id is passed on for the day without one.
  const std::string item_text = std::to_string(item_id);
  return portfolio::upsert_quote_history_with_intraday_rule(conn, row.id, item_text, row.timestamp, row.price, row.open,
                                                            row.low, row.high, row.volume, one_quote_per_day);
}

constexpr std::string_view kSnapshotError = "failed to update total investment snapshot: ";

// The item and time of a stored quote row; nothing when the row does not exist or does not read.
std::optional<std::pair<std::int64_t, std::int64_t>> stored_row_item_and_time(Connection& conn, std::int64_t row_id) {
  auto stmt = conn.cached(
      "SELECT item_id, timestamp FROM quote_history WHERE row_id = ?1 AND typeof(timestamp) = 'integer'");
  if (!stmt || !stmt->bind(1, row_id)) return std::nullopt;
  std::optional<std::pair<std::int64_t, std::int64_t>> out;
  if (auto row = stmt->step(); row && *row) {
    auto item = stmt->read_integer(0);
    auto time = stmt->read_time(1);
    if (item && time) out = std::pair{*item, *time};
  }
  stmt->reset();
  return out;
}

// The items whose quotes changed, and the earliest changed time of each investment item (the cash
// and total items' own quotes change no total).
struct QuoteChange {
  std::unordered_set<std::int64_t> touched;
  std::unordered_map<std::int64_t, std::int64_t> earliest;
  void add(std::int64_t item_id, std::optional<std::int64_t> seconds) {
    touched.insert(item_id);
    if (seconds && item_id != portfolio::kCashItemId && item_id != portfolio::kTotalItemId) {
      auto [it, added] = earliest.try_emplace(item_id, *seconds);
      if (!added) it->second = std::min(it->second, *seconds);
    }
  }
};

bool has_transactions(Connection& conn, std::int64_t item_id) {
  auto stmt = conn.cached("SELECT EXISTS(SELECT 1 FROM tx WHERE item_id = ?1)");
  if (!stmt || !stmt->bind(1, item_id)) return true;  // unknown: rebuilding is the safe side
  auto row = stmt->step();
  const bool any = !row || !*row || stmt->column_int64(0) != 0;
  stmt->reset();
  return any;
}

// The totals after quote changes, inside the transaction of the change (the change and the totals
// are committed together or not at all): a change of an item with transactions (the only kind a
// total counts) before the total's newest day, or on a past day, rebuilds the daily totals from that
// day on; otherwise a new snapshot, when `snapshot_always` or a touched item is held. Errors:
// "failed to rebuild total history: " or "failed to update total investment snapshot: " + cause.
Status refresh_totals_after(Connection& conn, const QuoteChange& change, bool one_quote_per_day, bool snapshot_always) {
  std::optional<std::int64_t> from;
  for (const auto& [item_id, seconds] : change.earliest) {
    if (from && *from <= seconds) continue;
    if (has_transactions(conn, item_id)) from = seconds;
  }
  if (from) {
    auto rebuilt = portfolio::rebuild_total_history_from(conn, *from, one_quote_per_day);
    if (!rebuilt) return fail("failed to rebuild total history: " + rebuilt.error());
    // The daily totals end at the newest quote of an item with transactions, the snapshot at the
    // newest of any held item or of the cash, which may be later: the snapshot is stored too (it
    // writes nothing when the rebuilt history already ends with it), so that the next open finds
    // the Total it computes and keeps what it read.
    snapshot_always = snapshot_always || *rebuilt;
  }
  bool held = snapshot_always;
  for (auto it = change.touched.begin(); !held && it != change.touched.end(); ++it) {
    auto qty = portfolio::compute_qty_from_conn_by_row_id(conn, *it);
    if (!qty) return fail(std::string(kSnapshotError) + qty.error());
    held = *qty > 0;
  }
  if (!held) return {};
  if (auto s = portfolio::upsert_total_investment_snapshot(conn, one_quote_per_day); !s) {
    return fail(std::string(kSnapshotError) + s.error());
  }
  return {};
}

// A failed totals refresh: logged at error under the operation's name and answered to the caller;
// the transaction it ran in rolls back.
Status log_failure(std::string_view operation, const Status& failed) {
  logger()->error("{}: {}", operation, failed.error());
  return failed;
}

void after_write(Context& app, std::string_view reason) {
  portfolio::clear_quote_metrics_cache(app, reason);
  portfolio::schedule_portfolio_flush_after_change(app, reason);
}

// An optional quote value (open, low, high, volume): a number that is not finite reads as absent, as
// the readers that use only the price have it; `unusable` learns of it.
db::Result<std::optional<double>> optional_quote_value(const Statement& s, int column, bool& unusable) {
  auto value = s.read_optional_real(column);
  if (value || value.error().kind != db::ErrorKind::kUnusableValue) return value;
  unusable = true;
  return std::optional<double>();
}

// A full quote row; the first column that does not read is the error (kind kUnusableValue for a
// time or price no reader uses). `unusable` learns of an optional value read as absent.
db::Result<records::QuoteHistoryRow> map_quote_row(const Statement& s, bool& unusable) {
  auto row_id = s.read_integer(0);
  if (!row_id) return fail(row_id.error());
  auto item_id = s.read_integer(1);
  if (!item_id) return fail(item_id.error());
  auto ts = s.read_time(2);
  if (!ts) return fail(ts.error());
  auto price = s.read_real(3);
  if (!price) return fail(price.error());
  auto open = optional_quote_value(s, 4, unusable);
  if (!open) return fail(open.error());
  auto low = optional_quote_value(s, 5, unusable);
  if (!low) return fail(low.error());
  auto high = optional_quote_value(s, 6, unusable);
  if (!high) return fail(high.error());
  auto volume = optional_quote_value(s, 7, unusable);
  if (!volume) return fail(volume.error());
  return records::QuoteHistoryRow{std::to_string(*row_id),
                                  std::to_string(*item_id),
                                  epoch_seconds_to_quote_timestamp(*ts),
                                  *price,
                                  *open,
                                  *low,
                                  *high,
                                  *volume};
}

// A latest-price row (item_id, timestamp, price, open, min, max, volume from column `first` on); the
// first column that does not read is the error. `unusable` learns of an optional value read as absent.
db::Result<records::LatestPrice> map_latest_row(const Statement& s, int first, bool& unusable) {
  auto item_id = s.read_integer(first);
  auto ts = s.read_time(first + 1);
  auto price = s.read_real(first + 2);
  auto open = optional_quote_value(s, first + 3, unusable);
  auto low = optional_quote_value(s, first + 4, unusable);
  auto high = optional_quote_value(s, first + 5, unusable);
  auto volume = optional_quote_value(s, first + 6, unusable);
  if (!item_id) return fail(item_id.error());
  if (!ts) return fail(ts.error());
  if (!price) return fail(price.error());
  if (!open) return fail(open.error());
  if (!low) return fail(low.error());
  if (!high) return fail(high.error());
  if (!volume) return fail(volume.error());
  return records::LatestPrice{
      std::to_string(*item_id), *price, epoch_seconds_to_quote_timestamp(*ts), *open, *low, *high, *volume};
}

// The newest quote of each id of the statement (a newest-quote statement of portfolio/quote_scans.h,
// its ?1 bound here from ids_json when given), ascending item id (equal times: the larger row id).
// An item whose newest row does not map gets its newest row that does; the rows passed over are
// reported once per item (db::SkippedRows: a time or number no reader uses, or a time or price of
// another type). A failing step fails the answer (a partial list must not pass for the whole one).
// `prices`, when given, receives each id and its newest row's price and time as
// portfolio::latest_quote_price reads them.
Result<std::vector<records::LatestPrice>> newest_rows(Connection& conn, db::Result<Statement> stmt,
                                                      const std::optional<std::string>& ids_json, std::string_view prefix,
                                                      portfolio::NewestQuotePrices* prices = nullptr) {
  if (!stmt) return fail(fmt::format("{}failed to prepare statement: {}", prefix, stmt.error()));
  if (ids_json) {
    if (auto b = stmt->bind(1, *ids_json); !b) return fail(fmt::format("{}failed to query rows: {}", prefix, b.error()));
  }
  std::vector<std::pair<std::int64_t, records::LatestPrice>> found;
  std::vector<std::int64_t> unmapped;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(fmt::format("{}failed to query rows: {}", prefix, more.error()));
    if (!*more) break;
    auto id = stmt->read_integer(0);
    if (!id) continue;  // an id that is no integer has no row that maps
    if (prices) {
      prices->quoted.insert(*id);
      auto price = stmt->read_real(3);
      auto epoch = stmt->read_time(2);
      if (price && epoch) prices->price.emplace(*id, portfolio::LatestQuotePrice{*price, *epoch});
    }
    bool unusable = false;
    if (auto row = map_latest_row(*stmt, 1, unusable)) found.emplace_back(*id, std::move(*row));
    else unmapped.push_back(*id);
  }
  db::SkippedRows skipped;
  if (!unmapped.empty()) {
    auto item = portfolio::item_quote_values_newest_first_statement(conn);
    if (!item) return fail(fmt::format("{}failed to prepare statement: {}", prefix, item.error()));
    for (std::int64_t id : unmapped) {
      item->reset();
      if (auto b = item->bind(1, id); !b) return fail(fmt::format("{}failed to query rows: {}", prefix, b.error()));
      for (;;) {
        auto more = item->step();
        if (!more) return fail(fmt::format("{}failed to query rows: {}", prefix, more.error()));
        if (!*more) break;
        bool unusable = false;
        auto row = map_latest_row(*item, 0, unusable);
        if (row) {
          found.emplace_back(id, std::move(*row));
          break;
        }
        if (row.error().kind == db::ErrorKind::kUnusableValue) skipped.note(id);
        else skipped.note_mistyped(id);
      }
    }
  }
  skipped.report(*logger(), prefix.substr(0, prefix.find(':')));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<records::LatestPrice> out;
  out.reserve(found.size());
  for (auto& [id, row] : found) out.push_back(std::move(row));
  return out;
}

}  // namespace

Result<std::vector<records::QuoteHistoryRow>> collect_rows_with_logging(Statement& statement, std::string_view label) {
  db::SkippedRows unusable_values;
  auto rows = db::collect_rows_with_logging(
      statement, label, *logger(),
      [&](const Statement& s) {
        bool unusable = false;
        auto row = map_quote_row(s, unusable);
        if (row && unusable) unusable_values.note(s.column_int64(1));
        return row;
      },
      1);
  unusable_values.report(*logger(), label);
  if (!rows) return fail(rows.error().text());
  return std::move(*rows);
}

Status save_quote(Context& app, const records::QuoteHistoryRowIn& row) {
  auto log = logger();
  log->trace("save_quote: saving quote id={} item_id={} timestamp={}", row.id, row.item_id, row.timestamp);
  if (!std::isfinite(row.price)) {
    auto message = invalid_price_message(row);
    log->error("save_quote: {}", message);
    return fail(message);
  }
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(s.error().text());
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;

  auto item_id = portfolio::parse_numeric_row_id(row.item_id);
  if (!item_id) return fail("invalid quote item id: " + row.item_id);
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail(tx.error().text());
    QuoteChange change;
    // An edited row may move to another day: the totals change from the earlier of its two days.
    if (auto edited = portfolio::parse_numeric_row_id(row.id)) {
      if (auto before = stored_row_item_and_time(*conn, *edited)) change.add(before->first, before->second);
    }
    if (auto s = store_row(*conn, *item_id, row, one_quote_per_day); !s) return fail(s.error());
    auto seconds = portfolio::normalize_quote_timestamp_epoch_seconds(row.timestamp);
    change.add(*item_id, seconds ? std::optional<std::int64_t>(*seconds) : std::nullopt);
    if (auto s = refresh_totals_after(*conn, change, one_quote_per_day, false); !s) return log_failure("save_quote", s);
    if (auto c = tx->commit(); !c) return fail(c.error().text());
  }
  log->info("save_quote: itemId={} price={} saved successfully", row.item_id, price_text(row.price));
  conn->close();
  after_write(app, "save_quote");
  return {};
}

Status save_bulk_quotes(Context& app, const std::vector<records::QuoteHistoryRowIn>& rows) {
  if (rows.empty()) return {};
  logger()->trace("save_bulk_quotes: saving {} quotes", rows.size());
  for (const auto& row : rows) {
    if (!std::isfinite(row.price)) {
      auto message = invalid_price_message(row);
      logger()->error("save_bulk_quotes: {}", message);
      return fail(message);
    }
  }
  std::size_t next_index = 0;
  return save_bulk_quotes_from(app, [&]() -> Result<const records::QuoteHistoryRowIn*> {
    return next_index == rows.size() ? nullptr : &rows[next_index++];
  });
}

namespace {

// The end of a bulk store, inside its transaction: imported history reaching back before the total's
// newest day changes the totals from that day on, otherwise a held item gets a new total snapshot;
// then `before_commit`, when given, reads what the transaction left, and the quotes and the totals
// are committed together.
Status commit_bulk_store(Connection& conn, db::Transaction& tx, const QuoteChange& change, bool one_quote_per_day,
                         const std::function<void()>& before_commit = {}) {
  if (auto s = refresh_totals_after(conn, change, one_quote_per_day, false); !s) return log_failure("save_bulk_quotes", s);
  if (before_commit) before_commit();
  if (auto c = tx.commit(); !c) return fail("failed to commit bulk quotes transaction: " + c.error().text());
  return {};
}

// The derived work after a committed bulk store.
void after_bulk_store(Context& app, Connection& conn, std::size_t saved, std::chrono::steady_clock::time_point start) {
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger()->info("save_bulk_quotes: {} quotes saved successfully in {}s", saved, seconds);
  conn.close();
  after_write(app, "save_bulk_quotes");
}

// What a bulk store needs from its rows: the items touched and the earliest time of an investment
// item's row.
struct BulkTally {
  QuoteChange change;
  std::size_t saved = 0;
  void add(std::int64_t item_id, std::optional<std::int64_t> seconds) {
    change.add(item_id, seconds);
    ++saved;
  }
};

// The data version of the file as `conn` sees it (PRAGMA data_version): another connection's commit
// changes it; none when it cannot be read.
std::optional<std::int64_t> data_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA data_version");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != db::ColumnType::kInteger) return std::nullopt;
  return stmt->column_int64(0);
}

// Each item's count of quote rows that read after an import, inside its transaction: `counts` are
// those kept for the file as the transaction found it, to which the writer's plain inserts add. The
// items it stored otherwise (a row may have been replaced or deleted), and the cash and total items
// (whose derived rows the totals refresh rewrites), are counted again through the index.
Result<QuoteCounts> counts_after_import(Connection& conn, QuoteCounts counts, const portfolio::QuoteImportWriter& writer) {
  for (const auto& [item, added] : writer.inserted()) counts[item] += added;
  std::set<std::int64_t> recount(writer.changed_otherwise().begin(), writer.changed_otherwise().end());
  recount.insert({portfolio::kCashItemId, portfolio::kTotalItemId});
  auto stmt = portfolio::metrics_rows_counted_statement(conn);
  if (!stmt) return fail(stmt.error().text());
  for (std::int64_t item : recount) {
    stmt->reset();
    if (auto b = stmt->bind(1, item); !b) return fail(b.error().text());
    auto row = stmt->step();
    if (!row) return fail(row.error().text());
    const std::int64_t n = *row ? stmt->column_int64(0) : 0;
    if (n > 0) {
      counts[item] = static_cast<std::uint64_t>(n);
    } else {
      counts.erase(item);
    }
  }
  return counts;
}

// Keeps the counts an import's commit left (`counts`) for the file as it now is, so that the next
// valuation, of this process or another, does not count every item's rows again. The write-ahead log
// is first moved into the file (closing the connection would do it, and change the file's stamps);
// the stamps are then taken under the file's write lock, and only when no other connection has
// committed since the import's transaction read `version`: such a commit makes the counts wrong for
// the stamps taken now. Nothing waits for another program: a reader that holds the log, or a writer
// that holds the lock, only leaves the counts to be taken again.
void keep_counts_after_import(Context& app, Connection& conn, const std::filesystem::path& path, const QuoteCounts& counts,
                              std::int64_t version) {
  const int timeout = conn.busy_timeout();
  (void)conn.set_busy_timeout(0);
  [&] {
    auto checkpoint = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return;
    auto row = checkpoint->step();
    if (!row || !*row || checkpoint->column_int64(0) != 0) return;
    checkpoint = Statement();
    auto lock = db::Transaction::begin(conn, db::Transaction::Kind::kImmediate);
    if (!lock || data_version(conn) != version) return;
    keep_quote_counts(app, path, db::file_state(path), counts);
  }();
  (void)conn.set_busy_timeout(timeout);
}

}  // namespace

Status save_bulk_quotes_from(Context& app, const QuoteRowSource& next) {
  auto log = logger();
  const auto start = std::chrono::steady_clock::now();
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(s.error().text());
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;

  BulkTally tally;
  {
    // Every row or none: the transaction rolls back unless the commit below succeeds.
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail("failed to open SQLite transaction for bulk quotes: " + tx.error().text());
    while (true) {
      auto next_row = next();
      if (!next_row) return fail(next_row.error());
      if (*next_row == nullptr) break;
      const records::QuoteHistoryRowIn& row = **next_row;
      if (!std::isfinite(row.price)) {
        auto message = invalid_price_message(row);
        log->error("save_bulk_quotes: {}", message);
        return fail(message);
      }
      auto item_id = portfolio::parse_numeric_row_id(row.item_id);
      if (!item_id) return fail("invalid quote item id in bulk save: " + row.item_id);
      if (auto s = store_row(*conn, *item_id, row, one_quote_per_day); !s) return fail(s.error());
      auto seconds = portfolio::normalize_quote_timestamp_epoch_seconds(row.timestamp);
      tally.add(*item_id, seconds ? std::optional<std::int64_t>(*seconds) : std::nullopt);
    }
    if (tally.saved == 0) return {};
    if (auto s = commit_bulk_store(*conn, *tx, tally.change, one_quote_per_day); !s) return s;
  }
  after_bulk_store(app, *conn, tally.saved, start);
  return {};
}

Status import_quote_values_from(Context& app, const QuoteValueSource& next, bool one_quote_per_day) {
  const auto start = std::chrono::steady_clock::now();
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(s.error().text());

  BulkTally tally;
  const auto path = portfolio::portfolio_db_path(app);
  std::optional<QuoteCounts> counts;
  std::optional<std::int64_t> version;
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail("failed to open SQLite transaction for bulk quotes: " + tx.error().text());
    // Counts kept for the file as this transaction finds it: no other commit can land while it holds
    // the write lock.
    if (path) counts = kept_quote_counts(app, *path, db::file_state(*path));
    portfolio::QuoteImportWriter writer(*conn, one_quote_per_day);
    while (true) {
      auto next_row = next();
      if (!next_row) return fail(next_row.error());
      if (*next_row == nullptr) break;
      const QuoteValues& v = **next_row;
      if (auto s = writer.add(v.item_id, v.seconds, v.price, v.open, v.low, v.high, v.volume); !s) return fail(s.error());
      tally.add(v.item_id, v.seconds);
    }
    if (tally.saved == 0) return {};
    auto count_after = [&] {
      if (!counts) return;
      auto after = counts_after_import(*conn, std::move(*counts), writer);
      counts.reset();
      if (!after) return logger()->debug("import_quote_values_from: quote counts not kept: {}", after.error());
      counts = std::move(*after);
      version = data_version(*conn);
    };
    if (auto s = commit_bulk_store(*conn, *tx, tally.change, one_quote_per_day, count_after); !s) return s;
  }
  if (counts && version) keep_counts_after_import(app, *conn, *path, *counts, *version);
  after_bulk_store(app, *conn, tally.saved, start);
  return {};
}

Status delete_quote(Context& app, std::string_view id) {
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  auto row_id = portfolio::parse_numeric_row_id(id);
  if (!row_id) return fail("invalid quote row id: " + std::string(id));
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail("failed to delete quote row: " + tx.error().text());
    QuoteChange change;
    if (auto before = stored_row_item_and_time(*conn, *row_id)) change.add(before->first, before->second);
    auto stmt = portfolio::quote_row_delete_statement(*conn);
    db::Status s = stmt ? stmt->bind(1, *row_id) : db::Status(fail(stmt.error()));
    if (s) s = stmt->run();
    if (!s) return fail("failed to delete quote row: " + s.error().text());
    stmt = Statement();
    if (auto r = refresh_totals_after(*conn, change, one_quote_per_day, true); !r) return log_failure("delete_quote", r);
    if (auto c = tx->commit(); !c) return fail("failed to delete quote row: " + c.error().text());
  }
  conn->close();
  after_write(app, "delete_quote");
  return {};
}

Status delete_bulk_quotes(Context& app, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  QuoteChange change;
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail("failed to open SQLite transaction for bulk quote delete: " + tx.error().text());
    auto stmt = portfolio::quote_row_delete_statement(*conn);
    if (!stmt) return fail("failed to delete quote row in bulk delete: " + stmt.error().text());
    for (const auto& id : ids) {
      auto row_id = portfolio::parse_numeric_row_id(id);
      if (!row_id) return fail("invalid quote row id in bulk delete: " + id);
      if (auto before = stored_row_item_and_time(*conn, *row_id)) change.add(before->first, before->second);
      stmt->reset();
      db::Status s = stmt->bind(1, *row_id);
      if (s) s = stmt->run();
      if (!s) return fail("failed to delete quote row in bulk delete: " + s.error().text());
    }
    stmt = Statement();
    if (auto r = refresh_totals_after(*conn, change, one_quote_per_day, true); !r) {
      return log_failure("delete_bulk_quotes", r);
    }
    if (auto c = tx->commit(); !c) return fail("failed to commit bulk quote delete transaction: " + c.error().text());
  }
  conn->close();
  after_write(app, "delete_bulk_quotes");
  return {};
}

Status replace_total_history(Context& app, const std::optional<std::string>& from_date,
                             const std::optional<std::string>& to_date,
                             const std::vector<records::QuoteHistoryRowIn>& rows) {
  constexpr std::int64_t kTotalItemId = 2;
  const auto start = std::chrono::steady_clock::now();
  std::int64_t lower = std::numeric_limits<std::int64_t>::min();
  std::int64_t upper = std::numeric_limits<std::int64_t>::max();
  if (from_date) {
    auto bounds = portfolio::get_local_date_bounds_epoch_seconds(*from_date);
    if (!bounds) return fail(bounds.error());
    lower = bounds->start;
  }
  if (to_date) {
    auto bounds = portfolio::get_local_date_bounds_epoch_seconds(*to_date);
    if (!bounds) return fail(bounds.error());
    upper = bounds->end;
  }
  if (from_date && to_date && *from_date > *to_date) {
    return fail(fmt::format("fromDate {} is after toDate {}", *from_date, *to_date));
  }
  // Every row is checked before the portfolio is opened: a bad row anywhere changes nothing.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (portfolio::parse_numeric_row_id(row.item_id) != kTotalItemId) {
      return fail(fmt::format("row {} is not of the total item: {}", i + 1, row.item_id));
    }
    if (!std::isfinite(row.price)) return fail(invalid_price_message(row));
    auto seconds = portfolio::normalize_quote_timestamp_epoch_seconds(row.timestamp);
    if (!seconds) return fail(seconds.error());
    if (*seconds < lower || *seconds >= upper) {
      return fail(fmt::format("row {} at {} is outside the replaced days", i + 1, row.timestamp));
    }
  }

  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(s.error().text());
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  std::int64_t deleted = 0;
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::kImmediate);
    if (!tx) return fail("failed to open SQLite transaction for total history: " + tx.error().text());
    auto replaced = portfolio::replace_total_rows(*conn, lower, upper, rows, one_quote_per_day);
    if (!replaced) return fail(replaced.error());
    deleted = *replaced;
    if (auto c = tx->commit(); !c) return fail("failed to commit total history transaction: " + c.error().text());
  }
  conn->close();
  logger()->info("replace_total_history: {} quotes deleted, {} rows stored in {} ms", deleted, rows.size(),
                 elapsed_ms(start));
  after_write(app, "replace_total_history");
  return {};
}

Result<std::vector<records::QuoteHistoryRow>> list_all_quotes(Context& app, std::string_view item_id) {
  auto log = logger();
  auto refuse = [&](const std::string& message) {
    log->warn("{}", message);
    return fail(message);
  };
  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return refuse("list_all_quotes: failed to open portfolio database: " + conn.error().text());
  auto id = portfolio::parse_numeric_row_id(item_id);
  if (!id) return refuse("list_all_quotes: invalid item_id '" + std::string(item_id) + "'");
  auto stmt = portfolio::item_quote_rows_newest_first_statement(*conn);
  if (!stmt) return refuse("list_all_quotes: failed to prepare statement: " + stmt.error().text());
  if (auto b = stmt->bind(1, *id); !b) return refuse("list_all_quotes: failed to query rows: " + b.error().text());
  auto rows = collect_rows_with_logging(*stmt, "list_all_quotes");
  if (!rows) return refuse("list_all_quotes: failed to read rows: " + rows.error());
  return rows;
}

Result<std::unordered_map<std::string, std::vector<records::QuoteHistoryRow>>> list_all_quotes_grouped(Context& app) {
  const auto start = std::chrono::steady_clock::now();
  auto log = logger();
  auto refuse = [&](const std::string& message) {
    log->warn("{}", message);
    return fail(message);
  };
  auto path = portfolio::portfolio_db_path(app);
  if (path) log->info("list_all_quotes_grouped: loading quote history from {}", path->string());
  else log->info("list_all_quotes_grouped: loading quote history");

  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return refuse("list_all_quotes_grouped: failed to open portfolio database: " + conn.error().text());
  auto stmt = portfolio::all_quote_rows_by_item_statement(*conn);
  if (!stmt) return refuse("list_all_quotes_grouped: failed to prepare statement: " + stmt.error().text());
  std::unordered_map<std::string, std::vector<records::QuoteHistoryRow>> grouped;
  auto rows = collect_rows_with_logging(*stmt, "list_all_quotes_grouped");
  if (!rows) return refuse("list_all_quotes_grouped: failed to read rows: " + rows.error());
  const std::size_t row_count = rows->size();
  for (auto& row : *rows) grouped[row.item_id].push_back(std::move(row));
  if (path) {
    log->info("list_all_quotes_grouped: loaded {} quotes across {} items from {} in {} ms", row_count, grouped.size(),
              path->string(), elapsed_ms(start));
  } else {
    log->info("list_all_quotes_grouped: loaded {} quotes across {} items in {} ms", row_count, grouped.size(),
              elapsed_ms(start));
  }
  return grouped;
}

Result<std::vector<records::QuoteHistoryRow>> get_quote_history(Context& app, std::string_view item_id,
                                                                std::string_view from, std::string_view to) {
  const auto start = std::chrono::steady_clock::now();
  auto log = logger();
  auto refuse = [&](const std::string& message) {
    log->warn("{}", message);
    return fail(message);
  };
  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return refuse("get_quote_history: failed to open portfolio database: " + conn.error().text());
  auto id = portfolio::parse_numeric_row_id(item_id);
  if (!id) return refuse("get_quote_history: invalid item_id '" + std::string(item_id) + "'");
  auto from_seconds = portfolio::normalize_quote_timestamp_epoch_seconds(from);
  if (!from_seconds) {
    return refuse("get_quote_history: invalid 'from' timestamp '" + std::string(from) + "': " + from_seconds.error());
  }
  auto to_seconds = portfolio::normalize_quote_timestamp_epoch_seconds(to);
  if (!to_seconds) {
    return refuse("get_quote_history: invalid 'to' timestamp '" + std::string(to) + "': " + to_seconds.error());
  }
  auto stmt = portfolio::item_quote_rows_in_time_range_statement(*conn);
  if (!stmt) return refuse("get_quote_history: failed to prepare statement: " + stmt.error().text());
  if (auto b = stmt->bind_all(*id, *from_seconds, *to_seconds); !b) {
    return refuse("get_quote_history: failed to query rows: " + b.error().text());
  }
  auto rows = collect_rows_with_logging(*stmt, "get_quote_history");
  if (!rows) return refuse("get_quote_history: failed to read rows: " + rows.error());
  log->trace("get_quote_history: item_id={} rows={} in {} ms", item_id, rows->size(), elapsed_ms(start));
  return rows;
}

Result<std::vector<records::LatestPrice>> newest_quotes_with_conn(db::Connection& conn,
                                                                  portfolio::NewestQuotePrices* prices) {
  return newest_rows(conn, portfolio::newest_quote_of_each_quoted_item_statement(conn), std::nullopt,
                     "get_latest_prices: ", prices);
}

Result<std::vector<records::LatestPrice>> get_latest_prices(Context& app) {
  const auto start = std::chrono::steady_clock::now();
  auto log = logger();
  log->trace("get_latest_prices: querying latest quote per item");
  std::optional<std::filesystem::path> path;
  db::FileState state;
  if (auto active = portfolio::portfolio_db_path(app)) {
    path = *active;
    state = db::file_state(*path);
    if (auto held = app.newest_quotes_cache().find(*path, state)) {
      log->trace("get_latest_prices: rows={} as read before (the file is unchanged)", held->size());
      return std::move(*held);
    }
  }
  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return fail("get_latest_prices: failed to open portfolio database: " + conn.error().text());
  auto out = newest_quotes_with_conn(*conn, nullptr);
  if (!out) return fail(out.error());
  if (path) app.newest_quotes_cache().store(*path, state, *out);
  log->trace("get_latest_prices: rows={} in {} ms", out->size(), elapsed_ms(start));
  return out;
}

Result<std::vector<records::LatestPrice>> get_latest_prices_for_items(Context& app,
                                                                      const std::vector<std::string>& item_ids) {
  const auto start = std::chrono::steady_clock::now();
  auto normalized = normalize_item_id_list(item_ids);
  const auto& ids = normalized.ids;
  if (ids.empty()) return std::vector<records::LatestPrice>{};
  auto log = logger();
  log->trace("get_latest_prices_for_items: querying latest quotes for {} items", normalized.distinct_texts);
  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return fail("get_latest_prices_for_items: failed to open portfolio database: " + conn.error().text());
  std::string ids_json = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) ids_json += (i ? "," : "") + std::to_string(ids[i]);
  ids_json += "]";
  auto out = newest_rows(*conn, portfolio::newest_quote_of_listed_items_statement(*conn), ids_json,
                         "get_latest_prices_for_items: ");
  if (!out) return fail(out.error());
  log->trace("get_latest_prices_for_items: rows={} requested={} in {} ms", out->size(), ids.size(), elapsed_ms(start));
  return out;
}

}  // namespace zentrova::quotes
