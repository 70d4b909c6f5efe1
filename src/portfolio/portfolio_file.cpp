#include "portfolio/portfolio_file.h"

#include <fmt/format.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "base/ascii.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "db/recovery.h"
#include "db/registry.h"
#include "db/store.h"
#include "db/stored_values.h"
#include "portfolio/derived_history.h"
#include "portfolio/schema_guard.h"
#include "portfolio/tx_checks.h"

namespace zentrova::portfolio {

using db::ColumnType;
using db::Connection;
using db::Error;
using db::ErrorKind;
using db::has_integer_affinity;
using db::kBusyTimeoutMs;
using db::OpenMode;
using db::query_text;
using db::fail;
using db::DatabaseWriteLock;
using db::Result;
using db::Status;
using db::Transaction;
using db::with_prefix;

namespace {

constexpr std::string_view kPortfolioFileLog = "app_lib::db_store";

constexpr std::string_view kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY,
  symbol TEXT NOT NULL,
  name TEXT NOT NULL,
  category TEXT NOT NULL,
  color TEXT,
  note TEXT,
  server_id TEXT,
  import_server_id TEXT,
  import_symbol TEXT,
  currency_conversion_enabled INTEGER NOT NULL DEFAULT 0,
  currency_conversion_item_id TEXT,
  is_system INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tx (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  type TEXT NOT NULL,
  date INTEGER NOT NULL,
  quantity REAL,
  price REAL,
  amount REAL,
  taxes REAL,
  notes TEXT,
  mirror_tx_id INTEGER,
  recurring_id INTEGER,
  FOREIGN KEY(item_id) REFERENCES items(id) ON UPDATE CASCADE ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_tx_item_date ON tx(item_id, date);
CREATE INDEX IF NOT EXISTS idx_tx_item_type_date_id ON tx(item_id, type, date, id);
CREATE TABLE IF NOT EXISTS quote_history (
  row_id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  timestamp INTEGER NOT NULL,
  price REAL NOT NULL,
  open REAL,
  min REAL,
  max REAL,
  volume REAL,
  FOREIGN KEY(item_id) REFERENCES items(id) ON UPDATE CASCADE ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_quote_history_item_timestamp_id_desc ON quote_history(item_id, timestamp DESC, row_id DESC, price);
CREATE TABLE IF NOT EXISTS recurring_tx (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  type TEXT NOT NULL,
  frequency TEXT NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT,
  quantity REAL,
  price REAL,
  amount REAL,
  taxes REAL,
  notes TEXT,
  last_generated_date TEXT,
  FOREIGN KEY(item_id) REFERENCES items(id) ON UPDATE CASCADE ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_recurring_tx_item ON recurring_tx(item_id);
CREATE INDEX IF NOT EXISTS idx_recurring_tx_start_date ON recurring_tx(start_date);
CREATE TABLE IF NOT EXISTS server_config (
  type TEXT PRIMARY KEY,
  data TEXT NOT NULL
);
)sql";

constexpr std::array<std::string_view, 4> kCoveringIndexColumns = {"item_id", "timestamp", "row_id", "price"};

constexpr std::string_view kSchemaPrefix = "failed to initialize portfolio DB schema: ";
constexpr std::string_view kCoveringPrefix = "failed to ensure quote_history covering index: ";

Error prefixed(std::string_view prefix, const Error& error) { return with_prefix(prefix, error); }

// A refusal of a file this program does not support.
Error unsupported(std::string text) { return Error(ErrorKind::kUnsupported, 0, std::move(text)); }

struct ColumnInfo {
  std::string name;
  std::string declared_type;
};

// Runs a PRAGMA table_info / index_info and collects (name, type) of its rows. Rows whose name cannot
// be read are skipped; a failure after the first row ends the scan.
Result<std::vector<ColumnInfo>> pragma_columns(Connection& c, const std::string& sql, int name_column, int type_column,
                                               std::string_view prepare_prefix, std::string_view query_prefix) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(prefixed(prepare_prefix, stmt.error()));
  std::vector<ColumnInfo> out;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      if (first) return fail(prefixed(query_prefix, row.error()));
      break;
    }
    first = false;
    if (!*row) break;
    if (stmt->column_type(name_column) != ColumnType::kText) continue;
    ColumnInfo info{stmt->column_text(name_column), {}};
    if (type_column >= 0 && stmt->column_type(type_column) == ColumnType::kText) {
      info.declared_type = stmt->column_text(type_column);
    }
    out.push_back(std::move(info));
  }
  return out;
}

// The legacy rule over the tables present. With require_tables, a missing table counts as a table
// without the required columns (it is refused); without, a missing table is not examined.
Status check_legacy_layout(Connection& c, bool require_tables) {
  auto quote_cols = pragma_columns(c, "PRAGMA table_info(quote_history)", 1, 2,
                                   "failed to inspect quote_history schema: ", "failed to query quote_history columns: ");
  if (!quote_cols) return fail(quote_cols.error());
  if (require_tables || !quote_cols->empty()) {
    bool integer_timestamp = false;
    bool has_id = false;
    for (const auto& col : *quote_cols) {
      std::string lower = ascii_lower(col.name);
      if (lower == "timestamp" && has_integer_affinity(col.declared_type)) integer_timestamp = true;
      if (lower == "id") has_id = true;
    }
    if (has_id)
      return fail(unsupported(std::string(kLegacySchemaPrefix) + "quote_history.id column is no longer supported"));
    if (!integer_timestamp) {
      return fail(
          unsupported(std::string(kLegacySchemaPrefix) + "quote_history.timestamp must be stored as INTEGER epoch seconds"));
    }
  }
  auto tx_cols = pragma_columns(c, "PRAGMA table_info(tx)", 1, 2,
                                "failed to inspect tx schema: ", "failed to query tx columns: ");
  if (!tx_cols) return fail(tx_cols.error());
  if (require_tables || !tx_cols->empty()) {
    bool integer_date = std::any_of(tx_cols->begin(), tx_cols->end(), [](const ColumnInfo& col) {
      return ascii_lower(col.name) == "date" && has_integer_affinity(col.declared_type);
    });
    if (!integer_date)
      return fail(unsupported(std::string(kLegacySchemaPrefix) + "tx.date must be stored as INTEGER epoch seconds"));
  }
  return {};
}

struct ItemsColumns {
  bool conversion_enabled = false;
  bool conversion_item = false;
};

Result<ItemsColumns> inspect_items_columns(Connection& c) {
  auto cols = pragma_columns(c, "PRAGMA table_info(items)", 1, -1,
                             "failed to inspect items schema: ", "failed to query items columns: ");
  if (!cols) return fail(cols.error());
  ItemsColumns out;
  for (const auto& col : *cols) {
    std::string lower = ascii_lower(col.name);
    if (lower == "currency_conversion_enabled") out.conversion_enabled = true;
    if (lower == "currency_conversion_item_id") out.conversion_item = true;
  }
  return out;
}

// True when the covering index lists exactly its four columns in order.
Result<bool> covering_index_ok(Connection& c) {
  auto cols = pragma_columns(
      c, "PRAGMA index_info(idx_quote_history_item_timestamp_id_desc)", 2, -1,
      "failed to inspect quote_history index columns: ", "failed to query quote_history index columns: ");
  if (!cols) return fail(prefixed(kCoveringPrefix, cols.error()));
  if (cols->size() != kCoveringIndexColumns.size()) return false;
  for (std::size_t i = 0; i < cols->size(); ++i) {
    if ((*cols)[i].name != kCoveringIndexColumns[i]) return false;
  }
  return true;
}

Status rebuild_covering_index(Connection& c) {
  auto r = c.exec(
      "DROP INDEX IF EXISTS idx_quote_history_item_timestamp_id_desc; "
      "CREATE INDEX idx_quote_history_item_timestamp_id_desc ON quote_history(item_id, timestamp DESC, row_id DESC, "
      "price);");
  if (!r) return fail(prefixed(kCoveringPrefix, with_prefix("failed to rebuild quote_history covering index: ", r.error())));
  return {};
}

// Names (lower case) of the tables, indexes and triggers the file holds.
Result<std::set<std::string>> existing_objects(Connection& c) {
  auto stmt = c.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index', 'trigger')");
  if (!stmt) return fail(stmt.error());
  std::set<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.insert(ascii_lower(stmt->column_text(0)) + ":" + ascii_lower(stmt->column_text(1)));
  }
  return out;
}

// True when the file holds an object an earlier build stored (schema_guard.h: the guard has accepted
// each as that build's own).
bool holds_retired_object(const std::set<std::string>& objects, const RetiredObject& object) {
  return objects.contains(std::string(object.kind) + ":" + std::string(object.name));
}

bool holds_retired_objects(const std::set<std::string>& objects) {
  const auto retired = retired_objects();
  return std::any_of(retired.begin(), retired.end(),
                     [&](const RetiredObject& object) { return holds_retired_object(objects, object); });
}

bool schema_complete(const std::set<std::string>& objects) {
  for (auto t : expected_tables()) {
    if (!objects.contains("table:" + std::string(t))) return false;
  }
  for (const auto& i : expected_indexes()) {
    if (!objects.contains("index:" + std::string(i.name))) return false;
  }
  return !holds_retired_objects(objects);
}

// Adds what the file lacks and drops the retired objects it holds, in one write transaction: either
// all of it or none.
Status complete_schema(Connection& c, const std::set<std::string>& objects) {
  auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
  if (!tx) return fail(prefixed(kSchemaPrefix, tx.error()));
  if (auto r = c.exec(kSchemaScript); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  for (const auto& object : retired_objects()) {
    if (!holds_retired_object(objects, object)) continue;
    const std::string drop = fmt::format("DROP {} IF EXISTS {}", object.kind == "table" ? "TABLE" : "TRIGGER", object.name);
    if (auto r = c.exec(drop); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  }
  auto cols = inspect_items_columns(c);
  if (!cols) return fail(cols.error());
  if (!cols->conversion_enabled) {
    if (auto r = c.exec("ALTER TABLE items ADD COLUMN currency_conversion_enabled INTEGER NOT NULL DEFAULT 0"); !r) {
      return fail(prefixed("failed to add items.currency_conversion_enabled: ", r.error()));
    }
  }
  if (!cols->conversion_item) {
    if (auto r = c.exec("ALTER TABLE items ADD COLUMN currency_conversion_item_id TEXT"); !r) {
      return fail(prefixed("failed to add items.currency_conversion_item_id: ", r.error()));
    }
  }
  if (auto r = ensure_supported_portfolio_schema(c); !r) return r;
  auto index_ok = covering_index_ok(c);
  if (!index_ok) return fail(index_ok.error());
  if (!*index_ok) {
    if (auto r = rebuild_covering_index(c); !r) return r;
  }
  if (auto r = tx->commit(); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  return {};
}

std::string owner_text(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return fmt::format("{}, uid {}", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

// The write-ahead log and its index beside a portfolio are read into it on the next opening, and a
// hot rollback journal is played back into it: ones another user owns (planted in a shared folder)
// could rewrite its data. Such a file is refused before SQLite sees it, naming the companion and its
// owner; nothing is read, moved or deleted.
Status refuse_foreign_companions(const std::filesystem::path& path) {
  const uid_t self = ::geteuid();
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    const auto companion = db::companion_path(path, suffix);
    struct stat entry {};
    if (::lstat(companion.c_str(), &entry) != 0) continue;
    struct stat target = entry;
    if (S_ISLNK(entry.st_mode) && ::stat(companion.c_str(), &target) != 0) target = entry;
    const uid_t owner = entry.st_uid != self ? entry.st_uid : target.st_uid;
    if (owner == self) continue;
    return fail(unsupported(fmt::format(
        "the portfolio file was not opened: its companion file '{}' belongs to another user ({}) and could change its "
        "data; the portfolio and its companion files were left as they were",
        companion.string(), owner_text(owner))));
  }
  return {};
}

// Sets up a connection just opened and inspects the file, reading only (the connection refuses every
// write meanwhile, and goes on refusing them after): a refused file is left exactly as it was.
// Answers the names of the objects the file holds (existing_objects).
Result<std::set<std::string>> inspect_opened(Connection& c, db::BusyWait wait) {
  c.set_busy_wait(wait);
  if (auto r = c.set_busy_timeout(kBusyTimeoutMs); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));
  if (auto r = c.set_defensive(); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));

  // A CHECK constraint is no part of this program's schema: one a file brings is never evaluated.
  if (auto r = c.exec("PRAGMA ignore_check_constraints=ON"); !r)
    return fail(prefixed("failed to open portfolio DB: ", r.error()));

  if (auto r = c.exec("PRAGMA query_only=ON"); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));
  auto objects = existing_objects(c);
  if (!objects) return fail(prefixed(kSchemaPrefix, objects.error()));
  if (auto r = check_legacy_layout(c, false); !r) return fail(r.error());
  if (auto r = refuse_foreign_schema_objects(c); !r) return fail(r.error());
  if (auto r = refuse_foreign_table_definitions(c); !r) return fail(r.error());
  if (objects->contains("table:items")) {
    if (auto r = ensure_reserved_item_ids_free(c); !r) return fail(r.error());
  }
  return objects;
}

// Inspects the file on a connection just opened and prepares it for use.
Status prepare_opened(Connection& c, db::BusyWait wait) {
  auto objects = inspect_opened(c, wait);
  if (!objects) return fail(objects.error());
  if (auto r = c.exec("PRAGMA query_only=OFF"); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));

  if (auto mode = query_text(c, "PRAGMA journal_mode=WAL"); !mode) {
    log::get(kPortfolioFileLog)
        ->warn("open_and_init_db_at_path: failed to set WAL mode (likely mobile file system issue): {}", mode.error());
  }
  if (auto r = c.exec("PRAGMA synchronous=NORMAL"); !r)
    return fail(prefixed("failed to set synchronous pragma: ", r.error()));
  if (auto r = c.exec("PRAGMA foreign_keys=ON"); !r) return fail(prefixed("failed to set foreign_keys pragma: ", r.error()));

  bool complete = schema_complete(*objects);
  if (complete) {
    auto cols = inspect_items_columns(c);
    if (!cols) return fail(cols.error());
    auto index_ok = covering_index_ok(c);
    if (!index_ok) return fail(index_ok.error());
    complete = cols->conversion_enabled && cols->conversion_item && *index_ok;
  }
  if (!complete) {
    if (auto r = complete_schema(c, *objects); !r) return r;
  }
  return {};
}

// Why an existing portfolio cannot be written where it lies (the file, or its folder, where the
// write-ahead log, its index and a rollback journal are made), or nothing when it can. Asked as the
// process's effective user; a read-only file system refuses even the superuser.
std::optional<std::string> read_only_reason(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto refused = [](const std::filesystem::path& p, int mode) -> std::optional<std::error_code> {
    if (::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) == 0) return std::nullopt;
    return std::error_code(errno, std::generic_category());
  };
  if (auto error = refused(path, W_OK)) {
    if (*error == std::errc::read_only_file_system) return "it lies on a read-only file system";
    return fmt::format("the file cannot be written ({})", error->message());
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto error = refused(folder, W_OK | X_OK)) {
    if (*error == std::errc::read_only_file_system)
      return fmt::format("its folder '{}' lies on a read-only file system", folder.string());
    return fmt::format("its folder '{}' cannot be written ({})", folder.string(), error->message());
  }
  return std::nullopt;
}

// A file of an older layout opened read only cannot be brought up to the current layout: the
// connection's temp schema, whose objects come before the file's own under an unqualified name, stands
// in for what it lacks (an empty table for a missing table, a view of items with the default values
// of its missing columns). Nothing is written to the file.
Status stand_in_for_missing(Connection& c, const std::set<std::string>& objects) {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::string_view script = kSchemaScript;
  for (std::size_t at = script.find(kCreate); at != std::string_view::npos; at = script.find(kCreate, at + 1)) {
    const std::string_view rest = script.substr(at + kCreate.size());
    const std::string_view name = rest.substr(0, rest.find(' '));
    if (objects.contains("table:" + std::string(name))) continue;
    const std::string_view definition = rest.substr(0, rest.find(";"));
    if (auto r = c.exec("CREATE TEMP TABLE " + std::string(definition)); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  }
  if (!objects.contains("table:items")) return {};
  auto cols = inspect_items_columns(c);
  if (!cols) return fail(cols.error());
  if (cols->conversion_enabled && cols->conversion_item) return {};
  std::string view = "CREATE TEMP VIEW items AS SELECT *";
  if (!cols->conversion_enabled) view += ", 0 AS currency_conversion_enabled";
  if (!cols->conversion_item) view += ", NULL AS currency_conversion_item_id";
  if (auto r = c.exec(view + " FROM main.items"); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  // A write to the view is refused as every other write of the connection (query_only), through a
  // write to an empty table of its own.
  if (auto r = c.exec("CREATE TEMP TABLE read_only_items (x)"); !r) return fail(prefixed(kSchemaPrefix, r.error()));
  for (std::string_view change : {"INSERT", "UPDATE", "DELETE"}) {
    if (auto r = c.exec(fmt::format("CREATE TEMP TRIGGER items_{0} INSTEAD OF {0} ON items BEGIN "
                                    "DELETE FROM read_only_items WHERE 0; END",
                                    change));
        !r) {
      return fail(prefixed(kSchemaPrefix, r.error()));
    }
  }
  return {};
}

// A read-only connection to a file that cannot be written, inspected as every file is. Where SQLite cannot read the file as an ordinary reader (a file in
// write-ahead-log mode whose log index cannot be made beside it), it is opened as immutable.
Result<Connection> open_read_only(const std::filesystem::path& path, db::BusyWait wait) {
  Result<Connection> out = fail(Error("failed to open portfolio DB: no way to read the file"));
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kImmutable}) {
    auto opened = Connection::open(path, mode);
    if (!opened) {
      out = fail(prefixed("failed to open portfolio DB: ", opened.error()));
      continue;
    }
    Connection c = std::move(*opened);
    c.set_checkpoint_on_close(false);
    auto objects = inspect_opened(c, wait);
    if (!objects) {
      out = fail(objects.error());
      db::close_leaving_no_empty_log(c);
      const Error& e = out.error();
      if (e.kind == ErrorKind::kIo || db::is_read_only_code(e.code)) continue;
      return out;
    }
    if (auto r = c.exec("PRAGMA foreign_keys=ON"); !r)
      return fail(prefixed("failed to set foreign_keys pragma: ", r.error()));
    if (auto r = c.exec("PRAGMA query_only=OFF"); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));
    if (auto r = stand_in_for_missing(c, *objects); !r) return fail(r.error());
    if (auto r = c.exec("PRAGMA query_only=ON"); !r) return fail(prefixed("failed to open portfolio DB: ", r.error()));
    return c;
  }
  return out;
}

// A folder with less free space than this cannot take the log of even a small write, nor its index.
constexpr std::uintmax_t kRoomForLog = 1 << 20;

// Why the folder of an existing portfolio whose opening failed on its storage is full, or nothing.
std::optional<std::string> no_room_reason(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const auto space = std::filesystem::space(folder, ec);
  if (ec || space.available >= kRoomForLog) return std::nullopt;
  return fmt::format("its folder '{}' has no free space left", folder.string());
}

// Opens a file that cannot be written for reading. Writes are refused with a text that names the
// file and `why` (registry.h); the log says it once, when it first applies.
Result<Connection> open_for_reading(const std::filesystem::path& path, const std::string& why, db::BusyWait wait) {
  const std::string key = db::database_path_key(path);
  const std::string text = fmt::format("{}{}{}{}{}", kReadOnlyLead, path.string(), kReadOnlyMark, why, kReadOnlyEnd);
  const bool first = db::set_read_only_text(key, text);
  auto opened = open_read_only(path, wait);
  if (!opened) {
    db::set_read_only_text(key, std::nullopt);
    return opened;
  }
  if (first) log::get(kPortfolioFileLog)->warn("open_and_init_db_at_path: {}", text);
  return opened;
}

Result<Connection> prepare_connection(const std::filesystem::path& path, db::BusyWait wait) {
  if (auto r = refuse_foreign_companions(path); !r) return fail(r.error());
  if (auto why = read_only_reason(path)) return open_for_reading(path, *why, wait);
  db::set_read_only_text(db::database_path_key(path), std::nullopt);
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  auto opened = Connection::open(path, OpenMode::kReadWriteCreate);
  if (!opened) return fail(prefixed("failed to open portfolio DB: ", opened.error()));
  Connection c = std::move(*opened);
  // Until the file is accepted, closing must not checkpoint a write-ahead log into it.
  c.set_checkpoint_on_close(false);
  if (auto r = prepare_opened(c, wait); !r) {
    db::close_leaving_no_empty_log(c);
    // A healthy file whose folder has no room for its log is read as one that cannot be written.
    if (existed && r.error().kind == ErrorKind::kIo) {
      if (auto why = no_room_reason(path)) return open_for_reading(path, *why, wait);
    }
    return fail(r.error());
  }
  c.set_checkpoint_on_close(true);
  return c;
}

}  // namespace

std::optional<std::string> read_only_text_of(const std::filesystem::path& path) {
  return db::read_only_text(db::database_path_key(path));
}

Result<Connection> open_and_init_db_at_path(const std::filesystem::path& path, db::BusyWait wait) {
  return prepare_connection(path, wait);
}

Status ensure_supported_portfolio_schema(Connection& connection) { return check_legacy_layout(connection, true); }

Status ensure_reserved_item_ids_free(Connection& connection) {
  // Also run on files not yet brought up to the current schema, whose items may lack the mark.
  auto cols = pragma_columns(connection, "PRAGMA table_info(items)", 1, -1,
                             "failed to inspect system items: ", "failed to inspect system items: ");
  if (!cols) return fail(cols.error());
  const bool has_mark = std::any_of(cols->begin(), cols->end(),
                                    [](const auto& col) { return ascii_lower(col.name) == "is_system"; });
  auto stmt = connection.cached(has_mark ? "SELECT id, symbol, is_system FROM items WHERE id IN (1, 2) ORDER BY id"
                                         : "SELECT id, symbol, 0 FROM items WHERE id IN (1, 2) ORDER BY id");
  if (!stmt) return fail(prefixed("failed to inspect system items: ", stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(prefixed("failed to inspect system items: ", row.error()));
    if (!*row) break;
    std::int64_t id = stmt->column_int64(0);
    std::string symbol = stmt->column_text(1);
    bool is_system = stmt->column_type(2) == ColumnType::kInteger && stmt->column_int64(2) == 1;
    std::string_view expected = id == 1 ? "CASH" : "TOTAL";
    if (!is_system && symbol != expected) {
      return fail(unsupported(
          fmt::format("unsupported portfolio: item id {} is reserved for the system item {} but holds the item '{}'", id,
                      expected, symbol)));
    }
  }
  return {};
}

namespace {

// Whether both system items are in place and marked: the common case, answered by a read so that
// every write does not first take the file's write lock (and, with another program holding that lock,
// fail at this step instead of at its own).
bool system_items_in_place(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT count(*) FROM items WHERE id IN (1, 2) AND typeof(is_system) = 'integer' AND is_system = 1");
  if (!stmt) return false;  // a file not yet brought up to the current schema: the full path below
  auto row = stmt->step();
  const bool in_place = row && *row && stmt->column_int64(0) == 2;
  stmt->reset();
  return in_place;
}

}  // namespace

Status ensure_seed_system_items(Connection& connection) {
  if (system_items_in_place(connection)) return {};
  DatabaseWriteLock lock(connection);
  auto insert = connection.cached(
      "INSERT INTO items (id, symbol, name, category, color, note, server_id, is_system)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL, 1)\n"
      "ON CONFLICT(id) DO NOTHING");
  if (!insert) return fail(prefixed("failed to prepare missing system item insert: ", insert.error()));
  auto run = [&](std::string_view id, std::string_view symbol, std::string_view name, std::string_view category,
                 std::string_view color) -> Status {
    insert->reset();
    if (auto b = insert->bind_all(id, symbol, name, category, color); !b) return b;
    return insert->run();
  };
  if (auto r = run("1", "CASH", "Clearing Account", "currency", "#9e9e9e"); !r) {
    return fail(prefixed("failed to insert clearing account item: ", r.error()));
  }
  if (auto r = run("2", "TOTAL", "Total", "portfolio", "#000000"); !r) {
    return fail(prefixed("failed to insert total investment item: ", r.error()));
  }
  if (auto r = ensure_reserved_item_ids_free(connection); !r) return r;
  auto mark = connection.cached("UPDATE items SET is_system = 1 WHERE id IN (?1, ?2)");
  if (!mark) return fail(prefixed("failed to mark system items as system rows: ", mark.error()));
  if (auto b = mark->bind_all("1", "2"); !b)
    return fail(prefixed("failed to mark system items as system rows: ", b.error()));
  if (auto r = mark->run(); !r) return fail(prefixed("failed to mark system items as system rows: ", r.error()));
  return {};
}

namespace {

using V = db::SalvageValue;
using Role = db::SalvageTable::Role;

// The tables a salvage copies, items first: rows of the other tables are kept only for items the
// copy holds (the system items, seeded, and every item copied).
const std::array<db::SalvageTable, 5> kSalvageTables = {{
    {"items",
     "items",
     "item",
     "id, symbol, name, category, color, note, server_id, import_server_id, import_symbol, "
     "currency_conversion_enabled, currency_conversion_item_id, is_system",
     {V::kInteger, V::kText, V::kText, V::kText, V::kOptText, V::kOptText, V::kOptText, V::kOptText, V::kOptText,
      V::kInteger, V::kOptText, V::kInteger},
     Role::kOwner},
    {"server_config", "server_config", "server_config", "type, data", {V::kText, V::kText}, Role::kIndependent},
    {"tx",
     "tx",
     "tx",
     "id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id, recurring_id",
     {V::kInteger, V::kInteger, V::kText, V::kInteger, V::kOptReal, V::kOptReal, V::kOptReal, V::kOptReal, V::kOptText,
      V::kOptInteger, V::kOptInteger},
     Role::kOwned,
     1},
    {"quote_history",
     "quotes",
     "quote_history",
     "row_id, item_id, timestamp, price, open, min, max, volume",
     {V::kInteger, V::kInteger, V::kInteger, V::kReal, V::kOptReal, V::kOptReal, V::kOptReal, V::kOptReal},
     Role::kOwned,
     1},
    {"recurring_tx",
     "recurring",
     "recurring_tx",
     "id, item_id, type, frequency, start_date, end_date, quantity, price, amount, taxes, notes, last_generated_date",
     {V::kInteger, V::kInteger, V::kText, V::kText, V::kText, V::kOptText, V::kOptReal, V::kOptReal, V::kOptReal,
      V::kOptReal, V::kOptText, V::kOptText},
     Role::kOwned,
     1},
}};
constexpr std::array<std::string_view, 5> kSalvageReportOrder = {"items", "tx", "quotes", "recurring", "server_config"};

// The portfolio file as the database layer sees it.
// An item as a report names it: its name in quotes, or its id when the name cannot be read.
std::string item_name_for_report(Connection& connection, std::int64_t item) {
  auto stmt = connection.prepare("SELECT name FROM items WHERE id = ?1");
  if (stmt && stmt->bind(1, item)) {
    auto row = stmt->step();
    if (row && *row && stmt->column_type(0) == ColumnType::kText) return "'" + stmt->column_text(0) + "'";
  }
  return "item " + std::to_string(item);
}

Status rebuild_salvaged_histories(Connection& connection, db::SalvageReport& report) {
  constexpr std::string_view kPrefix = "failed to rebuild derived histories after recovery: ";
  auto transaction = Transaction::begin(connection, Transaction::Kind::kImmediate);
  if (!transaction) return fail(with_prefix(kPrefix, transaction.error()));
  // The surviving history rows were derived from rows that may be gone: both histories are made
  // again from the recovered transactions and quotes (one cash row per local day, the default).
  if (auto r = rebuild_cash_quote_history(connection, true); !r) return fail(Error(std::string(kPrefix) + r.error()));
  std::optional<std::int64_t> earliest;
  {
    auto stmt = connection.prepare("SELECT MIN(date) FROM tx WHERE " ZENTROVA_USABLE_TIME_SQL("date"));
    if (!stmt) return fail(with_prefix(kPrefix, stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(with_prefix(kPrefix, row.error()));
    if (*row && stmt->column_type(0) == ColumnType::kInteger) earliest = stmt->column_int64(0);
  }
  // Every stored total row goes, also when no transaction was recovered: the copy's total history
  // holds only the daily totals of the recovered rows.
  std::vector<records::QuoteHistoryRowIn> rows;
  if (earliest) {
    auto totals = compute_daily_totals_from(connection, *earliest);
    if (!totals) return fail(Error(std::string(kPrefix) + totals.error()));
    for (const auto& t : totals->rows) {
      records::QuoteHistoryRowIn total;
      total.item_id = "2";
      total.timestamp = epoch_seconds_to_quote_timestamp(t.epoch);
      total.price = t.value;
      rows.push_back(std::move(total));
    }
  }
  if (auto r = replace_total_rows(connection, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), rows, true);
      !r) {
    return fail(Error(std::string(kPrefix) + r.error()));
  }
  // Trades that no longer add up (a sell of more than the recovered buys before it hold).
  std::set<std::int64_t> items;
  {
    auto stmt = connection.prepare("SELECT DISTINCT item_id FROM tx WHERE type = 'sell' ORDER BY item_id");
    if (!stmt) return fail(with_prefix(kPrefix, stmt.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(with_prefix(kPrefix, row.error()));
      if (!*row) break;
      if (stmt->column_type(0) == ColumnType::kInteger) items.insert(stmt->column_int64(0));
    }
  }
  auto oversells = find_oversells(connection, items);
  if (!oversells) return fail(Error(std::string(kPrefix) + oversells.error()));
  for (const auto& [item, found] : *oversells) {
    if (found.empty()) continue;
    const auto& first = found.front();
    report.findings.push_back(
        fmt::format("the recovered trades of {} no longer add up: a sell of {:.10g} with only {:.10g} held",
                    item_name_for_report(connection, item), first.sold, first.held));
  }
  if (auto r = transaction->commit(); !r) return fail(with_prefix(kPrefix, r.error()));
  return {};
}

class PortfolioFileSchema final : public db::FileSchema {
 public:
  Result<Connection> open_and_prepare(const std::filesystem::path& path, db::BusyWait wait) const override {
    return open_and_init_db_at_path(path, wait);
  }
  Status seed(Connection& connection) const override { return ensure_seed_system_items(connection); }
  Status check_salvaged(Connection& connection) const override {
    if (auto r = ensure_supported_portfolio_schema(connection); !r) return r;
    return ensure_reserved_item_ids_free(connection);
  }
  std::span<const db::SalvageTable> salvage_tables() const override { return kSalvageTables; }
  std::span<const std::string_view> salvage_report_order() const override { return kSalvageReportOrder; }
  Status after_salvage(Connection& connection, db::SalvageReport& report) const override {
    return rebuild_salvaged_histories(connection, report);
  }
};

}  // namespace

const db::FileSchema& portfolio_file_schema() {
  static const PortfolioFileSchema schema;
  return schema;
}

Result<Connection> open_portfolio_db_at(const std::filesystem::path& path, const db::OpenOptions& options) {
  return db::open_with_recovery(path, portfolio_file_schema(), options);
}

Result<db::SalvageReport> recover_portfolio_db_via_internal_copy(const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination) {
  return db::salvage_copy(portfolio_file_schema(), source, destination);
}

Result<std::filesystem::path> repair_portfolio_to_new_file(const std::filesystem::path& path) {
  return db::repair_to_new_file(portfolio_file_schema(), path);
}

}  // namespace zentrova::portfolio
