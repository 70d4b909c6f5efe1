// The salvage copy: every readable row of a damaged file into a fresh one, table by table as its
// schema lists them.
#include <fmt/format.h>


#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/logging.h"
#include "db/recovery.h"
#include "db/registry.h"

namespace zentrova::db {
namespace {

constexpr std::string_view kSalvageLog = "app_lib::db_store";
constexpr int kLoggedRowErrors = 3;

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

Result<Value> read_value(const Statement& stmt, int column, SalvageValue kind) {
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
    case SalvageValue::kInteger: return wrap(stmt.read_integer(column));
    case SalvageValue::kOptInteger: return wrap(stmt.read_optional_integer(column));
    case SalvageValue::kReal: return wrap(stmt.read_real(column));
    case SalvageValue::kOptReal: return wrap(stmt.read_optional_real(column));
    case SalvageValue::kText: return wrap(stmt.read_text(column));
    case SalvageValue::kOptText: return wrap(stmt.read_optional_text(column));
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
  std::uint64_t unknown_owner = 0;    // rows of owners that were not copied
  bool unreadable = false;            // the file lists the table, but it could not be read at all
  std::optional<std::uint64_t> source_rows;
  // Owner tables: how many owners are known to be lost, by the ids of their unreadable rows and of
  // the owners named by rows left behind for want of them (a lost page of the table itself
  // shows only there).
  std::uint64_t lost_owners = 0;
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

// Quotes a name for SQL text.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The number of rows of a table of the damaged file, when some b-tree that holds one entry per row
// can be walked whole: the table's own, or any of its indexes that is not partial (an index lives on
// pages of its own, so it still counts the rows of a lost table page). count(1) rather than count(*),
// which SQLite answers from the smallest index whatever the query names.
std::optional<std::uint64_t> count_source_rows(Connection& source, std::string_view table) {
  std::vector<std::string> ways{"NOT INDEXED"};
  if (auto list = source.prepare("SELECT name FROM pragma_index_list(?1) WHERE partial = 0"); list && list->bind(1, table)) {
    for (;;) {
      auto row = list->step();
      if (!row || !*row) break;
      if (auto name = list->read_text(0)) ways.push_back("INDEXED BY " + quoted_name(*name));
    }
  }
  for (const auto& way : ways) {
    auto count = source.prepare(fmt::format("SELECT count(1) FROM {} {}", table, way));
    if (!count) continue;
    if (auto row = count->step(); row && *row) return static_cast<std::uint64_t>(count->column_int64(0));
  }
  return std::nullopt;
}

// True when the damaged file's schema lists the table, or cannot tell.
bool listed_in_schema(Connection& source, std::string_view table) {
  auto stmt = source.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind(1, table)) return true;
  auto row = stmt->step();
  return !row || *row;
}

class TableCopier {
 public:
  TableCopier(Connection& source, Connection& destination, std::set<std::int64_t>& owner_ids)
      : m_source(source), m_destination(destination), m_owner_ids(owner_ids) {}

  // The ids of owners known to be lost so far: unreadable owner rows, and owners named by owned rows
  // that were left behind for want of them.
  std::uint64_t lost_owner_count() const { return m_lost_owner_ids.size(); }

  // Copies one table. Error: a fatal failure (a row that cannot be written; for an owner table, a
  // table that cannot be read at all).
  Result<TableOutcome> copy(const SalvageTable& layout) {
    TableOutcome out;
    auto log = log::get(kSalvageLog);
    const bool is_owner = layout.role == SalvageTable::Role::kOwner;
    const bool is_owned = layout.role == SalvageTable::Role::kOwned;
    const std::string label = fmt::format("internal_recovery:{}", layout.table);
    auto select = m_source.prepare(
        fmt::format("SELECT rowid, {} FROM {} NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid", layout.columns, layout.table));
    if (!select) {
      if (is_owner)
        return fail(with_prefix(fmt::format("failed to prepare {} recovery query: ", layout.table), select.error()));
      log->warn("internal_recovery: could not prepare {} query: {}", layout.table, select.error());
      out.unreadable = listed_in_schema(m_source, layout.table);
      return out;
    }
    std::string placeholders;
    for (std::size_t i = 1; i <= layout.values.size(); ++i) placeholders += fmt::format("{}?{}", i > 1 ? ", " : "", i);
    auto insert = m_destination.prepare(
        fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", layout.table, layout.columns, placeholders));
    if (!insert) return fail(fmt::format("failed to copy {} row: {}", layout.singular, insert.error()));

    std::uint64_t logged = 0;
    auto row_error = [&](const std::string& error) {
      if (++logged <= kLoggedRowErrors) log->warn("{}: failed to read row: {}", label, error);
    };
    std::optional<Error> first_step_error;
    std::uint64_t rows_read = 0;

    std::int64_t seek = std::numeric_limits<std::int64_t>::min();
    __int128 after = static_cast<__int128>(seek) - 1;
    std::vector<Value> values(layout.values.size());
    for (;;) {
      select->reset();
      if (auto b = select->bind(1, seek); !b) return fail(b.error());
      bool damaged = false;
      for (;;) {
        auto row = select->step();
        if (!row) {
          ++out.step_failures;
          if (!first_step_error) first_step_error = row.error();
          row_error(row.error().text());
          damaged = true;
          break;
        }
        if (!*row) break;
        std::int64_t rowid = select->column_int64(0);
        if (rowid <= after) continue;
        after = rowid;
        ++rows_read;
        bool readable = true;
        for (std::size_t i = 0; i < layout.values.size(); ++i) {
          auto v = read_value(*select, static_cast<int>(i) + 1, layout.values[i]);
          if (!v) {
            ++out.row_errors;
            row_error(v.error().text());
            if (is_owner) m_lost_owner_ids.insert(rowid);
            readable = false;
            break;
          }
          values[i] = std::move(*v);
        }
        if (!readable) continue;
        if (is_owned) {
          const std::int64_t owner = std::get<std::int64_t>(values[layout.owner_column]);
          if (!m_owner_ids.contains(owner)) {
            ++out.unknown_owner;
            m_lost_owner_ids.insert(owner);
            continue;
          }
        }
        insert->reset();
        Status bound;
        for (std::size_t i = 0; i < values.size() && bound; ++i)
          bound = bind_value(*insert, static_cast<int>(i) + 1, values[i]);
        if (bound) bound = insert->run();
        if (!bound) return fail(fmt::format("failed to copy {} row: {}", layout.singular, bound.error()));
        if (is_owner) m_owner_ids.insert(std::get<std::int64_t>(values[0]));
        ++out.copied;
      }
      if (!damaged) break;
      auto resume = find_resume_point(*select, after);
      if (!resume) break;
      seek = *resume;
      after = static_cast<__int128>(seek) - 1;
    }
    if (is_owner && rows_read == 0 && first_step_error) {
      return fail(with_prefix(fmt::format("failed to query {} for recovery: ", layout.table), *first_step_error));
    }
    if (logged > kLoggedRowErrors) {
      log->warn("{}: {} additional row read errors suppressed", label, logged - kLoggedRowErrors);
    }
    // A walk that met no damaged page read every row.
    out.source_rows = out.step_failures == 0 ? std::optional(rows_read) : count_source_rows(m_source, layout.table);
    return out;
  }

 private:
  Connection& m_source;
  Connection& m_destination;
  std::set<std::int64_t>& m_owner_ids;
  std::set<std::int64_t> m_lost_owner_ids;
};

// Exact when the table's rows could be counted in the damaged file (a file cut short included: a
// b-tree that walks whole lost no page); otherwise the rows known to be lost, a lower bound (for an
// owner table at least the owners that rows of other tables name but the copy does not hold).
std::uint64_t left_behind(const TableOutcome& t, bool& exact) {
  if (t.source_rows) return *t.source_rows > t.copied ? *t.source_rows - t.copied : 0;
  if (t.step_failures > 0 || t.unreadable) exact = false;
  return std::max(t.row_errors + t.unknown_owner, t.lost_owners);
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

// The ids the owner tables of a fresh copy hold once it is seeded.
Result<std::set<std::int64_t>> seeded_owner_ids(Connection& destination, std::span<const SalvageTable> tables) {
  std::set<std::int64_t> ids;
  for (const auto& table : tables) {
    if (table.role != SalvageTable::Role::kOwner) continue;
    auto stmt = destination.prepare(fmt::format("SELECT rowid FROM {}", table.table));
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ids.insert(stmt->column_int64(0));
    }
  }
  return ids;
}

// "(name=n, name=n, ...)" in the report's order.
std::string count_list(const SalvageReport& report, std::uint64_t SalvagedTable::*figure) {
  std::string out = "(";
  for (const auto& t : report.tables) out += fmt::format("{}{}={}", out.size() > 1 ? ", " : "", t.name, t.*figure);
  return out + ")";
}

}  // namespace

std::uint64_t SalvageReport::copied(std::string_view name) const {
  for (const auto& t : tables) {
    if (t.name == name) return t.copied;
  }
  return 0;
}

std::uint64_t SalvageReport::left_behind(std::string_view name) const {
  for (const auto& t : tables) {
    if (t.name == name) return t.left_behind;
  }
  return 0;
}

std::uint64_t SalvageReport::left_behind_total() const {
  std::uint64_t total = 0;
  for (const auto& t : tables) total += t.left_behind;
  return total;
}

Status verify_salvage_copy(const FileSchema& schema, Connection& connection) {
  if (auto r = schema.check_salvaged(connection); !r) return r;
  auto check = query_text(connection, "PRAGMA integrity_check(1)");
  if (!check) return fail(with_prefix("failed to run integrity_check on recovered database: ", check.error()));
  if (*check != "ok") return fail("recovered database failed integrity_check: " + *check);
  return {};
}

Result<SalvageReport> salvage_copy(const FileSchema& schema, const std::filesystem::path& source,
                                   const std::filesystem::path& destination) {
  auto log = log::get(kSalvageLog);
  log->info("internal_recovery: attempting salvage copy from '{}' into '{}'", source.string(), destination.string());
  cleanup_database_sidecars(destination);

  auto src = open_source(source);
  if (!src) {
    if (wal_size(source) > 0) return fail(with_prefix("failed to open source portfolio for recovery: ", src.error()));
    if (!db_error_is_corruption(src.error()))
      return fail(with_prefix("failed to open source portfolio for recovery: ", src.error()));
    try_delete_stale_sidecars(source);
    src = open_source(source);
    if (!src) return fail(with_prefix("failed to open source portfolio for recovery after sidecar cleanup: ", src.error()));
  }

  auto dst = schema.open_and_prepare(destination, BusyWait::kFull);
  if (!dst) return fail(dst.error());
  if (auto r = schema.seed(*dst); !r) return fail(r.error());
  if (auto r = dst->exec("PRAGMA foreign_keys=OFF"); !r)
    return fail(with_prefix("failed to disable foreign_keys during recovery: ", r.error()));

  const auto tables = schema.salvage_tables();
  std::vector<TableOutcome> outcomes;
  {
    auto transaction = Transaction::begin(*dst, Transaction::Kind::kImmediate);
    if (!transaction) return fail(with_prefix("failed to start recovered database transaction: ", transaction.error()));
    auto owner_ids = seeded_owner_ids(*dst, tables);
    if (!owner_ids) return fail(with_prefix("failed to start recovered database transaction: ", owner_ids.error()));
    TableCopier copier(*src, *dst, *owner_ids);
    for (const auto& table : tables) {
      auto r = copier.copy(table);
      if (!r) return fail(r.error());
      outcomes.push_back(*r);
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].role == SalvageTable::Role::kOwner) outcomes[i].lost_owners = copier.lost_owner_count();
    }
    if (auto r = transaction->commit(); !r) return fail(with_prefix("failed to commit recovered database: ", r.error()));
  }
  if (auto r = dst->exec("PRAGMA foreign_keys=ON"); !r)
    return fail(with_prefix("failed to re-enable foreign_keys after recovery: ", r.error()));
  if (auto r = verify_salvage_copy(schema, *dst); !r) return fail(r.error());
  SalvageReport report;
  if (auto r = schema.after_salvage(*dst, report); !r) return fail(r.error());
  {
    // Self-contained: everything in the main file, no write-ahead log beside it.
    DatabaseWriteLock lock(*dst);
    if (auto r = query_text(*dst, "PRAGMA journal_mode=DELETE"); !r) {
      return fail(with_prefix("failed to finish recovered database: ", r.error()));
    }
  }

  bool exact = true;
  for (std::string_view name : schema.salvage_report_order()) {
    SalvagedTable row{name};
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].report_name != name) continue;
      row.copied = outcomes[i].copied;
      row.left_behind = left_behind(outcomes[i], exact);
    }
    report.tables.push_back(row);
  }
  report.exact = exact;
  dst->close();
  src->close();

  log->info("internal_recovery: recovered '{}' into '{}' {}", source.string(), destination.string(),
            count_list(report, &SalvagedTable::copied));
  if (report.left_behind_total() > 0 || !exact) {
    log->warn("internal_recovery: left behind {}{} rows of '{}' {}", exact ? "" : "at least ", report.left_behind_total(),
              source.string(), count_list(report, &SalvagedTable::left_behind));
  }
  for (const auto& finding : report.findings) log->warn("internal_recovery: {}", finding);
  return report;
}

}  // namespace zentrova::db
