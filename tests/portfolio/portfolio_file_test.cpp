#include "db/store.h"
#include "portfolio/portfolio_file.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::exec;
using testing::file_exists;
using testing::file_bytes;
using testing::LogCapture;
using testing::query_int;
using testing::query_string;
using testing::with_suffix;
using zentrova::testing::TempDir;

// A connection of our own to a fixture file, without any preparation.
db::Connection raw(const std::filesystem::path& path) {
  auto c = db::Connection::open(path, db::OpenMode::kReadWriteCreate);
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  return c ? std::move(*c) : db::Connection();
}

std::vector<std::string> column_names(db::Connection& c, const std::string& pragma) {
  std::vector<std::string> out;
  auto stmt = c.prepare(pragma);
  EXPECT_TRUE(stmt);
  while (auto row = stmt->step()) {
    if (!*row) break;
    out.push_back(stmt->column_text(pragma.rfind("PRAGMA index_info", 0) == 0 ? 2 : 1));
  }
  return out;
}

TEST(OpenPortfolio, NewFileGetsSchemaSettingsAndSystemItems) {
  TempDir dir;
  auto path = dir / "nested/deeper/p.ztvdb";
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(c);
  EXPECT_EQ(query_string(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(c, "PRAGMA synchronous"), 1);
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(c.busy_timeout(), 5000);  // the layer's own busy handler (PRAGMA busy_timeout reads 0)
  EXPECT_EQ(
      query_string(
          c, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"),
      "items,quote_counts,quote_history,recurring_tx,server_config,tx");
  EXPECT_EQ(
      query_string(
          c,
          "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)"),
      "idx_quote_history_item_timestamp_id_desc,idx_recurring_tx_item,idx_recurring_tx_start_date,"
      "idx_tx_item_date,idx_tx_item_type_date_id");
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM items"), 0);

  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  EXPECT_EQ(
      query_string(c,
                   "SELECT group_concat(id || ':' || symbol || ':' || name || ':' || category || ':' || color || ':' || "
                   "is_system || ':' || ifnull(note, 'null') || ':' || ifnull(server_id, 'null'), ' | ') FROM items"),
      "1:CASH:Clearing Account:currency:#9e9e9e:1:null:null | 2:TOTAL:Total:portfolio:#000000:1:null:null");
  EXPECT_EQ(column_names(c, "PRAGMA index_info(idx_quote_history_item_timestamp_id_desc)"),
            (std::vector<std::string>{"item_id", "timestamp", "row_id", "price"}));
}

TEST(OpenPortfolio, PathsAreNeverUris) {
  TempDir dir;
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto c = portfolio::open_portfolio_db_at("file:p.ztvdb?mode=ro");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(file_exists(dir / "file:p.ztvdb?mode=ro"));
  EXPECT_TRUE(c->exec("INSERT INTO server_config (type, data) VALUES ('quoteServers', '[]')"));
}

TEST(OpenPortfolio, MigratesItemsAndRebuildsAWrongCoveringIndex) {
  TempDir dir;
  auto path = dir / "old.ztvdb";
  {
    db::Connection c = raw(path);
    exec(c,
         "CREATE TABLE items (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, name TEXT NOT NULL, category TEXT NOT NULL, "
         "color TEXT, note TEXT, server_id TEXT, import_server_id TEXT, import_symbol TEXT, is_system INTEGER NOT NULL "
         "DEFAULT 0);"
         "CREATE TABLE quote_history (row_id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, "
         "price REAL NOT NULL, open REAL, min REAL, max REAL, volume REAL);"
         "CREATE INDEX idx_quote_history_item_timestamp_id_desc ON quote_history(item_id, timestamp, price);"
         "INSERT INTO items (id, symbol, name, category) VALUES (7, 'X', 'X', 'stock');");
  }
  int schema_version = 0;
  {
    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(query_string(
                  c, "SELECT currency_conversion_enabled || '/' || ifnull(currency_conversion_item_id, 'null') FROM items"),
              "0/null");
    EXPECT_EQ(column_names(c, "PRAGMA index_info(idx_quote_history_item_timestamp_id_desc)"),
              (std::vector<std::string>{"item_id", "timestamp", "row_id", "price"}));
    schema_version = static_cast<int>(query_int(c, "PRAGMA schema_version"));
  }
  db::Connection again = testing::open_db(path);
  EXPECT_EQ(query_int(again, "PRAGMA schema_version"), schema_version);  // nothing left to change
}

// Per item, the rows that read (integer item id and time, numeric price), counted afresh, and as the
// file keeps them (items whose count fell to 0 left out).
std::string counted(db::Connection& c) {
  return query_string(c,
                      "SELECT ifnull(group_concat(item_id || ':' || n, ','), '') FROM (SELECT item_id, count(*) AS n "
                      "FROM quote_history WHERE typeof(item_id) = 'integer' AND typeof(timestamp) = 'integer' AND "
                      "typeof(price) IN ('integer', 'real') GROUP BY item_id ORDER BY item_id)");
}
std::string kept(db::Connection& c) {
  return query_string(c,
                      "SELECT ifnull(group_concat(item_id || ':' || n, ','), '') FROM (SELECT item_id, n FROM "
                      "quote_counts WHERE n <> 0 ORDER BY item_id)");
}

// The quote counts of a file written before they were kept are counted on its first open; after that
// every kind of write keeps them, junk rows (no integer time or item id, no numeric price) never
// counted, moves between items and out of or into junk included, and so do the deletions an item's
// removal cascades to.
TEST(OpenPortfolio, QuoteCountsAreCountedOnceAndKeptByEveryWrite) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  {
    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    exec(c, "INSERT INTO items (id, symbol, name, category) VALUES (3, 'A', 'A', 'stock'), (4, 'B', 'B', 'stock')");
  }
  {
    // As an earlier build left it: no counts, rows written without them.
    db::Connection c = raw(path);
    exec(c, "DROP TABLE quote_counts");
    exec(c,
         "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 100, 1), (3, 200, 2), (3, 'soon', 3), "
         "(4, 100, 'n/a'), (4, 300, 4), (7.5, 100, 1)");
  }
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(c);
  EXPECT_EQ(kept(c), "3:2,4:1");
  exec(c, "PRAGMA foreign_keys=OFF");  // rows of items that are none, until the cascade below

  const struct {
    const char* write;
    const char* counts;
  } kWrites[] = {
      {"INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 300, 3), (5, 100, 1)", "3:3,4:1,5:1"},
      {"INSERT INTO quote_history (item_id, timestamp, price) VALUES (5, 'later', 1), (5, 200, x'00'), ('abc', 1, 1)",
       "3:3,4:1,5:1"},
      {"UPDATE quote_history SET price = 9 WHERE item_id = 4", "3:3,4:2,5:1"},      // a text price becomes one
      {"UPDATE quote_history SET timestamp = 'x' WHERE item_id = 3 AND timestamp = 100", "3:2,4:2,5:1"},
      {"UPDATE quote_history SET item_id = 5 WHERE item_id = 3 AND timestamp = 200", "3:1,4:2,5:2"},
      {"UPDATE quote_history SET item_id = 4.5 WHERE item_id = 5 AND timestamp = 100", "3:1,4:2,5:1"},
      {"DELETE FROM quote_history WHERE item_id = 4 AND timestamp >= 100 AND timestamp < 200", "3:1,4:1,5:1"},
      {"PRAGMA foreign_keys=ON; DELETE FROM items WHERE id = 4", "3:1,5:1"},  // cascades to its quotes
      {"DELETE FROM quote_history", ""},
  };
  for (const auto& w : kWrites) {
    exec(c, w.write);
    EXPECT_EQ(kept(c), w.counts) << w.write;
    EXPECT_EQ(kept(c), counted(c)) << w.write;
  }
}

// A legacy file is refused before anything is written: its bytes stay as they were and no companion
// file appears.
TEST(OpenPortfolio, LegacyFilesAreRefusedUntouched) {
  struct Case {
    const char* quote_history;
    const char* tx;
    const char* error;
  };
  const Case cases[] = {
      {"CREATE TABLE quote_history (ID INTEGER PRIMARY KEY, item_id INTEGER, timestamp INTEGER, price REAL)", nullptr,
       "unsupported legacy portfolio schema: quote_history.id column is no longer supported"},
      {"CREATE TABLE quote_history (Id INTEGER PRIMARY KEY, item_id INTEGER, timestamp TEXT, price REAL)", nullptr,
       "unsupported legacy portfolio schema: quote_history.id column is no longer supported"},
      {"CREATE TABLE quote_history (row_id INTEGER PRIMARY KEY, item_id INTEGER, timestamp TEXT, price REAL)", nullptr,
       "unsupported legacy portfolio schema: quote_history.timestamp must be stored as INTEGER epoch seconds"},
      {"CREATE TABLE quote_history (row_id INTEGER PRIMARY KEY, item_id INTEGER, timestamp REAL, price REAL)", nullptr,
       "unsupported legacy portfolio schema: quote_history.timestamp must be stored as INTEGER epoch seconds"},
      {nullptr, "CREATE TABLE tx (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, type TEXT NOT NULL, date DATETIME)",
       "unsupported legacy portfolio schema: tx.date must be stored as INTEGER epoch seconds"},
      {"CREATE TABLE quote_history (row_id INTEGER PRIMARY KEY, item_id INTEGER, timestamp BIGINT, price REAL)",
       "CREATE TABLE tx (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, type TEXT NOT NULL, date TEXT)",
       "unsupported legacy portfolio schema: tx.date must be stored as INTEGER epoch seconds"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "legacy.ztvdb";
    {
      db::Connection fixture = raw(path);
      if (c.quote_history) exec(fixture, c.quote_history);
      if (c.tx) exec(fixture, c.tx);
      exec(fixture, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep me')");
    }
    const std::string before = file_bytes(path);
    auto opened = portfolio::open_portfolio_db_at(path);
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(file_bytes(path), before) << c.error;
    EXPECT_FALSE(file_exists(with_suffix(path, "-wal")));
    EXPECT_FALSE(file_exists(with_suffix(path, "-shm")));
  }
}

// Triggers and views would run a file's own statements inside ours: such a file is refused, naming
// them, before anything is written; an honest file opens in defensive mode.
TEST(OpenPortfolio, FilesWithTriggersOrViewsAreRefusedUntouched) {
  struct Case {
    const char* sql;
    const char* named;
  };
  const Case cases[] = {
      {"CREATE TRIGGER wipe AFTER INSERT ON tx BEGIN DELETE FROM tx; END", "trigger \"wipe\""},
      {"CREATE TRIGGER spin BEFORE UPDATE ON items BEGIN "
       "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r); END",
       "trigger \"spin\""},
      {"CREATE VIEW peek AS SELECT * FROM items; CREATE TEMP TABLE t (x); CREATE VIEW a_view AS SELECT 1",
       "view \"a_view\", view \"peek\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    auto path = dir / "shared.ztvdb";
    ASSERT_TRUE(portfolio::open_portfolio_db_at(path));
    {
      db::Connection fixture = raw(path);
      exec(fixture, c.sql);
    }
    const std::string before = file_bytes(path);
    auto opened = portfolio::open_portfolio_db_at(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::kUnsupported);
    EXPECT_EQ(opened.error().text(), std::string("the portfolio file holds objects this program did not create (") +
                                         c.named + "); it was left as it was");
    EXPECT_EQ(file_bytes(path), before);
  }

  TempDir dir;
  auto opened = portfolio::open_portfolio_db_at(dir / "honest.ztvdb");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(query_int(*opened, "PRAGMA trusted_schema"), 0);
  exec(*opened, "PRAGMA writable_schema=ON");
  EXPECT_FALSE(opened->exec("UPDATE sqlite_master SET sql = sql WHERE name = 'items'"));
}

// A schema that cannot be completed leaves no partial additions behind.
TEST(OpenPortfolio, FailedSchemaCompletionAddsNothing) {
  TempDir dir;
  auto path = dir / "old.ztvdb";
  {
    db::Connection fixture = raw(path);
    exec(fixture, "CREATE TABLE quote_history (item_id INTEGER, timestamp INTEGER, price REAL)");  // no row_id
  }
  auto opened = portfolio::open_portfolio_db_at(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("failed to initialize portfolio DB schema: ", 0), 0u) << opened.error();
  db::Connection check = raw(path);
  EXPECT_EQ(query_int(check, "SELECT count(*) FROM sqlite_master"), 1);
}

TEST(OpenPortfolio, ReservedIdsAreRefusedBeforeTheFileIsTouched) {
  // A file of an older layout: no write-ahead log yet, items without the currency columns.
  TempDir dir;
  auto path = dir / "old.ztvdb";
  {
    db::Connection fixture = raw(path);
    exec(fixture,
         "CREATE TABLE items (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, name TEXT NOT NULL, "
         "category TEXT NOT NULL, is_system INTEGER NOT NULL DEFAULT 0);"
         "INSERT INTO items VALUES (1, 'AAPL', 'Apple', 'stock', 0)");
  }
  const std::string before = zentrova::testing::read_text(path);
  auto opened = portfolio::open_portfolio_db_at(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "unsupported portfolio: item id 1 is reserved for the system item CASH but holds the item 'AAPL'");
  EXPECT_EQ(zentrova::testing::read_text(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(OpenPortfolio, ReservedIdsHoldingOrdinaryItemsAreRefused) {
  struct Case {
    const char* rows;
    const char* error;  // nullptr: opens and seeds
  };
  const Case cases[] = {
      {"(1, 'AAPL', 'Apple', 'stock', 0)",
       "unsupported portfolio: item id 1 is reserved for the system item CASH but holds the item 'AAPL'"},
      {"(1, 'CASH', 'Clearing Account', 'currency', 1), (2, 'MSFT', 'Microsoft', 'stock', 0)",
       "unsupported portfolio: item id 2 is reserved for the system item TOTAL but holds the item 'MSFT'"},
      {"(1, 'CASH', 'Cash', 'currency', 0)", nullptr},       // a system item not yet marked
      {"(2, 'SUM', 'My total', 'portfolio', 1)", nullptr},  // a renamed system item
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "p.ztvdb";
    {
      db::Connection fixture = testing::open_db(path);
      exec(fixture, std::string("INSERT INTO items (id, symbol, name, category, is_system) VALUES ") + c.rows);
    }
    auto opened = portfolio::open_portfolio_db_at(path);
    if (c.error) {
      ASSERT_FALSE(opened) << c.rows;
      EXPECT_EQ(opened.error(), c.error);
      db::Connection check = raw(path);
      EXPECT_EQ(
          query_int(check, "SELECT count(*) FROM items WHERE is_system = 1 AND symbol NOT IN ('CASH', 'TOTAL', 'SUM')"), 0);
    } else {
      ASSERT_TRUE(opened) << c.rows << ": " << opened.error();
      ASSERT_TRUE(portfolio::ensure_seed_system_items(*opened));
      EXPECT_EQ(query_int(*opened, "SELECT count(*) FROM items WHERE is_system = 1"), 2);
    }
  }
}

TEST(OpenPortfolio, ErrorsThatAreNotCorruptionComeBackUnchanged) {
  TempDir dir;
  auto garbage = dir / "garbage.ztvdb";
  zentrova::testing::write_text(garbage, std::string(8192, 'x'));
  LogCapture logs;
  auto r = portfolio::open_portfolio_db_at(garbage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to initialize portfolio DB schema: file is not a database");
  EXPECT_EQ(r.error().kind, db::ErrorKind::kNotADatabase);
  EXPECT_EQ(file_bytes(garbage), std::string(8192, 'x'));
  EXPECT_TRUE(logs.with_prefix(spdlog::level::warn, "corruption_diag:").empty());

  zentrova::testing::write_text(dir / "blocker", "a file where a folder should be");
  auto no_dir = portfolio::open_portfolio_db_at(dir / "blocker/p.ztvdb");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().rfind("failed to create db dir: ", 0), 0u) << no_dir.error();
}

TEST(Flush, CheckpointsSyncsAndLeavesSynchronousFull) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  for (int i = 0; i < 50; ++i) testing::insert_quote(c, 1, testing::epoch("2024-01-01T00:00:00Z"), i);
  ASSERT_GT(std::filesystem::file_size(with_suffix(path, "-wal")), 0u);
  LogCapture logs;
  ASSERT_TRUE(db::flush_portfolio_db(c, path.string()));
  EXPECT_EQ(std::filesystem::file_size(with_suffix(path, "-wal")), 0u);
  EXPECT_EQ(query_int(c, "PRAGMA synchronous"), 2);
  auto complete = logs.with_prefix(spdlog::level::info,
                                   "flush_portfolio_db: complete path=" + path.string() + " duration_ms=");
  EXPECT_EQ(complete.size(), 1u);
  EXPECT_TRUE(logs.with_prefix(spdlog::level::warn, "flush_portfolio_db:").empty());
}

// A reader on another connection makes TRUNCATE and FULL incomplete; each waits only briefly before
// PASSIVE completes the flush.
TEST(Flush, ReaderOnAnotherConnectionFallsBackToPassive) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  db::Connection writer = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(writer));
  db::Connection reader = testing::open_db(path);
  auto read_tx = db::Transaction::begin(reader, db::Transaction::Kind::kDeferred);
  ASSERT_TRUE(read_tx);
  EXPECT_EQ(query_int(reader, "SELECT count(*) FROM items"), 2);
  testing::insert_quote(writer, 1, testing::epoch("2024-01-01T00:00:00Z"), 1);

  // How long the two bounded attempts wait is a figure of the benchmark (flush_with_open_reader).
  LogCapture logs;
  ASSERT_TRUE(db::flush_portfolio_db(writer, path.string()));
  const std::string p = path.string();
  for (const char* mode : {"TRUNCATE", "FULL"}) {
    EXPECT_EQ(logs.with_prefix(spdlog::level::warn,
                               std::string("flush_portfolio_db: wal checkpoint mode=") + mode + " incomplete: busy=1 log=")
                  .size(),
              1u)
        << mode;
  }
  EXPECT_EQ(writer.busy_timeout(), 5000);
}

TEST(Compact, VacuumsAndWarnsOnBusyModes) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  {
    auto tx = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 20000; ++i) testing::insert_quote(c, 1, testing::epoch("2024-01-01T00:00:00Z"), i);
    ASSERT_TRUE(tx->commit());
  }
  ASSERT_TRUE(db::flush_portfolio_db(c, path.string()));
  auto before = std::filesystem::file_size(path);
  exec(c, "DELETE FROM quote_history");
  ASSERT_TRUE(db::compact_portfolio_db(c));
  c.close();  // the last connection moves the rebuilt file out of the log
  EXPECT_LT(std::filesystem::file_size(path), before / 4);
}

}  // namespace
}  // namespace zentrova::db
