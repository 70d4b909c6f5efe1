#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/schema_guard.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/sqlite3_process.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::exec;
using testing::file_exists;
using testing::file_bytes;
using testing::insert_item_row;
using testing::item_named;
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
      "items,quote_history,recurring_tx,server_config,tx");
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

// Seeding items already in place writes nothing, so it needs no write lock: with another program
// holding the file's lock, a write fails at its own step (and names it), not at the seeding.
TEST(OpenPortfolio, SeededSystemItemsNeedNoWriteLock) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  db::Connection other = raw(path);
  exec(other, "BEGIN IMMEDIATE");
  ASSERT_TRUE(c.set_busy_timeout(0));
  auto seeded = portfolio::ensure_seed_system_items(c);
  EXPECT_TRUE(seeded) << (seeded ? "" : seeded.error().text());

  // An unmarked system item still has to be marked, which waits for the lock.
  exec(other, "UPDATE items SET is_system = 0 WHERE id = 2");
  exec(other, "COMMIT");
  exec(other, "BEGIN IMMEDIATE");
  auto unmarked = portfolio::ensure_seed_system_items(c);
  ASSERT_FALSE(unmarked);
  EXPECT_NE(unmarked.error().text().find("locked"), std::string::npos) << unmarked.error().text();
  exec(other, "ROLLBACK");
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM items WHERE is_system = 1"), 2);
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

// The file's objects as the schema table lists them: "<type> <name>", in the order they were created.
std::string schema_objects(db::Connection& c) {
  return query_string(c,
                      "SELECT ifnull(group_concat(type || ' ' || name, ', '), '') FROM (SELECT type, name FROM "
                      "sqlite_schema ORDER BY rowid)");
}

constexpr const char* kPartSchema =
    "table items, table tx, index idx_tx_item_date, index idx_tx_item_type_date_id, table quote_history, "
    "index idx_quote_history_item_timestamp_id_desc, table recurring_tx, index idx_recurring_tx_item, "
    "index idx_recurring_tx_start_date, table server_config, index sqlite_autoindex_server_config_1";

// An earlier build stored per-item quote counts and triggers keeping them in every file it opened.
// Such a file opens read-only as it is (nothing there is read), and the next writable open drops them
// in one transaction, leaving its rows alone: the file then holds the schema a new file has, and
// another program's replace works on it again.
TEST(OpenPortfolio, RetiredQuoteCountsAreDroppedByTheNextWritableOpen) {
  TempDir dir;
  auto path = dir / "earlier.ztvdb";
  {
    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(schema_objects(c), kPartSchema);  // a new file
    insert_item_row(c, item_named("A").id("3"));
    exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 100, 1), (3, 200, 2)");
  }
  {
    db::Connection earlier = raw(path);
    for (const auto& object : portfolio::retired_objects()) exec(earlier, std::string(object.sql));
    exec(earlier, "INSERT INTO quote_counts (item_id, n) VALUES (3, 7)");
  }
  const std::string with_counts = kPartSchema + std::string(
                                                    ", trigger quote_counts_insert, trigger quote_counts_delete, "
                                                    "trigger quote_counts_update, trigger quote_counts_no_replace, "
                                                    "trigger quote_counts_no_id_clash, table quote_counts");
  {
    auto read_only = db::Connection::open(path, db::OpenMode::kReadOnly);
    ASSERT_TRUE(read_only);
    EXPECT_TRUE(portfolio::refuse_foreign_schema_objects(*read_only));
    EXPECT_TRUE(portfolio::refuse_foreign_table_definitions(*read_only));
    EXPECT_EQ(schema_objects(*read_only), with_counts);
  }
  EXPECT_FALSE(testing::run_sqlite3(path,
                                    "REPLACE INTO quote_history (row_id, item_id, timestamp, price) "
                                    "SELECT min(row_id), 3, 100, 5 FROM quote_history")
                   .ok);  // the earlier build's guard
  {
    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(schema_objects(c), kPartSchema);
    EXPECT_EQ(query_string(c, "SELECT group_concat(price, ',') FROM (SELECT price FROM quote_history ORDER BY row_id)"),
              "1.0,2.0");
  }
  const auto replaced = testing::run_sqlite3(
      path,
      "REPLACE INTO quote_history (row_id, item_id, timestamp, price) SELECT min(row_id), 3, 100, 5 FROM quote_history");
  ASSERT_TRUE(replaced.ran);
  EXPECT_TRUE(replaced.ok) << replaced.output;
  db::Connection again = testing::open_db(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(schema_objects(again), kPartSchema);
  EXPECT_EQ(query_string(again, "SELECT group_concat(price, ',') FROM (SELECT price FROM quote_history ORDER BY row_id)"),
            "5.0,2.0");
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
    EXPECT_EQ(opened.error().text(), c.error);
    EXPECT_EQ(file_bytes(path), before) << c.error;
    EXPECT_FALSE(file_exists(with_suffix(path, "-wal")));
    EXPECT_FALSE(file_exists(with_suffix(path, "-shm")));
  }
}

// Objects this program does not create would run a file's own statements inside ours (triggers, of
// any spelling of their kind in the schema table) or make every write costly (generated columns,
// indexes on expressions, defaults): such a file is refused, naming them, before anything is
// written, and left exactly as it was; an honest file opens in defensive mode.
TEST(OpenPortfolio, FilesWithObjectsThisProgramDidNotCreateAreRefusedUntouched) {
  // A schema row written by hand, as another program can: kind and name as given, SQL as given.
  auto planted = [](const char* type, const char* name, const char* table, const char* sql) {
    return fmt::format(
        "PRAGMA writable_schema=ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) "
        "VALUES ('{}', '{}', '{}', 0, '{}'); PRAGMA writable_schema=OFF",
        type, name, table, sql);
  };
  auto rewritten = [](const char* table, const char* from, const char* to) {
    return fmt::format(
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, '{}', '{}') WHERE name = '{}'; "
        "PRAGMA writable_schema=OFF",
        from, to, table);
  };
  std::string many;
  std::string many_named;
  for (int i = 0; i < 12; ++i) {
    many += fmt::format("CREATE TRIGGER t{:02d} AFTER DELETE ON items BEGIN SELECT 1; END;", i);
    if (i < 10) many_named += fmt::format("{}trigger \"t{:02d}\"", i ? ", " : "", i);
  }
  many_named += " and 2 more";
  struct Case {
    std::string sql;
    std::string named;
  };
  const Case cases[] = {
      {"CREATE TRIGGER wipe AFTER INSERT ON tx BEGIN DELETE FROM tx; END", "trigger \"wipe\""},
      {"CREATE TRIGGER spin BEFORE UPDATE ON items BEGIN "
       "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r); END",
       "trigger \"spin\""},
      {planted("TRIGGER", "t_wipe", "items", "CREATE TRIGGER t_wipe AFTER INSERT ON items BEGIN DELETE FROM tx; END"),
       "trigger \"t_wipe\""},
      {planted("Trigger", "t_spin", "server_config",
               "CREATE TRIGGER t_spin AFTER INSERT ON server_config BEGIN DELETE FROM items; END"),
       "trigger \"t_spin\""},
      {planted("trigger", "t_temp", "items", "CREATE TEMP TRIGGER t_temp AFTER INSERT ON items BEGIN DELETE FROM tx; END"),
       "trigger \"t_temp\""},
      // An earlier build's retired objects are accepted only with their own text.
      {"CREATE TRIGGER quote_counts_delete AFTER DELETE ON quote_history BEGIN DELETE FROM tx; END",
       "trigger \"quote_counts_delete\""},
      {"CREATE TABLE quote_counts (item_id INTEGER PRIMARY KEY, n INTEGER NOT NULL, pad TEXT)", "table \"quote_counts\""},
      {"CREATE VIEW peek AS SELECT * FROM items; CREATE TEMP TABLE t (x); CREATE VIEW a_view AS SELECT 1",
       "view \"a_view\", view \"peek\""},
      {planted("VIEW", "Quotes", "Quotes", "CREATE VIEW Quotes AS SELECT 1"), "view \"Quotes\""},
      {"CREATE TABLE extra (x); CREATE INDEX idx_extra ON items(symbol)", "index \"idx_extra\", table \"extra\""},
      {"DROP INDEX idx_tx_item_date; CREATE INDEX idx_tx_item_date ON tx(item_id, length(zeroblob(1000000)))",
       "index \"idx_tx_item_date\""},
      {"DROP INDEX idx_recurring_tx_item; CREATE INDEX idx_recurring_tx_item ON recurring_tx(item_id) WHERE item_id > 0",
       "index \"idx_recurring_tx_item\""},
      {"DROP INDEX idx_tx_item_date; CREATE UNIQUE INDEX idx_tx_item_date ON tx(item_id, date)",
       "index \"idx_tx_item_date\""},
      {"ALTER TABLE items ADD COLUMN big BLOB GENERATED ALWAYS AS (zeroblob(100000000)) VIRTUAL",
       "generated column \"items.big\""},
      {"ALTER TABLE tx ADD COLUMN pad TEXT", "column \"tx.pad\""},
      {rewritten("items", "note TEXT", "note TEXT DEFAULT (zeroblob(100000000))"), "default of column \"items.note\""},
      {rewritten("tx", "ON DELETE CASCADE", "ON DELETE SET DEFAULT"), "foreign key of table \"tx\""},
      {"DROP TABLE server_config; CREATE TABLE server_config (type TEXT PRIMARY KEY, data TEXT NOT NULL) WITHOUT ROWID",
       "table \"server_config\""},
      {many, many_named},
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
    EXPECT_EQ(opened.error().text(),
              "the portfolio file holds objects this program did not create (" + c.named + "); it was left as it was");
    EXPECT_EQ(file_bytes(path), before);
  }

  // A CHECK constraint is never evaluated.
  {
    TempDir dir;
    auto path = dir / "checked.ztvdb";
    ASSERT_TRUE(portfolio::open_portfolio_db_at(path));
    {
      db::Connection fixture = raw(path);
      exec(fixture, rewritten("tx", "recurring_id INTEGER", "recurring_id INTEGER CHECK (0)"));
    }
    auto opened = portfolio::open_portfolio_db_at(path);
    ASSERT_TRUE(opened) << opened.error().text();
    insert_item_row(*opened, item_named("A").id("3"));
    EXPECT_TRUE(opened->exec("INSERT INTO tx (item_id, type, date) VALUES (3, 'buy', 0)"));
  }

  TempDir dir;
  auto opened = portfolio::open_portfolio_db_at(dir / "honest.ztvdb");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(query_int(*opened, "PRAGMA trusted_schema"), 0);
  exec(*opened, "PRAGMA writable_schema=ON");
  EXPECT_FALSE(opened->exec("UPDATE sqlite_master SET sql = sql WHERE name = 'items'"));
}

// Columns of the right names but another shape make this program's own writes go wrong (a price of
// TEXT affinity hides every metric, a quote id without the key stays NULL, an item id without the key
// fails every save on its foreign keys): such a file is refused naming each difference, left as it
// was, and no empty log or index is left beside it. Another spelling of the same affinity passes.
TEST(OpenPortfolio, ColumnsOfAnotherShapeAreRefusedUntouched) {
  auto rewritten = [](const char* table, const char* from, const char* to) {
    return fmt::format(
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, '{}', '{}') WHERE name = '{}'; "
        "PRAGMA writable_schema=OFF",
        from, to, table);
  };
  struct Case {
    std::string sql;
    std::string named;  // empty: the file opens
  };
  const Case cases[] = {
      {rewritten("quote_history", "price REAL NOT NULL", "price TEXT NOT NULL"),
       "declared type of column \"quote_history.price\" (TEXT where this program declares REAL)"},
      {rewritten("quote_history", "row_id INTEGER PRIMARY KEY", "row_id INTEGER"),
       "primary key of table \"quote_history\" (none where this program declares row_id INTEGER PRIMARY KEY)"},
      {rewritten("items", "id INTEGER PRIMARY KEY", "id INTEGER"),
       "primary key of table \"items\" (none where this program declares id INTEGER PRIMARY KEY)"},
      {rewritten("items", "symbol TEXT NOT NULL", "symbol TEXT"), "NOT NULL of column \"items.symbol\" (missing)"},
      {rewritten("tx", "notes TEXT", "notes TEXT NOT NULL"),
       "NOT NULL of column \"tx.notes\" (not declared by this program)"},
      {rewritten("recurring_tx", "start_date TEXT NOT NULL", "start_date NOT NULL"),
       "declared type of column \"recurring_tx.start_date\" (no type where this program declares TEXT)"},
      {rewritten("tx", "date INTEGER NOT NULL", "date BIGINT NOT NULL") + ";" +
           rewritten("quote_history", "row_id INTEGER PRIMARY KEY", "row_id integer primary key") + ";" +
           rewritten("items", "color TEXT", "color VARCHAR(7)"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    auto path = dir / "shaped.ztvdb";
    ASSERT_TRUE(portfolio::open_portfolio_db_at(path));
    {
      db::Connection fixture = raw(path);
      exec(fixture, c.sql);
    }
    ASSERT_FALSE(file_exists(with_suffix(path, "-wal")));
    const std::string before = file_bytes(path);
    auto opened = portfolio::open_portfolio_db_at(path);
    if (c.named.empty()) {
      EXPECT_TRUE(opened) << opened.error().text();
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::kUnsupported);
    EXPECT_EQ(opened.error().text(),
              "the portfolio file holds objects this program did not create (" + c.named + "); it was left as it was");
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(file_exists(with_suffix(path, "-wal")));
    EXPECT_FALSE(file_exists(with_suffix(path, "-shm")));
  }
}

// A write-ahead log another user planted beside a portfolio (in a shared folder) would be read into
// it on the next opening: such a file is refused, naming the companion and its owner, and neither
// the portfolio nor its companions are touched. The same log owned by the user is applied.
TEST(OpenPortfolio, CompanionFilesOfAnotherUserAreRefusedUntouched) {
  constexpr uid_t kStranger = 54321;  // no account: the owner is named by number
  for (const char* planted : {"-wal", "-shm"}) {
    SCOPED_TRACE(planted);
    TempDir dir;
    auto path = dir / "shared.ztvdb";
    ASSERT_TRUE(portfolio::open_portfolio_db_at(path));
    // A log that adds an item, kept aside while its writer is open, the file itself without it.
    std::string wal;
    std::string shm;
    {
      db::Connection writer = raw(path);
      writer.set_checkpoint_on_close(false);
      exec(writer, "PRAGMA wal_autocheckpoint=0");
      insert_item_row(writer, item_named("Planted").id("7").symbol("PLNT"));
      wal = file_bytes(with_suffix(path, "-wal"));
      shm = file_bytes(with_suffix(path, "-shm"));
    }
    std::filesystem::remove(with_suffix(path, "-wal"));
    std::filesystem::remove(with_suffix(path, "-shm"));
    testing::write_text(with_suffix(path, "-wal"), wal);
    testing::write_text(with_suffix(path, "-shm"), shm);
    const auto stranger = with_suffix(path, planted);
    if (::chown(stranger.c_str(), kStranger, kStranger) != 0) {
      GTEST_SKIP() << "cannot give a file to another user here (" << std::strerror(errno)
                   << "): run as root to test the refusal of another user's companion files";
    }
    const std::string before = file_bytes(path);
    auto opened = portfolio::open_portfolio_db_at(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::kUnsupported);
    EXPECT_EQ(opened.error().text(), "the portfolio file was not opened: its companion file '" + stranger.string() +
                                         "' belongs to another user (uid 54321) and could change its data; the "
                                         "portfolio and its companion files were left as they were");
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(file_bytes(with_suffix(path, "-wal")), wal);
    EXPECT_EQ(file_bytes(with_suffix(path, "-shm")), shm);
    struct stat st {};
    ASSERT_EQ(::stat(stranger.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kStranger);

    ASSERT_EQ(::chown(stranger.c_str(), ::geteuid(), ::getegid()), 0);
    auto own = portfolio::open_portfolio_db_at(path);
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(query_string(*own, "SELECT name FROM items WHERE id = 7"), "Planted");
  }
}

// A hot rollback journal another user planted beside a portfolio would be played back into it on
// the next opening, writing that user's pages into the file: it is refused before SQLite sees it.
// The journal here is a real one, taken from a copy of the file that holds an item the portfolio
// does not, so playing it back (once the journal is the user's own) brings that item in.
TEST(OpenPortfolio, HotJournalOfAnotherUserIsRefusedBeforeItIsPlayedBack) {
  constexpr uid_t kStranger = 54321;
  TempDir dir;
  auto path = dir / "shared.ztvdb";
  ASSERT_TRUE(portfolio::open_portfolio_db_at(path));
  const auto planted_copy = dir / "their-copy.ztvdb";
  std::filesystem::copy_file(path, planted_copy);
  const auto journal = with_suffix(path, "-journal");
  {
    db::Connection theirs = raw(planted_copy);
    insert_item_row(theirs, item_named("PWNED by nobody").id("7").symbol("PWND"));
    // Without syncs the journal's page count is read from its size: every page it holds is played.
    exec(theirs, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; BEGIN; UPDATE items SET name = 'x'");
    testing::write_text(journal, file_bytes(with_suffix(planted_copy, "-journal")));
    exec(theirs, "ROLLBACK");
  }
  ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
  if (::chown(journal.c_str(), kStranger, kStranger) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here (" << std::strerror(errno)
                 << "): run as root to test the refusal of another user's journal";
  }
  const std::string before = file_bytes(path);
  const std::string planted = file_bytes(journal);
  auto opened = portfolio::open_portfolio_db_at(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::kUnsupported);
  EXPECT_EQ(opened.error().text(), "the portfolio file was not opened: its companion file '" + journal.string() +
                                       "' belongs to another user (uid 54321) and could change its data; the "
                                       "portfolio and its companion files were left as they were");
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(file_bytes(journal), planted);

  ASSERT_EQ(::chown(journal.c_str(), ::geteuid(), ::getegid()), 0);
  auto own = portfolio::open_portfolio_db_at(path);
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(query_string(*own, "SELECT name FROM items WHERE id = 7"), "PWNED by nobody");
}

// Runs `body` in a child process with a mount namespace of its own, after `mounts` (which answers
// false when a mount fails). Answers the child's exit status (0 when its expectations held), or
// nullopt when this machine cannot make such a namespace (it takes the superuser, or a user namespace,
// and mount rights).
template <class Mounts, class Body>
std::optional<int> in_own_mounts(Mounts mounts, Body body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mounts()) {
      ::_exit(77);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Mounts `path` (a folder or a file) over itself, read-only or writable.
bool bind_over(const std::filesystem::path& path, bool read_only) {
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // A bind inside a read-only mount starts read-only too: its flags are set by a remount.
  const unsigned long flags = MS_BIND | MS_REMOUNT | (read_only ? MS_RDONLY : 0UL);
  return ::mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A healthy file that cannot be written where it lies (on a read-only file system, a read-only file
// of an older layout, a current file in a folder where its log cannot be made) opens for reading: its
// rows read, as a current file's would, every write is refused with one text that names the file and
// why, the log says so once, and nothing is written or made beside it (no log, no recovery copy).
TEST(OpenPortfolio, FilesThatCannotBeWrittenOpenForReading) {
  struct Case {
    const char* name;
    bool older_layout;
    bool folder_read_only;  // else only the file
    bool file_writable;     // the file mounted writable inside the read-only folder
    const char* why;        // with the folder's path after "'" when it names the folder
  };
  const Case cases[] = {
      {"current file on a read-only file system", false, true, false, "it lies on a read-only file system"},
      {"read-only file of an older layout", true, false, false, "it lies on a read-only file system"},
      {"current file in a read-only folder", false, true, true, "its folder '{}' lies on a read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto folder = dir / "shared";
    std::filesystem::create_directories(folder);
    const auto path = folder / "kept.ztvdb";
    if (c.older_layout) {
      db::Connection fixture = raw(path);
      exec(fixture,
           "CREATE TABLE items (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, name TEXT NOT NULL, "
           "category TEXT NOT NULL, color TEXT, note TEXT, server_id TEXT, import_server_id TEXT, "
           "import_symbol TEXT, is_system INTEGER NOT NULL DEFAULT 0);"
           "INSERT INTO items (id, symbol, name, category, is_system) VALUES (1, 'CASH', 'Clearing Account', "
           "'currency', 1), (2, 'TOTAL', 'Total', 'portfolio', 1), (7, 'K', 'Kept', 'stock', 0)");
    } else {
      auto opened = portfolio::open_portfolio_db_at(path);
      ASSERT_TRUE(opened) << opened.error().text();
      ASSERT_TRUE(portfolio::ensure_seed_system_items(*opened));
      insert_item_row(*opened, item_named("Kept").id("7").symbol("K"));
    }
    ASSERT_FALSE(file_exists(with_suffix(path, "-wal")));
    const std::string before = file_bytes(path);
    const auto entries = folder_entries(folder);
    const std::string text = "the portfolio file '" + path.string() +
                             "' is read-only: " + fmt::format(fmt::runtime(c.why), folder.string()) +
                             "; it is open for reading, and no change can be saved to it";
    auto mounts = [&] {
      return bind_over(c.folder_read_only ? folder : path, true) && (!c.file_writable || bind_over(path, false));
    };
    auto status = in_own_mounts(mounts, [&] {
      LogCapture log;
      for (int attempt = 0; attempt < 2; ++attempt) {
        auto opened = portfolio::open_portfolio_db_at(path);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_TRUE(opened->read_only());
        EXPECT_EQ(query_string(*opened, "SELECT name FROM items WHERE id = 7"), "Kept");
        EXPECT_EQ(query_int(*opened, "SELECT currency_conversion_enabled FROM items WHERE id = 7"), 0);
        EXPECT_EQ(query_int(*opened, "SELECT count(*) FROM quote_history"), 0);
        EXPECT_TRUE(portfolio::ensure_seed_system_items(*opened));
        auto write = opened->exec("INSERT INTO items (id, symbol, name, category) VALUES (9, 'N', 'New', 'stock')");
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error().text(), text);
        EXPECT_NE(write.error().kind, ErrorKind::kCorrupt);
      }
      EXPECT_EQ(log.matching(text).size(), 1u);
      EXPECT_EQ(file_bytes(path), before);
      EXPECT_EQ(folder_entries(folder), entries);
    });
    if (!status) GTEST_SKIP() << "cannot mount a folder read-only in a namespace of this process's own here";
    EXPECT_EQ(*status, 0) << "the expectations above, checked in the child process, failed";
    EXPECT_EQ(folder_entries(folder), entries);
  }
}

// A healthy file in a folder with no free space left cannot take the log and index its opening makes:
// it opens for reading as a file that cannot be written, never as a damaged one.
TEST(OpenPortfolio, FileInAFullFolderOpensForReading) {
  TempDir dir;
  const auto folder = dir / "full";
  std::filesystem::create_directories(folder);
  const auto path = folder / "kept.ztvdb";
  auto small_disk = [&] { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k") == 0; };
  auto status = in_own_mounts(small_disk, [&] {
    {
      auto opened = portfolio::open_portfolio_db_at(path);
      ASSERT_TRUE(opened) << opened.error().text();
      ASSERT_TRUE(portfolio::ensure_seed_system_items(*opened));
      insert_item_row(*opened, item_named("Kept").id("7").symbol("K"));
    }
    {
      std::ofstream filler(folder / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
    }
    const std::string before = file_bytes(path);
    auto opened = portfolio::open_portfolio_db_at(path);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->read_only());
    EXPECT_EQ(query_string(*opened, "SELECT name FROM items WHERE id = 7"), "Kept");
    auto write = opened->exec("DELETE FROM items WHERE id = 7");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "the portfolio file '" + path.string() + "' is read-only: its folder '" +
                                        folder.string() +
                                        "' has no free space left; it is open for reading, and no change can be "
                                        "saved to it");
    EXPECT_EQ(file_bytes(path), before);
    opened->close();
    // No copy of the file was made, and the empty log and index the attempts to write made (the
    // full folder lets SQLite make them, not size the index, so its close cannot remove them) are gone.
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"filler", "kept.ztvdb"}));
  });
  if (!status) GTEST_SKIP() << "cannot mount a small file system in a namespace of this process's own here";
  EXPECT_EQ(*status, 0) << "the expectations above, checked in the child process, failed";
}

// A schema that cannot be completed leaves no partial additions behind.
TEST(OpenPortfolio, FailedSchemaCompletionAddsNothing) {
  TempDir dir;
  auto path = dir / "old.ztvdb";
  {
    db::Connection fixture = raw(path);
    exec(
        fixture,
        "CREATE TABLE quote_history (item_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, price REAL NOT NULL)");  // no row_id
  }
  auto opened = portfolio::open_portfolio_db_at(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text().rfind("failed to initialize portfolio DB schema: ", 0), 0u) << opened.error();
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
  EXPECT_EQ(opened.error().text(),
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
      {"(1, 'CASH', 'Cash', 'currency', 0)", nullptr},  // a system item not yet marked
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
      EXPECT_EQ(opened.error().text(), c.error);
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
  EXPECT_EQ(r.error().text(), "failed to initialize portfolio DB schema: file is not a database");
  EXPECT_EQ(r.error().kind, db::ErrorKind::kNotADatabase);
  EXPECT_EQ(file_bytes(garbage), std::string(8192, 'x'));
  EXPECT_TRUE(logs.with_prefix(spdlog::level::warn, "corruption_diag:").empty());

  zentrova::testing::write_text(dir / "blocker", "a file where a folder should be");
  auto no_dir = portfolio::open_portfolio_db_at(dir / "blocker/p.ztvdb");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text().rfind("failed to create db dir: ", 0), 0u) << no_dir.error();
}

TEST(Flush, CheckpointsSyncsAndLeavesSynchronousFull) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  for (int i = 0; i < 50; ++i) testing::insert_quote(c, 1, testing::epoch("2024-01-01T00:00:00Z"), i);
  ASSERT_GT(std::filesystem::file_size(with_suffix(path, "-wal")), 0u);
  LogCapture logs;
  ASSERT_TRUE(db::flush_database_file(c, path.string()));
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
  ASSERT_TRUE(db::flush_database_file(writer, path.string()));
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
  ASSERT_TRUE(db::flush_database_file(c, path.string()));
  auto before = std::filesystem::file_size(path);
  exec(c, "DELETE FROM quote_history");
  ASSERT_TRUE(db::compact_database_file(c));
  c.close();  // the last connection moves the rebuilt file out of the log
  EXPECT_LT(std::filesystem::file_size(path), before / 4);
}

}  // namespace
}  // namespace zentrova::db
