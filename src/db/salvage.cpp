// The salvage copy: every readable row of a damaged portfolio file into a fresh one.
#include <fmt/format.h>

#include <array>
#include <fstream>

#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "base/logging.h"
#include "db/recovery.h"
#include "db/registry.h"

namespace zentrova::db {
namespace {

constexpr std::string_view kLogTarget = "app_lib::db_store";
constexpr int kLoggedRowErrors = 3;

enum class Kind { kInteger, kOptInteger, kReal, kOptReal, kText, kOptText };

struct TableLayout {
  std::string_view table;
  std::string_view label;     // row label in the log
  std::string_view singular;  // in "failed to copy <singular> row: "
  std::string_view columns;
  std::vector<Kind> kinds;
  int item_column;  // index into columns of item_id, or -1
};

const TableLayout kItems{"items",
                       "internal_recovery:items",
                       "item",
                       "id, symbol, name, category, color, note, server_id, import_server_id, import_symbol, "
                       "currency_conversion_enabled, currency_conversion_item_id, is_system",
                       {Kind::kInteger, Kind::kText, Kind::kText, Kind::kText, Kind::kOptText, Kind::kOptText,
                        Kind::kOptText, Kind::kOptText, Kind::kOptText, Kind::kInteger, Kind::kOptText, Kind::kInteger},
                       -1};
const TableLayout kServerConfig{"server_config", "internal_recovery:server_config", "server_config", "type, data",
                              {Kind::kText, Kind::kText}, -1};
const TableLayout kTx{"tx",
                    "internal_recovery:tx",
                    "tx",
                    "id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, recurring_id",
                    {Kind::kInteger, Kind::kInteger, Kind::kText, Kind::kInteger, Kind::kOptReal, Kind::kOptReal,
                     Kind::kOptReal, Kind::kOptReal, Kind::kOptText, Kind::kOptInteger, Kind::kOptInteger},
                    1};
const TableLayout kQuoteHistory{"quote_history",
                              "internal_recovery:quote_history",
                              "quote_history",
                              "row_id, item_id, timestamp, price, open, min, max, volume",
                              {Kind::kInteger, Kind::kInteger, Kind::kInteger, Kind::kReal, Kind::kOptReal,
                               Kind::kOptReal, Kind::kOptReal, Kind::kOptReal},
                              1};
const TableLayout kRecurring{"recurring_tx",
                           "internal_recovery:recurring_tx",
                           "recurring_tx",
                           "id, item_id, type, frequency, start_date, end_date, quantity, price, amount, taxes, notes, "
                           "last_generated_date",
                           {Kind::kInteger, Kind::kInteger, Kind::kText, Kind::kText, Kind::kText, Kind::kOptText,
                            Kind::kOptReal, Kind::kOptReal, Kind::kOptReal, Kind::kOptReal, Kind::kOptText,
                            Kind::kOptText},
                           1};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

Result<Value> read_value(const Statement& stmt, int column, Kind kind) {
  auto wrap = [](auto r) -> Result<Value> {
    if (!r) return fail(r.error());
    if constexpr (requires { r->has_value(); }) {
      if (!r->has_value()) return Value{};
      return Value{**r};
    } else {
      return Value{*r};
    }
  };
  switch (kind) {
    case Kind::kInteger: return wrap(stmt.read_integer(column));
    case Kind::kOptInteger: return wrap(stmt.read_optional_integer(column));
    case Kind::kReal: return wrap(stmt.read_real(column));
    case Kind::kOptReal: return wrap(stmt.read_optional_real(column));
    case Kind::kText: return wrap(stmt.read_text(column));
    case Kind::kOptText: return wrap(stmt.read_optional_text(column));
  }
  return Value{};
}

Status bind_value(Statement& stmt, int index, const Value& v) {
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return stmt.bind(index, nullptr);
        else return stmt.bind(index, x);
      },
      v);
}

struct TableOutcome {
  std::uint64_t copied = 0;
  std::uint64_t row_errors = 0;       // rows read with a wrong type or NULL
  std::uint64_t step_failures = 0;    // damaged regions met while walking the table
  std::uint64_t unknown_item = 0;     // rows of items that were not copied
  std::optional<std::uint64_t> source_rows;
};

enum class Probe { kRow, kEnd, kFail };

Probe probe_at(Statement& stmt, std::int64_t at) {
  stmt.reset();
  if (!stmt.bind(1, at)) return Probe::kFail;
  auto r = stmt.step();
  if (!r) return Probe::kFail;
  return *r ? Probe::kRow : Probe::kEnd;
}

// The smallest rowid above `after` from which the table can be walked again, or nothing when no
// readable part of the table lies above it. Doubles the distance until a seek succeeds, then bisects
// back to the first readable seek point, so a damaged page costs only the rows stored on it.
std::optional<std::int64_t> find_resume_point(Statement& stmt, __int128 after) {
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (after >= kMax) return std::nullopt;
  __int128 lo = after;
  std::optional<__int128> hi;
  for (int k = 0; k <= 64; ++k) {
    __int128 p = after + (static_cast<__int128>(1) << k);
    if (p > kMax) p = kMax;
    if (probe_at(stmt, static_cast<std::int64_t>(p)) != Probe::kFail) {
      hi = p;
      break;
    }
    lo = p;
    if (p == kMax) break;
  }
  if (!hi) return std::nullopt;
  while (*hi - lo > 1) {
    __int128 mid = lo + (*hi - lo) / 2;
    if (probe_at(stmt, static_cast<std::int64_t>(mid)) != Probe::kFail) hi = mid;
    else lo = mid;
  }
  return static_cast<std::int64_t>(*hi);
}

class TableCopier {
 public:
  TableCopier(Connection& source, Connection& destination, std::set<std::int64_t>& item_ids)
      : m_source(source), m_destination(destination), m_item_ids(item_ids) {}

  // Copies one table. Error: a fatal failure (a row that cannot be written; for items, a table that
  // cannot be read at all).
  Result<TableOutcome> copy(const TableLayout& layout) {
    TableOutcome out;
    auto log = log::get(kLogTarget);
    const bool is_items = layout.table == "items";
    auto select = m_source.prepare(fmt::format("SELECT rowid, {} FROM {} NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid",
                                               layout.columns, layout.table));
    if (!select) {
      if (is_items) return fail(with_prefix("failed to prepare items recovery query: ", select.error()));
      log->warn("internal_recovery: could not prepare {} query: {}", layout.table, select.error());
      return out;
    }
    std::string placeholders;
    for (std::size_t i = 1; i <= layout.kinds.size(); ++i) placeholders += fmt::format("{}?{}", i > 1 ? ", " : "", i);
    auto insert =
        m_destination.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", layout.table, layout.columns, placeholders));
    if (!insert) return fail(fmt::format("failed to copy {} row: {}", layout.singular, insert.error()));

    std::uint64_t logged = 0;
    auto row_error = [&](const std::string& error) {
      if (++logged <= kLoggedRowErrors) log->warn("{}: failed to read row: {}", layout.label, error);
    };
    std::optional<Error> first_step_error;
    std::uint64_t rows_read = 0;

    std::int64_t seek = std::numeric_limits<std::int64_t>::min();
    __int128 after = static_cast<__int128>(seek) - 1;
    std::vector<Value> values(layout.kinds.size());
    for (;;) {
      select->reset();
      if (auto b = select->bind(1, seek); !b) return fail(b.error());
      bool damaged = false;
      for (;;) {
        auto row = select->step();
        if (!row) {
          ++out.step_failures;
          if (!first_step_error) first_step_error = row.error();
          row_error(row.error());
          damaged = true;
          break;
        }
        if (!*row) break;
        std::int64_t rowid = select->column_int64(0);
        if (rowid <= after) continue;
        after = rowid;
        ++rows_read;
        bool readable = true;
        for (std::size_t i = 0; i < layout.kinds.size(); ++i) {
          auto v = read_value(*select, static_cast<int>(i) + 1, layout.kinds[i]);
          if (!v) {
            ++out.row_errors;
            row_error(v.error());
            readable = false;
            break;
          }
          values[i] = std::move(*v);
        }
        if (!readable) continue;
        if (layout.item_column >= 0 && !m_item_ids.contains(std::get<std::int64_t>(values[layout.item_column]))) {
          ++out.unknown_item;
          continue;
        }
        insert->reset();
        Status bound;
        for (std::size_t i = 0; i < values.size() && bound; ++i) bound = bind_value(*insert, static_cast<int>(i) + 1, values[i]);
        if (bound) bound = insert->run();
        if (!bound) return fail(fmt::format("failed to copy {} row: {}", layout.singular, bound.error()));
        if (is_items) m_item_ids.insert(std::get<std::int64_t>(values[0]));
        ++out.copied;
      }
      if (!damaged) break;
      auto resume = find_resume_point(*select, after);
      if (!resume) break;
      seek = *resume;
      after = static_cast<__int128>(seek) - 1;
    }
    if (is_items && rows_read == 0 && first_step_error) {
      return fail(with_prefix("failed to query items for recovery: ", *first_step_error));
    }
    if (logged > kLoggedRowErrors) {
      log->warn("{}: {} additional row read errors suppressed", layout.label, logged - kLoggedRowErrors);
    }
    if (auto count = m_source.prepare(fmt::format("SELECT count(*) FROM {}", layout.table))) {
      if (auto row = count->step(); row && *row) out.source_rows = static_cast<std::uint64_t>(count->column_int64(0));
    }
    return out;
  }

 private:
  Connection& m_source;
  Connection& m_destination;
  std::set<std::int64_t>& m_item_ids;
};

std::uint64_t left_behind(const TableOutcome& t, bool& exact) {
  if (t.source_rows) return *t.source_rows > t.copied ? *t.source_rows - t.copied : 0;
  if (t.step_failures > 0) exact = false;
  return t.row_errors + t.unknown_item;
}

// True when the file is shorter than its header says it is (a copy or a download cut off): the rows
// stored on the missing pages are gone, and no count of the damaged file can tell how many. The
// header's page count is trusted only when its version stamp matches the change counter.
bool shorter_than_its_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 100> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return false;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) | h[at + 3];
  };
  std::uint64_t page_size = (std::uint32_t{h[16]} << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return false;
  if (be32(24) != be32(92)) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && std::uint64_t{be32(28)} * page_size > size;
}

std::uintmax_t wal_size(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(companion_path(path, "-wal"), ec);
  return ec ? 0 : size;
}

// Opens the damaged file for reading only. A damaged schema entry does not keep the other tables
// from being read (writable_schema lets the schema load past it; the connection cannot write).
Result<Connection> open_source(const std::filesystem::path& path) {
  auto c = Connection::open(path, OpenMode::kReadOnly);
  if (!c) return fail(c.error());
  c->set_checkpoint_on_close(false);
  if (auto r = c->exec("PRAGMA writable_schema=ON"); !r) return fail(r.error());
  if (auto r = query_text(*c, "SELECT count(*) FROM sqlite_master"); !r) return fail(r.error());
  return std::move(*c);
}

}  // namespace

Status verify_recovered_portfolio_db(Connection& connection) {
  if (auto r = ensure_supported_portfolio_schema(connection); !r) return r;
  if (auto r = ensure_reserved_item_ids_free(connection); !r) return r;
  auto check = query_text(connection, "PRAGMA integrity_check(1)");
  if (!check) return fail(with_prefix("failed to run integrity_check on recovered database: ", check.error()));
  if (*check != "ok") return fail("recovered database failed integrity_check: " + *check);
  return {};
}

Result<SalvageReport> recover_portfolio_db_via_internal_copy(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination) {
  auto log = log::get(kLogTarget);
  log->info("internal_recovery: attempting salvage copy from '{}' into '{}'", source.string(), destination.string());
  cleanup_database_sidecars(destination);

  auto src = open_source(source);
  if (!src) {
    if (wal_size(source) > 0) return fail(with_prefix("failed to open source portfolio for recovery: ", src.error()));
    if (!db_error_is_corruption(src.error())) return fail(with_prefix("failed to open source portfolio for recovery: ", src.error()));
    try_delete_stale_sidecars(source);
    src = open_source(source);
    if (!src) return fail(with_prefix("failed to open source portfolio for recovery after sidecar cleanup: ", src.error()));
  }

  auto dst = open_and_init_db_at_path(destination);
  if (!dst) return fail(dst.error());
  if (auto r = ensure_seed_system_items(*dst); !r) return fail(r.error());
  if (auto r = dst->exec("PRAGMA foreign_keys=OFF"); !r) return fail(with_prefix("failed to disable foreign_keys during recovery: ", r.error()));

  TableOutcome items, server_config, tx, quotes, recurring;
  {
    auto transaction = Transaction::begin(*dst, Transaction::Kind::kImmediate);
    if (!transaction) return fail(with_prefix("failed to start recovered database transaction: ", transaction.error()));
    std::set<std::int64_t> item_ids{1, 2};
    TableCopier copier(*src, *dst, item_ids);
    for (auto [layout, out] : {std::pair{&kItems, &items}, std::pair{&kServerConfig, &server_config},
                             std::pair{&kTx, &tx}, std::pair{&kQuoteHistory, &quotes}, std::pair{&kRecurring, &recurring}}) {
      auto r = copier.copy(*layout);
      if (!r) return fail(r.error());
      *out = *r;
    }
    if (auto r = transaction->commit(); !r) return fail(with_prefix("failed to commit recovered database: ", r.error()));
  }
  if (auto r = dst->exec("PRAGMA foreign_keys=ON"); !r) return fail(with_prefix("failed to re-enable foreign_keys after recovery: ", r.error()));
  if (auto r = verify_recovered_portfolio_db(*dst); !r) return fail(r.error());
  {
    // Self-contained: everything in the main file, no write-ahead log beside it.
    PortfolioWriteLock lock(*dst);
    if (auto r = query_text(*dst, "PRAGMA journal_mode=DELETE"); !r) {
      return fail(with_prefix("failed to finish recovered database: ", r.error()));
    }
  }

  SalvageReport report;
  report.copied = {items.copied, tx.copied, quotes.copied, recurring.copied, server_config.copied};
  bool exact = true;
  report.left_behind.rows = {left_behind(items, exact), left_behind(tx, exact), left_behind(quotes, exact),
                             left_behind(recurring, exact), left_behind(server_config, exact)};
  if (shorter_than_its_header(source)) exact = false;
  report.left_behind.exact = exact;
  dst->close();
  src->close();

  const auto& c = report.copied;
  log->info("internal_recovery: recovered '{}' into '{}' (items={}, tx={}, quotes={}, recurring={}, server_config={})",
            source.string(), destination.string(), c.items, c.tx, c.quotes, c.recurring, c.server_config);
  if (report.left_behind.total() > 0 || !exact) {
    const auto& l = report.left_behind.rows;
    log->warn("internal_recovery: left behind {}{} rows of '{}' (items={}, tx={}, quotes={}, recurring={}, server_config={})",
              exact ? "" : "at least ", report.left_behind.total(), source.string(), l.items, l.tx, l.quotes,
              l.recurring, l.server_config);
  }
  return report;
}

}  // namespace zentrova::db
