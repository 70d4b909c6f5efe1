// File-level operations on a portfolio: the online backup, the removal of companion files and the
// repair commands.
#include "portfolio/portfolio_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "portfolio/quote_store.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zentrova::portfolio {
namespace {

using spdlog::level::info;
using testing::break_schema_entry;
using testing::exec;
using testing::file_bytes;
using testing::file_exists;
using testing::LogCapture;
using testing::make_filled_portfolio;
using testing::query_int;
using testing::query_string;
using testing::with_suffix;
using zentrova::testing::TempDir;

// Two refusals, neither of which may leave a file behind: a source that does not exist, and a
// destination that is the source itself.
TEST(Backup, MissingSourceIsAnErrorAndCreatesNothing) {
  TempDir dir;
  auto r = backup_portfolio_with_sqlite(dir / "missing.ztvdb", dir / "copy.ztvdb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to open source portfolio for backup: unable to open database file");
  // Checked for the source too, since SQLite creates a missing database when it is opened in
  // create mode.
  EXPECT_FALSE(file_exists(dir / "missing.ztvdb"));
  EXPECT_FALSE(file_exists(dir / "copy.ztvdb"));

  db::Connection c = testing::open_db(dir / "p.ztvdb");
  // The two paths differ as text ("p.ztvdb" and "./p.ztvdb") but name one file, so comparing the
  // strings would not catch this.
  auto same = backup_portfolio_with_sqlite(dir / "p.ztvdb", dir / "./p.ztvdb");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "failed to start SQLite backup: source and destination are the same file");
}

TEST(Backup, ReplacesAnExistingFileAndItsStaleCompanions) {
  TempDir dir;
  auto source = dir / "p.ztvdb";
  {
    db::Connection c = testing::open_db(source);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  }
  auto dest = dir / "a/b/copy.ztvdb";
  {
    db::Connection old = testing::open_db(dest);
    // A marker table that the source lacks: if it is still there afterwards, the backup merged
    // into the old file instead of replacing it.
    exec(old, "CREATE TABLE leftover (x); INSERT INTO leftover VALUES (1)");
  }
  // Written only after the old connection has closed, because a live one manages these two files
  // itself.
  zentrova::testing::write_text(with_suffix(dest, "-wal"), "stale");
  zentrova::testing::write_text(with_suffix(dest, "-shm"), "stale");
  auto r = backup_portfolio_with_sqlite(source, dest);
  ASSERT_TRUE(r) << r.error();
  // A log may exist after the backup, but only an empty one: with content it could still be the
  // stale text.
  EXPECT_FALSE(file_exists(with_suffix(dest, "-wal")) && std::filesystem::file_size(with_suffix(dest, "-wal")) > 0);
  db::Connection copy = testing::open_db(dest);
  // The two system items seeded into the source.
  EXPECT_EQ(query_int(copy, "SELECT count(*) FROM items"), 2);
  EXPECT_EQ(query_int(copy, "SELECT count(*) FROM sqlite_master WHERE name = 'leftover'"), 0);
}

// A backup taken while another connection keeps writing completes with a consistent copy.
TEST(Backup, CopiesASnapshotWhileAnotherConnectionWrites) {
  TempDir dir;
  auto source = dir / "p.ztvdb";
  {
    db::Connection c = testing::open_db(source);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    // One transaction around all the inserts, so that they share a single commit instead of paying
    // for 60,000.
    auto tx = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 60000; ++i) {
      // Item and timestamp are the same on every pass, so the final count of 60,000 also relies on
      // each call adding a row rather than replacing the previous one.
      ASSERT_TRUE(upsert_quote_history_with_intraday_rule(c, "", "1", "2024-01-01T00:00:00Z", i, {}, {}, {}, {}, false));
    }
    ASSERT_TRUE(tx->commit());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    db::Connection w = testing::open_db(source);
    while (!stop) {
      // A write that fails, for example on a lock, is not counted and the loop goes on; only
      // successful writes release the wait below.
      if (upsert_quote_history_with_intraday_rule(w, "", "1", "2024-01-02T00:00:00Z", 1, {}, {}, {}, {}, false)) ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The backup starts once the writer has committed, and runs while it goes on.
  zentrova::testing::wait_until([&] { return written.load() > 0; });
  auto r = backup_portfolio_with_sqlite(source, dir / "copy.ztvdb");
  // Stop and join come before the assertions: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program.
  stop = true;
  writer.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(written.load(), 0);
  db::Connection copy = testing::open_db(dir / "copy.ztvdb");
  EXPECT_EQ(query_string(copy, "PRAGMA integrity_check"), "ok");
  // A lower bound, as the number of the writer's rows that reach the copy depends on timing.
  EXPECT_GE(query_int(copy, "SELECT count(*) FROM quote_history"), 60000);
}

TEST(ClearSidecars, DeletesCompanionsButNotThoseOfAnOpenFile) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  EXPECT_TRUE(clear_sqlite_sidecars(path));  // nothing there
  zentrova::testing::write_text(with_suffix(path, "-wal"), "x");
  zentrova::testing::write_text(with_suffix(path, "-shm"), "x");
  EXPECT_TRUE(clear_sqlite_sidecars(path));
  EXPECT_FALSE(file_exists(with_suffix(path, "-wal")));
  EXPECT_FALSE(file_exists(with_suffix(path, "-shm")));

  // From here the companions belong to a live connection. Its log can hold commits that are not
  // yet in the main file, so deleting it could lose data.
  db::Connection c = testing::open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  auto r = clear_sqlite_sidecars(path);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the reason after the colon is left open.
  EXPECT_EQ(r.error().rfind("failed to remove sqlite sidecar " + path.string() + "-wal: ", 0), 0u) << r.error();
  EXPECT_TRUE(file_exists(with_suffix(path, "-wal")));
}

TEST(Repair, CommandsWriteTheNextFreeNameAndLeaveTheDamagedFile) {
  TempDir dir;
  auto path = dir / "Savings.ztvdb";
  make_filled_portfolio(path, 2, 5);
  break_schema_entry(path);
  // Taken after the damage, so the later comparison shows that the repair left the damaged file
  // byte for byte as it was.
  const std::string before = file_bytes(path);
  const std::string p = path.string();

  EXPECT_EQ(get_portfolio_repair_target(p).value(), (dir / "Savings-recovered.ztvdb").string());
  // Asked twice on purpose: asking reserves nothing, so the name stays the same until a repair has
  // created that file, after which "-2" is next.
  EXPECT_EQ(get_portfolio_repair_target(p).value(), (dir / "Savings-recovered.ztvdb").string());
  LogCapture logs;
  auto repaired = repair_portfolio(p);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(*repaired, (dir / "Savings-recovered.ztvdb").string());
  EXPECT_TRUE(logs.has(info, "repair_portfolio: recovered '" + p + "' into '" + *repaired + "'"));
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(get_portfolio_repair_target(p).value(), (dir / "Savings-recovered-2.ztvdb").string());
  db::Connection copy = testing::open_db(*repaired);
  // 2 items with 5 quotes each make 10; ids 1 and 2 are the system items, whose histories are not
  // counted.
  EXPECT_EQ(query_int(copy, "SELECT count(*) FROM quote_history WHERE item_id > 2"), 10);  // the items' own

  auto missing = repair_portfolio((dir / "nope.ztvdb").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "portfolio file does not exist: " + (dir / "nope.ztvdb").string());

  auto garbage = dir / "garbage.ztvdb";
  // 4,096 bytes without a SQLite header: the repair fails on opening the source, before any target
  // file appears.
  zentrova::testing::write_text(garbage, std::string(4096, 'g'));
  auto failed = repair_portfolio(garbage.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to open source portfolio for recovery: file is not a database");
  EXPECT_FALSE(file_exists(dir / "garbage-recovered.ztvdb"));
}

}  // namespace
}  // namespace zentrova::portfolio
