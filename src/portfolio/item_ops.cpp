/*
 * Reads, saves, deletes and copies the rows of the items table, and keeps what hangs on them in
 * step: cash mirrors, currency conversion references and the derived histories. The functions
 * ending in _with_conn do the database work on a caller's connection, and the three that write do
 * so in one immediate transaction, so an edit and its follow-up changes are committed together.
 * The functions taking a Context wrap them: they open the active portfolio, and the writing ones
 * seed the system items first and arrange a flush after the commit. Two item ids are reserved for
 * the cash and the total; these rows can be renamed and recoloured but neither deleted nor copied.
 */
#include "portfolio/item_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "base/clock.h"
#include "base/logging.h"
#include "portfolio/context.h"
#include "db/store.h"
#include "db/stored_values.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/server_snapshot.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"
#include "portfolio/quote_store.h"
#include "portfolio/row_texts.h"
#include "portfolio/server_commands.h"
#include "portfolio/tx_write.h"
#include "settings/settings_store.h"

namespace zentrova::portfolio {
namespace {

using records::InvestmentItem;

constexpr std::string_view kItemOpsLog = "app_lib::item_ops";
// map_item_row reads these columns by position, so a column added, dropped or moved here has to be
// matched by the indexes there. The id is cast because the record carries it as text.
constexpr std::string_view kItemColumns =
    "SELECT CAST(id AS TEXT), symbol, name, category, color, note, server_id, import_server_id, import_symbol, "
    "currency_conversion_enabled, currency_conversion_item_id, is_system FROM items";

auto item_ops_log() { return log::get(kItemOpsLog); }

// Goes by the id alone and needs no read, so it holds even when the row is missing or its
// is_system flag is not set.
bool is_system_id(std::int64_t id) { return id == kCashItemId || id == kTotalItemId; }

// A flag column: true exactly when it holds the integer 1.
bool read_flag(const db::Statement& row, int column) {
  // The type is tested first so that a NULL, a real or a text such as '1' counts as false rather
  // than being converted by SQLite.
  return row.column_type(column) == db::ColumnType::kInteger && row.column_int64(column) == 1;
}

// An item of kItemColumns; a text longer than kMaxRowTextBytes is cut, and the cut logged.
Result<InvestmentItem> map_item_row(const db::Statement& row) {
  InvestmentItem item;
  RowTexts texts(row);
  auto id = texts.text(0);
  if (!id) return fail(id.error().text());
  auto symbol = texts.text(1);
  if (!symbol) return fail(symbol.error().text());
  auto name = texts.text(2);
  if (!name) return fail(name.error().text());
  auto category = texts.text(3);
  if (!category) return fail(category.error().text());
  // In the order of columns 4 to 8 of kItemColumns: the loop pairs entry i with column 4 + i.
  std::optional<std::string>* optional_fields[] = {&item.color, &item.note, &item.server_id, &item.import_server_id,
                                                   &item.import_symbol};
  for (int i = 0; i < 5; ++i) {
    auto v = texts.optional_text(4 + i);
    if (!v) return fail(v.error().text());
    *optional_fields[i] = std::move(*v);
  }
  auto conversion_item = texts.optional_text(10);
  if (!conversion_item) return fail(conversion_item.error().text());
  // Runs once every text has been read, so that it covers them all, and before the id is moved
  // into the record, because the label is built from it.
  texts.report("items", "item " + *id);
  item.id = std::move(*id);
  item.symbol = std::move(*symbol);
  item.name = std::move(*name);
  item.category = std::move(*category);
  item.currency_conversion_enabled = read_flag(row, 9);
  item.currency_conversion_item_id = std::move(*conversion_item);
  item.is_system = read_flag(row, 11);
  return item;
}

// Keeps two outcomes apart: an id without a row is a success holding an empty optional, while a
// failed prepare, bind, step or mapping is an error.
Result<std::optional<InvestmentItem>> load_item(db::Connection& connection, std::int64_t id) {
  auto stmt = connection.prepare(std::string(kItemColumns) + " WHERE id = ?1");
  if (!stmt) return fail(stmt.error().text());
  if (auto b = stmt->bind(1, id); !b) return fail(b.error().text());
  auto row = stmt->step();
  if (!row) return fail(row.error().text());
  if (!*row) return std::optional<InvestmentItem>();
  auto item = map_item_row(*stmt);
  if (!item) return fail(item.error());
  return std::optional<InvestmentItem>(std::move(*item));
}

// db::run_statement with a statement prepared afresh: item statements run once per command and are
// not kept in the connection's cache.
template <class... Args>
Status run_uncached(db::Connection& connection, std::string_view sql, std::string_view prefix, const Args&... args) {
  return db::text_result(db::run_statement(connection.prepare(sql), prefix, args...));
}

}  // namespace

// Ordinary items come first (flag 0 sorts before 1), by name within each group. A row that cannot
// be mapped is left out and the rest are still listed, but a failed step fails the whole call, so
// a list cut short is not passed off as complete.
db::Result<std::vector<InvestmentItem>> list_items_with_conn(db::Connection& connection) {
  auto stmt = connection.prepare(std::string(kItemColumns) + " ORDER BY is_system ASC, name ASC");
  if (!stmt) return fail(db::with_prefix("list_items: failed to prepare statement: ", stmt.error()));
  std::vector<InvestmentItem> items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(db::with_prefix("list_items: failed to query items: ", row.error()));
    if (!*row) break;
    if (auto item = map_item_row(*stmt)) items.push_back(std::move(*item));
  }
  return items;
}

// One above the highest stored id: with 1, 2 and 7 stored the answer is "8", and an empty table
// gives "1". Gaps are not filled, but the id of a deleted last item is handed out again. Call it
// inside the write transaction that inserts the row; otherwise another writer could take the same
// id in between.
Result<std::string> next_numeric_item_id(db::Connection& connection) {
  auto r = db::query_text(connection, "SELECT COALESCE(MAX(id), 0) + 1 FROM items");
  if (!r) return fail("failed to allocate next item id: " + r.error().text());
  return *r;
}

// An id that does not parse as a row id asks for a new item under the next free id. One that
// parses is used as it is: its row is updated when stored and inserted under that very id when
// not.
Result<SavedItem> save_item_with_conn(db::Connection& connection, const InvestmentItem& given) {
  constexpr std::string_view kPrefix = "failed to save item: ";
  item_ops_log()->trace("save_item: saving/updating item: {} (id: {})", given.name, given.id);
  // Immediate, so the write lock is held before the id is chosen and the row looked up; both
  // answers then stay true until the commit.
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) return fail(std::string(kPrefix) + tx.error().text());

  std::int64_t id = 0;
  if (auto parsed = parse_numeric_row_id(given.id)) {
    id = *parsed;
  } else {
    auto next = next_numeric_item_id(connection);
    if (!next) return fail(next.error());
    id = std::stoll(*next);
  }
  // Has to be read before the write, since afterwards the row is there in either case. It decides
  // between "created" and "updated" and supplies the stored fields of a system item.
  auto stored = load_item(connection, id);
  const bool exists = stored && stored->has_value();

  InvestmentItem item = given;
  item.id = std::to_string(id);
  if (is_system_id(id)) {
    // The interface edits only the name, the colour and the note of a system item.
    if (!exists) return fail(std::string(kPrefix) + "the system item is missing");
    // Starts from the stored row and takes over just the three editable fields, so the returned
    // item matches the table even if the caller sent another symbol or category.
    InvestmentItem system = **stored;
    system.name = given.name;
    system.color = given.color;
    system.note = given.note;
    system.is_system = true;
    item = std::move(system);
    if (auto r = run_uncached(connection, "UPDATE items SET name = ?1, color = ?2, note = ?3, is_system = 1 WHERE id = ?4",
                              kPrefix, item.name, item.color, item.note, id);
        !r) {
      return fail(r.error());
    }
  } else {
    // The caller's flag is ignored: the id decides what is a system item, and any other row is
    // stored with 0.
    item.is_system = false;
    // On a conflict the row is changed in place; a replacing insert would delete it first, which
    // can set off cascades to rows that refer to it. Each column is overwritten and nothing is
    // merged from the stored row, so the caller must pass a complete item.
    if (auto r = run_uncached(
            connection,
            "INSERT INTO items (id, symbol, name, category, color, note, server_id, import_server_id, import_symbol, "
            "currency_conversion_enabled, currency_conversion_item_id, is_system) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET symbol = excluded.symbol, name = excluded.name, "
            "category = excluded.category, color = excluded.color, note = excluded.note, server_id = "
            "excluded.server_id, import_server_id = excluded.import_server_id, import_symbol = excluded.import_symbol, "
            "currency_conversion_enabled = excluded.currency_conversion_enabled, currency_conversion_item_id = "
            "excluded.currency_conversion_item_id, is_system = excluded.is_system",
            kPrefix, id, item.symbol, item.name, item.category, item.color, item.note, item.server_id, item.import_server_id,
            item.import_symbol, item.currency_conversion_enabled ? 1 : 0, item.currency_conversion_item_id, 0);
        !r) {
      return fail(r.error());
    }
  }
  if (auto r = tx->commit(); !r) return fail(std::string(kPrefix) + r.error().text());
  if (exists) {
    item_ops_log()->trace("save_item: updated item: {} ({}) id={}", item.name, item.symbol, item.id);
  } else {
    item_ops_log()->info("save_item: created new item: {} ({}) id={}", item.name, item.symbol, item.id);
  }
  // The second field is true when the item was created by this call.
  return SavedItem{std::move(item), !exists};
}

namespace {

// The earliest time an item's quotes or transactions (and so their cash mirrors) reach: the derived
// histories change from there when the item goes or is copied. Nothing when it has neither.
std::optional<std::int64_t> earliest_item_time(db::Connection& connection, std::int64_t item_id) {
  // MIN skips NULL, so a side without rows does not count: quotes from 1000 and trades from 400
  // give 400, quotes alone give 1000. With neither, the query still returns one row, holding NULL,
  // which becomes nullopt. A failed read gives nullopt as well.
  auto stmt = connection.prepare(
      "SELECT MIN(t) FROM (SELECT MIN(timestamp) AS t FROM quote_history WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL(
          "timestamp") " UNION ALL SELECT MIN(date) FROM tx WHERE item_id = ?1 AND " ZENTROVA_USABLE_TIME_SQL("date") ")");
  if (!stmt || !stmt->bind(1, item_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto t = stmt->read_optional_integer(0);
  return t ? *t : std::nullopt;
}

}  // namespace

// Deleting is lenient about the id: one that does not parse, or that no item has, ends in success.
// The steps depend on their order: what must be learned from the item's rows (mirrors, earliest
// time) is read first, then the rows go, then the derived histories are brought up to date.
Status delete_item_with_conn(db::Connection& connection, std::string_view id_text, bool one_quote_per_day) {
  auto log = item_ops_log();
  log->trace("delete_item: deleting item with id: {}", id_text);
  auto id = parse_numeric_row_id(id_text);
  if (!id) return {};
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) return fail("failed to delete item: " + tx.error().text());

  // Either sign is enough: a reserved id or a set flag. If the flag cannot be read, the id alone
  // decides. The refusal comes before the first write.
  bool system = is_system_id(*id);
  if (auto stmt = connection.prepare("SELECT is_system FROM items WHERE id = ?1"); stmt && stmt->bind(1, *id)) {
    if (auto row = stmt->step(); row && *row && read_flag(*stmt, 0)) system = true;
  }
  if (system) {
    log->trace("delete_item: cannot delete system item");
    return fail(std::string(kCannotDeleteSystemItem));
  }

  // The cash mirrors of the item's transactions (mutual links only) go with them: a mirror without its
  // source would keep moving the cash for a trade that no longer exists.
  std::vector<std::int64_t> mirrors;
  {
    constexpr std::string_view kPrefix = "failed to delete mirror transactions: ";
    // Both rows must name each other: trade 10 pointing at cash row 11 takes it along only if 11
    // points back at 10 and is a credit or debit of item 1. A one-sided link leaves the cash row
    // in place. The ids are collected while the item's transactions are still there to join on,
    // and this statement is finished before the deletes begin.
    auto stmt = connection.prepare(
        "SELECT m.id FROM tx s JOIN tx m ON m.id = s.mirror_tx_id WHERE s.item_id = ?1 AND m.item_id = 1 AND "
        "m.type IN ('credit', 'debit') AND m.mirror_tx_id = s.id");
    if (!stmt) return fail(std::string(kPrefix) + stmt.error().text());
    if (auto b = stmt->bind(1, *id); !b) return fail(std::string(kPrefix) + b.error().text());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(std::string(kPrefix) + row.error().text());
      if (!*row) break;
      mirrors.push_back(stmt->column_int64(0));
    }
  }
  // The reference column is compared as text, so the id is written back from the parsed number
  // instead of being used as the caller spelled it. The trim in the statement also matches
  // references stored with spaces around them.
  const std::string canonical = std::to_string(*id);
  // Flag and reference are cleared together, so that no item is left with conversion switched on
  // and its conversion item gone.
  if (auto r = run_uncached(connection,
                            "UPDATE items SET currency_conversion_enabled = 0, currency_conversion_item_id = NULL "
                            "WHERE trim(currency_conversion_item_id) = ?1",
                            "failed to clear currency conversion references: ", canonical);
      !r) {
    return r;
  }
  // Asked while the item's rows are still stored; it tells the refresh below how far back the
  // histories change.
  const auto earliest = earliest_item_time(connection, *id);
  if (auto r = run_uncached(connection, "DELETE FROM items WHERE id = ?1", "failed to delete item: ", *id); !r) return r;
  for (std::int64_t m : mirrors) {
    if (auto r = run_uncached(connection, "DELETE FROM tx WHERE id = ?1", "failed to delete mirror transactions: ", m); !r) {
      return r;
    }
  }
  // Comes after the mirrors are gone, so that the cash and total histories are worked out without
  // them, and before the commit, so that no reader sees the item removed but its value still
  // counted.
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr, earliest); !r) return r;
  if (auto r = tx->commit(); !r) return fail("failed to delete item: " + r.error().text());
  log->trace("delete_item: successfully deleted item");
  return {};
}

// Copies the item row, its quotes and its transactions under a new id in one transaction, so a
// failure at any step commits no half-made copy. The returned record is the one inserted.
Result<InvestmentItem> duplicate_item_with_conn(db::Connection& connection, std::string_view source_item_id,
                                                bool one_quote_per_day) {
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) return fail("failed to start item copy SQLite transaction: " + tx.error().text());

  InvestmentItem source;
  {
    constexpr std::string_view kPrefix = "failed to load source item for copy: ";
    // Compares text with text, so the source id has to be the plain decimal form: "7" finds item
    // 7, while "07" or " 7" finds nothing and ends in the no-rows error below.
    auto stmt = connection.prepare(std::string(kItemColumns) + " WHERE CAST(id AS TEXT) = ?1");
    if (!stmt) return fail(std::string(kPrefix) + stmt.error().text());
    if (auto b = stmt->bind(1, source_item_id); !b) return fail(std::string(kPrefix) + b.error().text());
    auto row = stmt->step();
    if (!row) return fail(std::string(kPrefix) + row.error().text());
    if (!*row) return fail(std::string(kPrefix) + "Query returned no rows");
    auto item = map_item_row(*stmt);
    if (!item) return fail(std::string(kPrefix) + item.error());
    source = std::move(*item);
  }
  if (source.is_system) return fail(std::string(kCannotCopySystemItem));

  // The write lock taken above keeps this id free until the insert.
  auto next = next_numeric_item_id(connection);
  if (!next) return fail(next.error());

  std::unordered_set<std::string> names;
  {
    auto stmt = connection.prepare("SELECT name FROM items");
    if (!stmt) return fail("failed to prepare existing item names query: " + stmt.error().text());
    // `first` serves the error text alone: a failure of the first step is reported as the query
    // failing, a later one as collecting the names failing.
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return fail((first ? "failed to query existing item names: " : "failed to collect existing item names: ") +
                    row.error().text());
      }
      if (!*row) break;
      auto name = stmt->read_text(0);
      if (!name) return fail("failed to collect existing item names: " + name.error().text());
      names.insert(std::move(*name));
    }
  }
  // For "Fund" the tries are "Fund Copy", "Fund Copy (1)", "Fund Copy (2)" and so on until one is
  // free; copying "Fund Copy" starts at "Fund Copy Copy". Names are compared exactly, including
  // case. The set is finite, so the loop ends.
  std::string name = source.name + " Copy";
  for (int n = 1; names.contains(name); ++n) name = fmt::format("{} Copy ({})", source.name, n);

  // Symbol, category, note, server ids and conversion settings are carried over unchanged; just
  // the id, the name and the system flag are set anew.
  InvestmentItem copy = source;
  copy.id = *next;
  copy.name = name;
  copy.is_system = false;
  const std::int64_t new_id = std::stoll(*next);
  if (auto r = run_uncached(
          connection,
          "INSERT INTO items (id, symbol, name, category, color, note, server_id, import_server_id, import_symbol, "
          "currency_conversion_enabled, currency_conversion_item_id, is_system) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, ?9, ?10, ?11, 0)",
          "failed to insert copied item: ", new_id, copy.symbol, copy.name, copy.category, copy.color, copy.note,
          copy.server_id, copy.import_server_id, copy.import_symbol, copy.currency_conversion_enabled ? 1 : 0,
          copy.currency_conversion_item_id);
      !r) {
    return fail(r.error());
  }
  // The item row is inserted first so that the quotes and transactions copied now have an item to
  // belong to.
  if (auto r = copy_item_quote_rows(connection, new_id, source_item_id); !r) {
    return fail("failed to copy quote history rows: " + r.error().text());
  }
  if (auto r = clone_item_transactions_with_conn(connection, source_item_id, copy.id); !r) return fail(r.error());
  // Needs the copied quotes and transactions in place: the earliest time is read from the new
  // item's own rows, and the histories are then refreshed from there with the copy counted.
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr, earliest_item_time(connection, new_id));
      !r) {
    return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail("failed to commit item copy: " + r.error().text());
  return copy;
}

// ---------------------------------------------------------------------------------------------------

std::string portfolio_read_error(const db::Error& error) {
  // A busy or locked file is a passing state, so it gets its own wording that suggests trying
  // again; other failures are reported as unreadable. Both keep the database's message.
  if (error.kind == db::ErrorKind::kBusyOrLocked) {
    return std::string(kPortfolioBusyPrefix) + " another program is using it. Try again when it has finished. (" +
           error.text() + ")";
  }
  return "The portfolio file could not be read: " + error.text();
}

// Fails only when the portfolio cannot be opened or the list cannot be read. The path and `caller`
// serve the log line: without a path the items are still loaded and the line leaves it out.
Result<std::vector<InvestmentItem>> load_items(Context& app, std::optional<std::string_view> caller) {
  const auto started = zentrova::clock().steady_now();
  auto log = item_ops_log();
  auto path = portfolio_db_path(app);
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("list_items: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  // This step and the cash history below prepare the file on a best-effort basis: a failure is
  // logged and the items are listed anyway.
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) {
    log->warn("list_items: failed to seed system items: {}", r.error());
  }
  const auto s = settings::read_settings(app);
  if (auto r = ensure_cash_quote_history_initialized(*connection, s.disable_intraday_quote_storage); !r) {
    log->warn("list_items: failed to initialize CASH quote history: {}", r.error());
  }
  auto items = list_items_with_conn(*connection);
  if (!items) {
    log->warn("{}", items.error());
    return fail(portfolio_read_error(items.error()));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zentrova::clock().steady_now() - started).count();
  std::string line = path ? fmt::format("list_items: loaded {} items from {} in {} ms", items->size(), path->string(), ms)
                          : fmt::format("list_items: loaded {} items in {} ms", items->size(), ms);
  if (caller) line += fmt::format(" (caller={})", *caller);
  log->info("{}", line);
  return std::move(*items);
}

// Turns a failure into an empty list. A caller that must tell an unreadable portfolio from one
// without items should use load_items.
std::vector<InvestmentItem> list_items_with_context(Context& app, std::optional<std::string_view> caller) {
  auto items = load_items(app, caller);
  if (!items) return {};
  return std::move(*items);
}

Result<InvestmentItem> save_item(Context& app, const InvestmentItem& item) {
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  // Comes before the save because saving a system item fails when its row is missing.
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) return fail(r.error().text());
  auto saved = save_item_with_conn(*connection, item);
  if (!saved) return fail(saved.error());
  // Closed once the save is committed, so this connection is no longer open when the flush is
  // arranged and the server's snapshot is refreshed.
  connection->close();
  schedule_portfolio_flush_after_change(app, "save_item");
  refresh_server_config_snapshot(app);
  return std::move(saved->item);
}

Status delete_item(Context& app, std::string_view id) {
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) return db::text_result(std::move(r));
  const auto s = settings::read_settings(app);
  // A refused system item or a failed step returns here, so no flush is arranged for it. An id
  // that does not parse counts as success and goes on to the flush and the refresh.
  if (auto r = delete_item_with_conn(*connection, id, s.disable_intraday_quote_storage); !r) return r;
  connection->close();
  schedule_portfolio_flush_after_change(app, "delete_item");
  refresh_server_config_snapshot(app);
  return {};
}

Result<InvestmentItem> duplicate_item_with_transactions(Context& app, std::string_view source_item_id) {
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  if (auto r = portfolio::ensure_seed_system_items(*connection); !r) return fail(r.error().text());
  const auto s = settings::read_settings(app);
  auto copy = duplicate_item_with_conn(*connection, source_item_id, s.disable_intraday_quote_storage);
  if (!copy) return copy;
  // Reached after duplicate_item_with_conn has committed, as the scheduling requires; a failed
  // copy has already returned its error.
  schedule_portfolio_flush_after_change(app, "duplicate_item_with_transactions");
  return copy;
}

// Answers nullopt alike for an unknown id, a portfolio that cannot be opened and a failed read, so
// an empty answer does not prove that the item is absent.
std::optional<std::string> find_item_name_by_id(Context& app, std::string_view id) {
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    item_ops_log()->trace("find_item_name_by_id: failed to open portfolio database");
    return std::nullopt;
  }
  auto stmt = connection->prepare("SELECT name FROM items WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto name = stmt->read_text(0);
  if (!name) return std::nullopt;
  return *name;
}

}  // namespace zentrova::portfolio
