#include "db/recovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::epoch;
using testing::exec;
using testing::file_bytes;
using testing::file_exists;
using testing::insert_item_row;
using testing::item_named;
using testing::LogCapture;
using testing::make_filled_portfolio;
using testing::query_int;
using testing::query_string;
using testing::with_suffix;
using testing::break_schema_entry;
using zentrova::testing::TempDir;
using spdlog::level::info;
using spdlog::level::warn;

TEST(Corruption, SidecarCleanupAndDiagnostics) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  zentrova::testing::write_text(path, "SQLite");  // shorter than a header
  zentrova::testing::write_text(with_suffix(path, "-wal"), "");
  // An index of one page: an opening's own cleanup keeps it (it removes only a pageless index beside an
  // empty log), so what removes it below is the stale-companion recovery.
  zentrova::testing::write_text(with_suffix(path, "-shm"), std::string(32768, 's'));
  {
    LogCapture logs;
    db::log_corruption_diagnostics(path);
    auto lines = logs.with_prefix(warn, "corruption_diag: ");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("corruption_diag: main file size=6 bytes, last_modified=unix=", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "corruption_diag: sidecar '-wal' exists, size=0 bytes");
    EXPECT_EQ(lines[2], "corruption_diag: sidecar '-shm' exists, size=32768 bytes");
    EXPECT_EQ(lines[3].rfind("corruption_diag: could not read file header: ", 0), 0u) << lines[3];
  }
  {
    LogCapture logs;
    db::try_delete_stale_sidecars(path);
    EXPECT_TRUE(logs.has(info, "stale_shm_recovery: removed '-wal' sidecar"));
    EXPECT_TRUE(logs.has(info, "stale_shm_recovery: removed '-shm' sidecar"));
  }
  zentrova::testing::write_text(path, std::string(32, 'x'));
  {
    LogCapture logs;
    db::log_corruption_diagnostics(path);
    EXPECT_TRUE(logs.has(warn, "corruption_diag: sidecar '-wal' not present"));
    EXPECT_TRUE(logs.has(warn,
                         "corruption_diag: file header magic INVALID: [120, 120, 120, 120, 120, 120, 120, 120, "
                         "120, 120, 120, 120, 120, 120, 120, 120]"));
    EXPECT_EQ(logs.with_prefix(warn, "corruption_diag: quick_check").size(), 1u);
  }
  {
    LogCapture logs;
    db::log_corruption_diagnostics(dir / "missing.ztvdb");
    EXPECT_EQ(logs.with_prefix(warn, "corruption_diag: could not stat main file: ").size(), 1u);
    EXPECT_FALSE(file_exists(dir / "missing.ztvdb"));  // the diagnosis only reads
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) zentrova::testing::write_text(with_suffix(path, suffix), "x");
  db::cleanup_database_sidecars(path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(file_exists(with_suffix(path, suffix))) << suffix;
}

// Unreadable rows are skipped and reported; rows of items that were not copied are left behind,
// except those of the system items.
TEST(Salvage, SkipsUnreadableRowsAndLogsTheFirstThree) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 2, 3);  // items 3, 4; 6 quotes; tx of 3, 4 and of the cash item
  {
    db::Connection c = testing::open_db(path);
    exec(c, "PRAGMA foreign_keys=OFF");
    exec(c, "UPDATE items SET name = X'2A' WHERE id IN (1, 4)");  // a blob, not text: unreadable rows
    for (int i = 0; i < 5; ++i) exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 1, 'abc')");
    exec(c, "INSERT INTO tx (item_id, type, date) VALUES (3, 'buy', 'x'), (3, 'buy', 'y'), (3, 'buy', 'z')");
    testing::settle_and_close(c);
  }
  LogCapture logs;
  auto report = portfolio::recover_portfolio_db_via_internal_copy(path, dir / "new.ztvdb");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->copied("items"), 2u);          // items 2 and 3; item 1 keeps its seeded row
  EXPECT_EQ(report->copied("quotes"), 3u);         // item 3's; item 4's are left behind
  EXPECT_EQ(report->copied("tx"), 2u);             // item 3's and the cash item's
  EXPECT_EQ(report->copied("recurring"), 1u);
  EXPECT_EQ(report->copied("server_config"), 2u);
  EXPECT_TRUE(report->exact);
  EXPECT_EQ(report->left_behind("items"), 2u);
  EXPECT_EQ(report->left_behind("quotes"), 8u);  // 5 unreadable + 3 of item 4
  EXPECT_EQ(report->left_behind("tx"), 4u);      // 3 unreadable + 1 of item 4

  EXPECT_EQ(logs.with_prefix(warn, "internal_recovery:quote_history: failed to read row: ").size(), 3u);
  EXPECT_TRUE(logs.has(warn, "internal_recovery:quote_history: 2 additional row read errors suppressed"));
  EXPECT_EQ(logs.with_prefix(warn, "internal_recovery:tx: failed to read row: ").size(), 3u);
  EXPECT_TRUE(logs.with_prefix(warn, "internal_recovery:tx: ").size() == 3u);  // exactly three: no summary
  EXPECT_TRUE(logs.has(info, "internal_recovery: attempting salvage copy from '" + path.string() + "' into '" +
                                 (dir / "new.ztvdb").string() + "'"));
  EXPECT_TRUE(logs.has(info, "internal_recovery: recovered '" + path.string() + "' into '" + (dir / "new.ztvdb").string() +
                                 "' (items=2, tx=2, quotes=3, recurring=1, server_config=2)"));
  EXPECT_TRUE(logs.has(warn, "internal_recovery: left behind 14 rows of '" + path.string() +
                                 "' (items=2, tx=4, quotes=8, recurring=0, server_config=0)"));

  db::Connection copy = testing::open_db(dir / "new.ztvdb");
  EXPECT_EQ(query_string(copy, "SELECT group_concat(id || ':' || name) FROM items ORDER BY id"),
            "1:Clearing Account,2:Total,3:Item");
  EXPECT_FALSE(file_exists(dir / "new.ztvdb-wal") && std::filesystem::file_size(dir / "new.ztvdb-wal") > 0);
}

// A salvage copy's cash and total histories are made again from the rows it holds, not kept as the
// damaged file left them; trades that no longer add up are named. Apple's first buy (10 @ 20 on the
// 2nd) is unreadable and left behind; its cash debit survives. Cash: 1,000, 800 (2nd), 700 (3rd,
// buy 5 @ 20), 900 (4th, sell 8 @ 25). Totals: 1,000; 800; 700 + 5 x 20 (the buy's price, no quote
// yet) = 800; 900 + 0 units = 900.
TEST(Salvage, RebuildsTheDerivedHistoriesFromTheRecoveredRows) {
  zentrova::testing::ScopedTz tz("UTC");
  TempDir dir;
  auto path = dir / "p.ztvdb";
  {
    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    const auto at = [](int day) { return std::to_string(epoch("2024-01-0" + std::to_string(day) + "T10:00:00Z")); };
    insert_item_row(c, item_named("Apple").id("3").symbol("APL"));
    exec(c,
         "INSERT INTO tx (item_id, type, date, quantity, price, amount) VALUES "
         "(1, 'credit', " +
             at(1) + ", NULL, NULL, 1000), (1, 'debit', " + at(2) +
             ", NULL, NULL, 200), "
             "(1, 'debit', " +
             at(3) + ", NULL, NULL, 100), (1, 'credit', " + at(4) +
             ", NULL, NULL, 200), "
             "(3, 'buy', 'not a date', 10, 20, NULL), (3, 'buy', " +
             at(3) +
             ", 5, 20, NULL), "
             "(3, 'sell', " +
             at(4) + ", 8, 25, NULL)");
    exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (1, " + at(1) + ", 24500), (2, " + at(5) +
                ", 5000), (3, " + at(4) + ", 30)");
    testing::settle_and_close(c);
  }
  LogCapture logs;
  auto report = portfolio::recover_portfolio_db_via_internal_copy(path, dir / "new.ztvdb");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->left_behind("tx"), 1u);
  EXPECT_EQ(report->findings,
            (std::vector<std::string>{"the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held"}));
  EXPECT_TRUE(
      logs.has(warn, "internal_recovery: the recovered trades of 'Apple' no longer add up: a sell of 8 with only 5 held"));

  db::Connection copy = testing::open_db(dir / "new.ztvdb");
  EXPECT_EQ(query_string(copy,
                         "SELECT group_concat(price, ' ') FROM (SELECT price FROM quote_history WHERE item_id = 1 "
                         "ORDER BY timestamp)"),
            "1000.0 800.0 700.0 900.0");
  EXPECT_EQ(query_string(copy,
                         "SELECT group_concat(price, ' ') FROM (SELECT price FROM quote_history WHERE item_id = 2 "
                         "ORDER BY timestamp)"),
            "1000.0 800.0 800.0 900.0");
}

// A ledger whose figures are known by hand (St John's, every row at 10:00Z = 06:30 local of its
// day, 2024-03-0N): cash credit 1,000 (day 1); Apple buy 10 @ 20 (day 2) with its cash debit 200;
// Bond buy 5 @ 100 (day 3); Apple sell 4 @ 25 (day 4) with its cash credit 100. Quotes: Apple 20,
// 22, 25 (days 2-4), Bond 100, 102 (days 3-4), Gold (held by nobody) 600 quotes written last, so
// that they fill the file's last pages. Apple shares an items page with the system rows; Bond and
// Gold, with long notes, fill the next one. The histories hold rows that no recovered row gives:
// cash 5,555 (day 6), total 9,999 (days 5 and 6).
void make_ledger(const std::filesystem::path& path) {
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  const auto at = [](int day) { return std::to_string(epoch("2024-03-0" + std::to_string(day) + "T10:00:00Z")); };
  insert_item_row(c, item_named("Apple").id("3").symbol("APL").note(std::string(2500, 'a')));
  insert_item_row(c, item_named("Bond").id("4").symbol("BND").note(std::string(1700, 'b')));
  insert_item_row(c, item_named("Gold").id("5").symbol("GLD").note(std::string(1700, 'g')));
  exec(c,
       "INSERT INTO tx (id, item_id, type, date, quantity, price, amount, mirror_tx_id) VALUES "
       "(1, 1, 'credit', " +
           at(1) + ", NULL, NULL, 1000, NULL), (2, 3, 'buy', " + at(2) +
           ", 10, 20, NULL, NULL), "
           "(3, 1, 'debit', " +
           at(2) + ", NULL, NULL, 200, 2), (4, 3, 'sell', " + at(4) +
           ", 4, 25, NULL, NULL), "
           "(5, 1, 'credit', " +
           at(4) + ", NULL, NULL, 100, 4), (6, 4, 'buy', " + at(3) + ", 5, 100, NULL, NULL)");
  exec(c, "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, " + at(2) + ", 20), (3, " + at(3) +
              ", 22), (3, " + at(4) + ", 25), (4, " + at(3) + ", 100), (4, " + at(4) + ", 102), (1, " + at(6) +
              ", 5555), (2, " + at(5) + ", 9999), (2, " + at(6) + ", 9999)");
  for (int q = 0; q < 600; ++q) testing::insert_quote(c, 5, epoch("2024-01-01T00:00:00Z") + q * 86400, 50 + q);
  testing::settle_and_close(c);
}

// Every way a damaged file is recovered (in place when it is opened, or by a repair into a new
// file) ends alike: the cash and total histories are made of the rows that were kept alone, and the
// report counts what each table kept and left behind, lost items included.
TEST(Salvage, EveryRecoveryRebuildsTheHistoriesAndCountsWhatWasLost) {
  zentrova::testing::ScopedTz tz("America/St_Johns");
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    const char* cash;   // cash history, oldest first ("0" alone: one row of 0, dated now)
    const char* total;  // total history, oldest first
    std::uint64_t items, left_items, tx, left_tx;
    bool exact;
  };
  // Totals by hand: day 1 cash 1,000; day 2 800 + 10 x 20 = 1,000; day 3 800 + 10 x 22 + 5 x 100 =
  // 1,520; day 4 900 + 6 x 25 + 5 x 102 = 1,560. Without Bond: day 3 800 + 220 = 1,020, day 4
  // 900 + 150 = 1,050. Items count CASH and TOTAL.
  const auto page_of = [](const char* sql) {
    return [sql](const std::filesystem::path& path) {
      std::int64_t page = 0;
      {
        db::Connection c = testing::open_db(path);
        page = query_int(c, sql);
        testing::settle_and_close(c);
      }
      testing::damage_page(path, page);
    };
  };
  const std::vector<Case> cases = {
      {"every transaction lost (the tx table's page)", page_of("SELECT rootpage FROM sqlite_master WHERE name = 'tx'"),
       "0.0", "", 5, 0, 0, 6, true},
      {"the items page of Bond and Gold lost",
       page_of("SELECT max(pageno) FROM dbstat WHERE name = 'items' AND pagetype = 'leaf'"), "1000.0 800.0 900.0",
       "1000.0 1000.0 1020.0 1050.0", 3, 2, 5, 1, false},
      {"the file cut short by its last page",
       [](const std::filesystem::path& path) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
       },
       "1000.0 800.0 900.0", "1000.0 1000.0 1520.0 1560.0", 5, 0, 6, 0, true},
      {"a schema entry overwritten", [](const std::filesystem::path& path) { break_schema_entry(path); },
       "1000.0 800.0 900.0", "1000.0 1000.0 1520.0 1560.0", 5, 0, 6, 0, true},
  };
  int recovered_in_place = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "Ledger.ztvdb";
    make_ledger(path);
    c.damage(path);
    const std::string damaged = file_bytes(path);

    auto check = [&](const std::filesystem::path& file, const db::SalvageReport& report) {
      EXPECT_EQ(report.copied("items"), c.items);
      EXPECT_EQ(report.left_behind("items"), c.left_items);
      EXPECT_EQ(report.copied("tx"), c.tx);
      EXPECT_EQ(report.left_behind("tx"), c.left_tx);
      EXPECT_EQ(report.exact, c.exact);
      EXPECT_EQ(report.findings, std::vector<std::string>{});
      db::Connection copy = testing::open_db(file);
      EXPECT_EQ(query_string(copy,
                             "SELECT coalesce(group_concat(price, ' '), '') FROM (SELECT price FROM "
                             "quote_history WHERE item_id = 1 ORDER BY timestamp)"),
                c.cash);
      EXPECT_EQ(query_string(copy,
                             "SELECT coalesce(group_concat(price, ' '), '') FROM (SELECT price FROM "
                             "quote_history WHERE item_id = 2 ORDER BY timestamp)"),
                c.total);
      if (std::string_view(c.total).empty()) return;
      // Every total row is dated by its day's newest quote: 10:00Z of days 1 to 4.
      EXPECT_EQ(query_int(copy,
                          "SELECT count(*) FROM quote_history WHERE item_id = 2 AND timestamp % 86400 = 36000 "
                          "AND timestamp BETWEEN " +
                              std::to_string(epoch("2024-03-01T10:00:00Z")) + " AND " +
                              std::to_string(epoch("2024-03-04T10:00:00Z"))),
                4);
    };

    // The repair: a new file beside the damaged one, which stays as it was.
    auto repaired = portfolio::repair_portfolio_to_new_file(path);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(file_bytes(path), damaged);
    auto told = db::take_automatic_recovery_report(*repaired);
    ASSERT_TRUE(told.has_value());
    EXPECT_FALSE(told->replaced);
    EXPECT_EQ(told->path, *repaired);
    EXPECT_EQ(told->damaged_copy, path);
    check(*repaired, told->salvage);

    // In place, where opening the file finds it damaged.
    std::optional<db::AutomaticRecoveryReport> report;
    db::OpenOptions options;
    options.recovery_report = &report;
    auto opened = portfolio::open_portfolio_db_at(path, options);
    if (!report) continue;
    ++recovered_in_place;
    ASSERT_TRUE(opened) << opened.error();
    opened->close();
    EXPECT_TRUE(report->replaced);
    check(path, report->salvage);
  }
  EXPECT_GE(recovered_in_place, 1);
}

// One damaged table page and one damaged index page cost only the rows on them.
TEST(Salvage, ResumesPastDamagedPages) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 1, 30000);
  std::vector<std::int64_t> table_leaves, index_leaves;
  {
    db::Connection c = testing::open_db(path);
    table_leaves = testing::leaf_pages(c, "quote_history");
    index_leaves = testing::leaf_pages(c, "idx_quote_history_item_timestamp_id_desc");
    testing::settle_and_close(c);
  }
  ASSERT_GT(table_leaves.size(), 50u);
  testing::damage_page(path, table_leaves[table_leaves.size() / 2]);
  testing::damage_page(path, index_leaves[index_leaves.size() / 3]);
  {
    db::Connection c = testing::open_db(path);
    EXPECT_FALSE(db::query_text(c, "SELECT count(*) FROM quote_history NOT INDEXED"));  // the fixture is damaged
  }
  LogCapture logs;
  auto repaired = portfolio::repair_portfolio_to_new_file(path);
  ASSERT_TRUE(repaired) << repaired.error();
  db::Connection copy = testing::open_db(*repaired);
  std::int64_t kept = query_int(copy, "SELECT count(*) FROM quote_history WHERE item_id > 2");
  EXPECT_GE(kept, 28500) << "of 30000";
  EXPECT_LT(kept, 30000);
  EXPECT_EQ(query_string(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_int(copy, "SELECT count(*) FROM quote_history WHERE price = 29999"), 1);  // rows after the damage
  EXPECT_EQ(logs.with_prefix(warn, "internal_recovery: left behind at least ").size(), 1u);
}

// A lost table page is counted through the table's indexes, which live on pages of their own: the
// report gives the exact number left behind, not a lower bound. (With the index page lost as well,
// as above, it stays a lower bound.)
TEST(Salvage, IndexesCountTheRowsOfALostTablePageExactly) {
  struct Case {
    const char* what;
    const char* table;   // the table whose page is lost
    const char* report;  // its report name
    int items, quotes_per_item;
    bool whole_table;  // its root page (all of it) or one leaf page in the middle
  };
  for (const Case& c : {Case{"every transaction", "tx", "tx", 2, 3, true},
                        Case{"one page of quotes", "quote_history", "quotes", 1, 30000, false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "p.ztvdb";
    make_filled_portfolio(path, c.items, c.quotes_per_item);
    std::int64_t rows = 0, page = 0;
    {
      db::Connection db = testing::open_db(path);
      // Six transactions in all: a buy of each item and the credit, and three more.
      exec(db,
           "INSERT INTO tx (item_id, type, date, quantity, price) VALUES (3, 'buy', 1700000100, 1, 2), "
           "(3, 'buy', 1700000200, 1, 2), (3, 'sell', 1700000300, 1, 3)");
      rows = query_int(db, std::string("SELECT count(*) FROM ") + c.table);
      if (c.whole_table) {
        page = query_int(db, std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + c.table + "'");
        ASSERT_EQ(testing::leaf_pages(db, c.table), std::vector<std::int64_t>{page}) << "one page holds the table";
      } else {
        auto leaves = testing::leaf_pages(db, c.table);
        ASSERT_GT(leaves.size(), 50u);
        page = leaves[leaves.size() / 2];
      }
      testing::settle_and_close(db);
    }
    testing::damage_page(path, page);
    LogCapture logs;
    auto report = portfolio::recover_portfolio_db_via_internal_copy(path, dir / "new.ztvdb");
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->exact);
    EXPECT_GT(report->left_behind(c.report), 0u);
    EXPECT_EQ(report->copied(c.report) + report->left_behind(c.report), static_cast<std::uint64_t>(rows));
    if (c.whole_table) {
      EXPECT_EQ(report->left_behind(c.report), 6u);
    }
    EXPECT_EQ(logs.with_prefix(warn, "internal_recovery: left behind at least ").size(), 0u);
    EXPECT_EQ(
        logs.with_prefix(warn, "internal_recovery: left behind " + std::to_string(report->left_behind_total()) + " rows of ")
            .size(),
        1u);
  }
}

TEST(Salvage, TruncatedFileKeepsWhatRemains) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 3, 2000);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
  auto repaired = portfolio::repair_portfolio_to_new_file(path);
  ASSERT_TRUE(repaired) << repaired.error();
  db::Connection copy = testing::open_db(*repaired);
  EXPECT_EQ(query_string(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_GT(query_int(copy, "SELECT count(*) FROM quote_history"), 0);
  EXPECT_LT(query_int(copy, "SELECT count(*) FROM quote_history"), 6000);
}

// Opening a damaged file salvages it in place, keeps the damaged original beside it and reports what
// happened.
TEST(AutomaticRecovery, ReplacesTheFileAndKeepsTheDamagedOriginal) {
  TempDir dir;
  auto path = dir / "Savings.ztvdb";
  make_filled_portfolio(path, 3, 10);
  break_schema_entry(path);
  const std::string damaged = file_bytes(path);
  // Companions an earlier run left: an empty log and its index. They move with the damaged file
  // and then go, as they hold nothing of it.
  std::ofstream(with_suffix(path, "-wal")).close();
  std::ofstream(with_suffix(path, "-shm")).close();

  LogCapture logs;
  bool gave_up = false;
  std::optional<db::AutomaticRecoveryReport> report;
  db::OpenOptions options;
  options.on_unrecoverable = [&] { gave_up = true; };
  options.recovery_report = &report;
  auto c = portfolio::open_portfolio_db_at(path, options);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(query_int(*c, "SELECT count(*) FROM quote_history WHERE item_id > 2"), 30);  // the items' own
  EXPECT_EQ(query_int(*c, "SELECT count(*) FROM items"), 5);
  EXPECT_EQ(query_string(*c, "PRAGMA integrity_check"), "ok");

  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->salvage.copied("quotes"), 30u);
  EXPECT_EQ(report->salvage.left_behind_total(), 0u);
  EXPECT_EQ(report->damaged_copy.parent_path(), dir.path());
  EXPECT_EQ(report->damaged_copy.filename().string().rfind("Savings-corrupt-", 0), 0u);
  EXPECT_EQ(report->damaged_copy.extension(), ".ztvdb");
  EXPECT_EQ(file_bytes(report->damaged_copy), damaged);
  EXPECT_FALSE(file_exists(with_suffix(report->damaged_copy, "-wal")));
  EXPECT_FALSE(file_exists(with_suffix(report->damaged_copy, "-shm")));
  auto taken = db::take_automatic_recovery_report(path);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->damaged_copy, report->damaged_copy);
  EXPECT_FALSE(db::take_automatic_recovery_report(path).has_value());

  const std::string p = path.string();
  EXPECT_EQ(logs.with_prefix(warn, "open_portfolio_db: corruption on first open at '" + p + "': ").size(), 1u);
  EXPECT_EQ(logs.with_prefix(warn, "open_portfolio_db: recovery retry failed at '" + p + "': ").size(), 1u);
  EXPECT_TRUE(logs.has(info, "open_portfolio_db: internal recovery succeeded for '" + p + "'"));
  EXPECT_TRUE(logs.has(
      warn, "internal_recovery: kept the damaged original of '" + p + "' as '" + report->damaged_copy.string() + "'"));
  EXPECT_FALSE(file_exists(with_suffix(path, ".recovered.tmp")));
  c->close();
  db::Connection again = testing::open_db(path);  // healthy now
  EXPECT_EQ(query_int(again, "SELECT count(*) FROM tx"), 4);
}

// A file this program refuses is never taken for a damaged one, whatever its refusal quotes from it:
// the error comes back as it is, and nothing is written, salvaged or kept aside.
TEST(AutomaticRecovery, RefusedFilesAreNeverRecoveredWhateverTheirItemsAreCalled) {
  struct Case {
    const char* schema;
    const char* error;
  };
  // Items of an older layout: no system mark, no currency columns.
  const std::string items =
      "CREATE TABLE items (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, name TEXT NOT NULL, category TEXT NOT NULL);";
  const Case cases[] = {
      {"INSERT INTO items VALUES (1, 'MALFORMED-X', 'Malformed Inc', 'stock')",
       "unsupported portfolio: item id 1 is reserved for the system item CASH but holds the item 'MALFORMED-X'"},
      {"INSERT INTO items VALUES (1, 'CASH', 'Cash', 'currency'), (2, 'Database Disk Image', 'Disk', 'stock')",
       "unsupported portfolio: item id 2 is reserved for the system item TOTAL but holds the item 'Database Disk "
       "Image'"},
      {"INSERT INTO items VALUES (1, 'malformed', 'Malformed', 'stock');"
       "CREATE TABLE quote_history (id INTEGER PRIMARY KEY, item_id INTEGER, timestamp INTEGER, price REAL)",
       "unsupported legacy portfolio schema: quote_history.id column is no longer supported"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "Old.ztvdb";
    {
      auto fixture = db::Connection::open(path, db::OpenMode::kReadWriteCreate);
      ASSERT_TRUE(fixture);
      exec(*fixture, items + c.schema);
    }
    const std::string before = file_bytes(path);

    LogCapture logs;
    bool gave_up = false;
    std::optional<db::AutomaticRecoveryReport> report;
    db::OpenOptions options;
    options.on_unrecoverable = [&] { gave_up = true; };
    options.recovery_report = &report;
    auto opened = portfolio::open_portfolio_db_at(path, options);
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error().text(), c.error);
    EXPECT_EQ(opened.error().kind, db::ErrorKind::kUnsupported);
    EXPECT_FALSE(gave_up);
    EXPECT_FALSE(report.has_value());
    EXPECT_FALSE(db::take_automatic_recovery_report(path).has_value());
    EXPECT_EQ(file_bytes(path), before) << c.error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<std::filesystem::path>{path}) << c.error;  // no companion, salvage or kept copy
    EXPECT_TRUE(logs.with_prefix(warn, "open_portfolio_db: corruption on first open").empty()) << c.error;
  }
}

// A write-ahead log with data: nothing on disk is touched and the file is given up at once.
TEST(AutomaticRecovery, WalWithFramesIsNeverTouched) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 2, 10);
  {
    db::Connection c = testing::open_db(path);
    exec(c, "PRAGMA wal_autocheckpoint=0");
    exec(c, "UPDATE quote_history SET price = price + 1 WHERE row_id = 3");
    c.set_checkpoint_on_close(false);
  }
  const auto wal = with_suffix(path, "-wal");
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  break_schema_entry(path);
  const std::string main_before = file_bytes(path);
  const std::string wal_before = file_bytes(wal);

  LogCapture logs;
  bool gave_up = false;
  db::OpenOptions options;
  options.on_unrecoverable = [&] { gave_up = true; };
  auto c = portfolio::open_portfolio_db_at(path, options);
  ASSERT_FALSE(c);
  EXPECT_TRUE(gave_up);
  const std::string p = path.string();
  EXPECT_EQ(c.error().text().rfind(
                "portfolio database is corrupted at '" + p + "': failed to initialize portfolio DB schema: malformed", 0),
            0u)
      << c.error();
  EXPECT_TRUE(c.error().text().ends_with(
      "\n\nThe portfolio file contains uncommitted data that cannot be safely recovered. Please restore from a backup "
      "if available."));
  EXPECT_TRUE(logs.has(warn, "open_portfolio_db: WAL contains " + std::to_string(wal_before.size()) +
                                 " bytes of uncommitted data at '" + p + "', skipping automatic recovery"));
  EXPECT_TRUE(logs.has(warn, "open_portfolio_db: unrecoverable corruption at '" + p + "', cleared from settings"));
  EXPECT_TRUE(logs.has(warn, "corruption_diag: file header magic is valid SQLite"));
  EXPECT_EQ(file_bytes(path), main_before);
  EXPECT_EQ(file_bytes(wal), wal_before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
  }
}

// Two commands opening the same damaged file at once: one salvage, both get a working connection.
TEST(AutomaticRecovery, ConcurrentOpensRecoverOnce) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 2, 200);
  break_schema_entry(path);
  LogCapture logs;
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto c = portfolio::open_portfolio_db_at(path);
      if (!c) errors[i] = c.error().text();
      else if (auto n = db::query_text(*c, "SELECT count(*) FROM quote_history WHERE item_id > 2"); !n || *n != "400")
        errors[i] = "bad count";
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(logs.with_prefix(info, "internal_recovery: attempting salvage copy").size(), 1u);
  int damaged_copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().find("-corrupt-") != std::string::npos && entry.path().extension() == ".ztvdb") {
      ++damaged_copies;
    }
  }
  EXPECT_EQ(damaged_copies, 1);
}

// While another connection of this process has the file open, nothing is deleted or swapped.
TEST(AutomaticRecovery, WaitsForOtherConnectionsToClose) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  make_filled_portfolio(path, 2, 10);
  db::Connection holder = testing::open_db(path);
  ASSERT_TRUE(holder);
  break_schema_entry(path);
  const std::string before = file_bytes(path);

  auto blocked = portfolio::open_portfolio_db_at(path);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(
      blocked.error().text().ends_with("automatic recovery was not attempted. Please try again when that operation "
                                       "has finished."))
      << blocked.error();
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_TRUE(file_exists(with_suffix(path, "-shm")));

  holder.close();
  auto recovered = portfolio::open_portfolio_db_at(path);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(query_int(*recovered, "SELECT count(*) FROM quote_history WHERE item_id > 2"), 20);
}

TEST(Repair, NamesOfRepairedFiles) {
  TempDir dir;
  struct Case {
    const char* file;
    std::vector<const char*> existing;
    const char* want;
  };
  const Case cases[] = {
      {"Savings.ztvdb", {}, "Savings-recovered.ztvdb"},
      {"Savings.ztvdb", {"Savings-recovered.ztvdb"}, "Savings-recovered-2.ztvdb"},
      {"Savings.ztvdb", {"Savings-recovered.ztvdb", "Savings-recovered-2.ztvdb"}, "Savings-recovered-3.ztvdb"},
      {"Savings-recovered.ztvdb", {"Savings-recovered.ztvdb"}, "Savings-recovered-2.ztvdb"},
      {"Savings-recovered-2.ztvdb", {"Savings-recovered-2.ztvdb"}, "Savings-recovered.ztvdb"},
      {"Savings-recovered-+7.ztvdb", {}, "Savings-recovered.ztvdb"},
      {"Savings-recovered-1.ztvdb", {}, "Savings-recovered-1-recovered.ztvdb"},
      {"Savings-recovered-x.ztvdb", {}, "Savings-recovered-x-recovered.ztvdb"},
      {"Savings", {}, "Savings-recovered"},
      {"a.b.ztvdb", {}, "a.b-recovered.ztvdb"},
  };
  for (const auto& c : cases) {
    TempDir folder;
    for (const char* e : c.existing) zentrova::testing::write_text(folder / e, "x");
    auto got = db::next_repaired_portfolio_path(folder / c.file);
    ASSERT_TRUE(got) << c.file;
    EXPECT_EQ(*got, folder / c.want) << c.file;
  }
  auto bare = db::next_repaired_portfolio_path("Savings.ztvdb");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->string(), "Savings-recovered.ztvdb");
  auto no_stem = db::next_repaired_portfolio_path(dir / "folder/");
  ASSERT_FALSE(no_stem);
  EXPECT_EQ(no_stem.error().text(), "failed to derive portfolio file stem from " + (dir / "folder/").string());
}

}  // namespace
}  // namespace zentrova::db
