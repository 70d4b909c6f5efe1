#include "db/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "db/recovery.h"
#include "db/registry.h"
#include "db/store.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using zentrova::testing::TempDir;

Connection open_plain(const std::filesystem::path& path) {
  auto c = Connection::open(path, OpenMode::kReadWriteCreate);
  EXPECT_TRUE(c);
  if (!c) return {};
  EXPECT_TRUE(c->set_busy_timeout(5000));
  return std::move(*c);
}

void exec(Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

Result<std::string> query(Connection& c, const std::string& sql) { return query_text(c, sql); }

std::int64_t query_int(Connection& c, const std::string& sql) {
  auto text = query(c, sql);
  EXPECT_TRUE(text) << sql << ": " << (text ? "" : text.error().text());
  return text ? std::stoll(*text) : -1;
}

TEST(SqliteLayer, OpenModesAndErrors) {
  TempDir dir;
  auto missing = Connection::open(dir / "missing.db", OpenMode::kReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "unable to open database file");
  EXPECT_FALSE(Connection::open(dir / "missing.db", OpenMode::kReadWrite));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));

  Connection c = open_plain(dir / "a.db");
  exec(c, "CREATE TABLE t (i INTEGER, r REAL, s TEXT)");
  auto bad = c.exec("INSERT INTO nope VALUES (1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "no such table: nope");
  auto bad_prepare = c.prepare("SELEC 1");
  ASSERT_FALSE(bad_prepare);
  EXPECT_EQ(bad_prepare.error().text(), "near \"SELEC\": syntax error");

  auto ro = Connection::open(dir / "a.db", OpenMode::kReadOnly);
  ASSERT_TRUE(ro);
  auto write = ro->exec("INSERT INTO t VALUES (1, 2, 'x')");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "attempt to write a readonly database");
}

TEST(SqliteLayer, BindsAndStrictReads) {
  TempDir dir;
  Connection c = open_plain(dir / "a.db");
  exec(c, "CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
  auto insert = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_all(std::int64_t{7}, 1.5, std::string_view("text"), std::optional<std::string>()));
  ASSERT_TRUE(insert->run());
  auto select = c.prepare("SELECT i, r, s, n FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->read_integer(0).value(), 7);
  EXPECT_EQ(select->read_real(0).value(), 7.0);  // an integer reads as a real
  EXPECT_EQ(select->read_real(1).value(), 1.5);
  EXPECT_EQ(select->read_text(2).value(), "text");
  EXPECT_EQ(select->read_optional_text(3).value(), std::nullopt);
  EXPECT_EQ(select->read_integer(1).error().text(), "invalid column type Real at index: 1, name: r");
  EXPECT_EQ(select->read_text(0).error().text(), "invalid column type Integer at index: 0, name: i");
  EXPECT_EQ(select->read_text(3).error().text(), "invalid column type Null at index: 3, name: n");
  EXPECT_FALSE(select->step().value());

  // An empty view without a pointer is still the empty text, never NULL.
  auto empty = c.prepare("SELECT typeof(?1)");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->bind(1, std::string_view()));
  ASSERT_TRUE(empty->step().value());
  EXPECT_EQ(empty->read_text(0).value(), "text");

  // A number that is not finite is never bound (SQLite would keep an infinity and store a NaN as NULL).
  const std::pair<double, const char*> non_finite[] = {{std::numeric_limits<double>::infinity(), "inf"},
                                                       {-std::numeric_limits<double>::infinity(), "-inf"},
                                                       {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const auto& [value, text] : non_finite) {
    auto refused = c.prepare("INSERT INTO t (r) VALUES (?1)");
    ASSERT_TRUE(refused);
    auto bound = refused->bind(1, std::optional<double>(value));
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().text(), std::string("a value to store is not a finite number (") + text + ")");
  }
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM t"), 1);
}

TEST(SqliteLayer, CachedStatementsAreReusedAndReset) {
  TempDir dir;
  Connection c = open_plain(dir / "a.db");
  exec(c, "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const char* sql = "SELECT i FROM t WHERE i >= ?1 ORDER BY i";
  {
    auto s = c.cached(sql);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind(1, 2));
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->column_int64(0), 2);
    // The cached one is in use: a second request gets a statement of its own.
    auto other = c.cached(sql);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->bind(1, 3));
    ASSERT_TRUE(other->step().value());
    EXPECT_EQ(other->column_int64(0), 3);
  }
  auto again = c.cached(sql);  // back from the cache, reset and with its bindings cleared
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->step().value());  // i >= NULL matches nothing
  again->reset();
  ASSERT_TRUE(again->bind(1, 1));
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->column_int64(0), 1);
}

TEST(SqliteLayer, TransactionsAndSavepointsRollBackUnlessKept) {
  TempDir dir;
  Connection c = open_plain(dir / "a.db");
  exec(c, "CREATE TABLE t (i INTEGER)");
  {
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    exec(c, "INSERT INTO t VALUES (1)");
  }  // dropped: rolled back
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM t"), 0);
  EXPECT_FALSE(c.in_transaction());
  {
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    exec(c, "INSERT INTO t VALUES (1)");
    {
      auto inner = Savepoint::begin(c);
      ASSERT_TRUE(inner);
      exec(c, "INSERT INTO t VALUES (2)");
    }  // dropped: only its own row goes
    {
      auto inner = Savepoint::begin(c);
      ASSERT_TRUE(inner);
      exec(c, "INSERT INTO t VALUES (3)");
      ASSERT_TRUE(inner->release());
    }
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(query(c, "SELECT group_concat(i) FROM t").value(), "1,3");
  {
    auto outer = Savepoint::begin(c);  // outside a transaction: a transaction of its own
    ASSERT_TRUE(outer);
    EXPECT_TRUE(c.in_transaction());
    exec(c, "DELETE FROM t");
  }
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM t"), 2);
  EXPECT_FALSE(c.in_transaction());
}

// Write transactions of two connections to one file never overlap: the second waits for the
// file's write lock instead of failing on SQLite's busy timeout.
TEST(SqliteLayer, WriteLockSerialisesWritersOfOneFile) {
  TempDir dir;
  {
    Connection setup = open_plain(dir / "a.db");
    exec(setup, "PRAGMA journal_mode=WAL; CREATE TABLE t (i INTEGER)");
  }
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  auto worker = [&](int base) {
    Connection c = open_plain(dir / "./a.db");  // another spelling of the same file
    ASSERT_TRUE(c.set_busy_timeout(1));         // SQLite alone would fail at once
    for (int i = 0; i < 50; ++i) {
      auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
      ASSERT_TRUE(tx) << tx.error();
      if (inside.exchange(true)) ++overlaps;
      // read-then-write: the next value from what is there
      auto n = query_int(c, "SELECT count(*) FROM t");
      ASSERT_TRUE(c.exec("INSERT INTO t VALUES (" + std::to_string(base + n) + ")"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      inside = false;
      ASSERT_TRUE(tx->commit());
    }
  };
  std::thread a(worker, 0), b(worker, 1000);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  Connection check = open_plain(dir / "a.db");
  EXPECT_EQ(query_int(check, "SELECT count(*) FROM t"), 100);
  EXPECT_EQ(open_connection_count(database_path_key(dir / "a.db")), 1u);
}

// A file another program holds: the first read waits out its busy time and marks the file held; the
// reads after it try once and fail at once with the same error, a write still waits its full time,
// and once a read succeeds the next hold is waited out again.
TEST(SqliteLayer, ReadsOfAHeldFileFailAtOnceAfterTheFirstUntilOneSucceeds) {
  TempDir dir;
  const auto path = dir / "held.db";
  {
    Connection setup = open_plain(path);
    exec(setup, "PRAGMA journal_mode=WAL; CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1)");
  }
  struct Outcome {
    Result<std::string> answer;
    std::uint64_t waits = 0;
  };
  const auto use = [&](BusyWait wait, const std::string& sql) {
    Connection c = open_plain(path);
    EXPECT_TRUE(c.set_busy_timeout(300));
    c.set_busy_wait(wait);
    Outcome out{query(c, sql), 0};
    out.waits = c.busy_waits();
    return out;
  };
  const auto read = [&] { return use(BusyWait::kBriefWhileHeld, "SELECT count(*) FROM t"); };
  const auto expect_busy = [](const Outcome& o, const char* what) {
    ASSERT_FALSE(o.answer) << what;
    EXPECT_EQ(o.answer.error().kind, ErrorKind::kBusyOrLocked) << what;
    EXPECT_EQ(o.answer.error().text(), "database is locked") << what;
  };
  const auto hold = [&] {
    auto holder = std::make_unique<Connection>(open_plain(path));
    exec(*holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM t");
    return holder;
  };

  auto holder = hold();
  auto first = read();
  expect_busy(first, "first read");
  EXPECT_GT(first.waits, 0u);
  EXPECT_TRUE(busy_counts(path).held);
  for (const char* what : {"second read", "third read"}) {
    const auto fast_before = busy_counts(path).fast_failures;
    auto again = read();
    expect_busy(again, what);
    EXPECT_EQ(again.waits, 0u) << what;
    EXPECT_EQ(busy_counts(path).fast_failures, fast_before + 1) << what;
  }
  auto write = use(BusyWait::kFull, "INSERT INTO t VALUES (2) RETURNING i");
  expect_busy(write, "write");
  EXPECT_GT(write.waits, 0u);

  holder.reset();
  auto after = read();
  ASSERT_TRUE(after.answer) << after.answer.error();
  EXPECT_EQ(*after.answer, "1");
  EXPECT_FALSE(busy_counts(path).held);

  holder = hold();
  auto next = read();
  expect_busy(next, "read of the next hold");
  EXPECT_GT(next.waits, 0u);
}

void expect_misuse(const Status& status, const char* text) {
  ASSERT_FALSE(status) << text;
  EXPECT_EQ(status.error().text(), text);
  EXPECT_EQ(status.error().kind, ErrorKind::kMisuse);
}

// A transaction or savepoint that already ended (committed, rolled back, moved from) refuses every
// further use with a clear error, and the refusal changes nothing.
TEST(SqliteLayer, EndedTransactionsAndSavepointsAreRefused) {
  TempDir dir;
  Connection c = open_plain(dir / "a.db");
  exec(c, "CREATE TABLE t (i INTEGER)");
  constexpr const char* kTx = "transaction is not active";
  constexpr const char* kSp = "savepoint is not active";
  {
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    exec(c, "INSERT INTO t VALUES (1)");
    ASSERT_TRUE(tx->commit());
    expect_misuse(tx->commit(), kTx);
    expect_misuse(tx->rollback(), kTx);  // the committed row stays
  }
  {
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    exec(c, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(tx->rollback());
    expect_misuse(tx->commit(), kTx);  // the row rolled back stays away
    expect_misuse(tx->rollback(), kTx);
  }
  {
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    exec(c, "INSERT INTO t VALUES (3)");
    Transaction owner = std::move(*tx);
    expect_misuse(tx->commit(), kTx);
    expect_misuse(tx->rollback(), kTx);
    EXPECT_TRUE(c.in_transaction());  // the moved-to object still holds it
    ASSERT_TRUE(owner.commit());
  }
  {
    auto outer = Savepoint::begin(c);
    ASSERT_TRUE(outer);
    auto inner = Savepoint::begin(c);
    ASSERT_TRUE(inner);
    exec(c, "INSERT INTO t VALUES (4)");
    ASSERT_TRUE(inner->release());
    expect_misuse(inner->release(), kSp);
    expect_misuse(inner->rollback(), kSp);
    auto undone = Savepoint::begin(c);
    ASSERT_TRUE(undone);
    exec(c, "INSERT INTO t VALUES (5)");
    ASSERT_TRUE(undone->rollback());
    expect_misuse(undone->release(), kSp);
    Savepoint owner = std::move(*outer);
    expect_misuse(outer->release(), kSp);
    expect_misuse(outer->rollback(), kSp);
    ASSERT_TRUE(owner.release());
    expect_misuse(owner.release(), kSp);
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(query(c, "SELECT group_concat(i) FROM t").value(), "1,3,4");
  // The nesting bookkeeping survived: savepoints nest and roll back as before.
  auto outer = Savepoint::begin(c);
  ASSERT_TRUE(outer);
  {
    auto inner = Savepoint::begin(c);
    ASSERT_TRUE(inner);
    exec(c, "DELETE FROM t");
  }
  ASSERT_TRUE(outer->release());
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM t"), 3);
}

// A connection closed (or moved from) under an open transaction and savepoint: SQLite rolls the
// transaction back; the connection and the objects made from it refuse further use instead of
// reaching SQLite, and end cleanly when dropped.
TEST(SqliteLayer, ClosedConnectionsAreRefused) {
  TempDir dir;
  {
    Connection c = open_plain(dir / "a.db");
    exec(c, "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1)");
    auto tx = Transaction::begin(c, Transaction::Kind::kImmediate);
    ASSERT_TRUE(tx);
    auto sp = Savepoint::begin(c);
    ASSERT_TRUE(sp);
    exec(c, "DELETE FROM t");
    c.close();
    constexpr const char* kClosed = "connection is closed";
    EXPECT_FALSE(c.in_transaction());
    expect_misuse(sp->release(), kClosed);
    expect_misuse(tx->commit(), kClosed);
    expect_misuse(c.exec("SELECT 1"), kClosed);
    expect_misuse(c.set_busy_timeout(10), kClosed);
    EXPECT_EQ(c.prepare("SELECT 1").error().text(), kClosed);
    EXPECT_EQ(c.cached("SELECT 1").error().text(), kClosed);
    EXPECT_EQ(Transaction::begin(c, Transaction::Kind::kDeferred).error().text(), kClosed);
    EXPECT_EQ(Savepoint::begin(c).error().text(), kClosed);
    EXPECT_EQ(c.changes(), 0);
    EXPECT_EQ(c.path(), std::filesystem::path());

    Connection other = open_plain(dir / "a.db");
    Connection moved = std::move(other);
    expect_misuse(other.exec("SELECT 1"), kClosed);
    EXPECT_EQ(Backup::start(other, moved).error().text(), kClosed);
    EXPECT_EQ(query_int(moved, "SELECT count(*) FROM t"), 1);
  }
  Connection check = open_plain(dir / "a.db");
  EXPECT_EQ(query_int(check, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(open_connection_count(database_path_key(dir / "a.db")), 1u);
}

// A db result becomes a text-only result only through text_result (its text kept, its kind dropped),
// and a text-only result never becomes a db result unnoticed: its failure has no kind to carry. An
// error is not a text either way.
static_assert(!std::is_convertible_v<Result<int>, zentrova::Result<int>>);
static_assert(!std::is_convertible_v<Status, zentrova::Status>);
static_assert(!std::is_convertible_v<zentrova::Result<int>, Result<int>>);
static_assert(!std::is_convertible_v<zentrova::Status, Status>);
static_assert(!std::is_convertible_v<std::string, Error>);
static_assert(!std::is_convertible_v<Error, std::string>);
static_assert(!std::is_convertible_v<Error, std::string_view>);

// ---- errors ----------------------------------------------------------------------------------

TEST(DbErrors, KindFollowsTheResultCode) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {SQLITE_CORRUPT, ErrorKind::kCorrupt},
      {SQLITE_CORRUPT_INDEX, ErrorKind::kCorrupt},
      {SQLITE_CORRUPT_SEQUENCE, ErrorKind::kCorrupt},
      {SQLITE_NOTADB, ErrorKind::kNotADatabase},
      {SQLITE_BUSY, ErrorKind::kBusyOrLocked},
      {SQLITE_BUSY_SNAPSHOT, ErrorKind::kBusyOrLocked},
      {SQLITE_LOCKED, ErrorKind::kBusyOrLocked},
      {SQLITE_LOCKED_SHAREDCACHE, ErrorKind::kBusyOrLocked},
      {SQLITE_CONSTRAINT_UNIQUE, ErrorKind::kConstraint},
      {SQLITE_IOERR_FSYNC, ErrorKind::kIo},
      {SQLITE_FULL, ErrorKind::kIo},
      {SQLITE_CANTOPEN, ErrorKind::kIo},
      {SQLITE_MISUSE, ErrorKind::kMisuse},
      {SQLITE_ERROR, ErrorKind::kOther},
      {SQLITE_READONLY, ErrorKind::kOther},
      {SQLITE_ABORT_ROLLBACK, ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    Error e = sqlite_error(c.code, "text");
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(db_error_is_corruption(e), c.kind == ErrorKind::kCorrupt) << c.code;
    EXPECT_EQ(sqlite_error_is_busy_or_locked(e), c.kind == ErrorKind::kBusyOrLocked) << c.code;
  }
}

// Only the kind decides: a text that reads like damage or a lock is an ordinary failure, and context
// added in front keeps the kind.
TEST(DbErrors, DecisionsReadTheKindNeverTheText) {
  for (const char* text : {"database disk image is malformed", "unsupported portfolio: item 'MALFORMED-X'",
                           "database is locked", "SQLITE_BUSY"}) {
    Status failed = fail(text);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), text);
    EXPECT_EQ(failed.error().kind, ErrorKind::kOther);
    EXPECT_FALSE(db_error_is_corruption(failed.error())) << text;
    EXPECT_FALSE(sqlite_error_is_busy_or_locked(failed.error())) << text;
  }
  Error prefixed = with_prefix("failed to flush: ", sqlite_error(SQLITE_CORRUPT_INDEX, "database disk image is malformed"));
  EXPECT_EQ(prefixed.text(), "failed to flush: database disk image is malformed");
  EXPECT_EQ(prefixed.code, SQLITE_CORRUPT_INDEX);
  EXPECT_TRUE(db_error_is_corruption(prefixed));

  // Passed on as a text-only result, the text stays and the kind is gone; a value passes unchanged.
  zentrova::Status text_only = text_result(Status(fail(prefixed)));
  EXPECT_EQ(text_only.error(), "failed to flush: database disk image is malformed");
  EXPECT_EQ(text_result(Result<std::string>("kept")), zentrova::Result<std::string>("kept"));
  EXPECT_EQ(text_result(Status()), zentrova::Status());
}

// Failures SQLite reports arrive with their extended code, and with SQLite's text unchanged.
TEST(DbErrors, SqliteFailuresCarryTheirCode) {
  TempDir dir;
  auto missing = Connection::open(dir / "missing.db", OpenMode::kReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kIo);
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);

  {
    std::ofstream(dir / "garbage.db", std::ios::binary) << std::string(8192, 'x');
    Connection garbage = open_plain(dir / "garbage.db");
    auto r = garbage.exec("SELECT * FROM sqlite_master");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "file is not a database");
    EXPECT_EQ(r.error().kind, ErrorKind::kNotADatabase);
  }

  // A table whose root page holds garbage.
  {
    Connection c = open_plain(dir / "damaged.db");
    exec(c, "CREATE TABLE t (i INTEGER PRIMARY KEY, s TEXT)");
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO t SELECT i, printf('%0100d', i) FROM n");
    EXPECT_EQ(query_int(c, "SELECT rootpage FROM sqlite_master WHERE name = 't'"), 2);
  }
  {
    std::fstream f(dir / "damaged.db", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4096);
    f << std::string(4096, '\xff');
  }
  Connection damaged = open_plain(dir / "damaged.db");
  auto broken = damaged.exec("SELECT count(*) FROM t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "database disk image is malformed");
  EXPECT_EQ(broken.error().kind, ErrorKind::kCorrupt);
  EXPECT_EQ(broken.error().code & 0xff, SQLITE_CORRUPT);

  Connection a = open_plain(dir / "a.db");
  exec(a, "CREATE TABLE t (i INTEGER PRIMARY KEY)");
  Connection b = open_plain(dir / "a.db");
  ASSERT_TRUE(b.set_busy_timeout(0));
  exec(a, "BEGIN IMMEDIATE");
  auto busy = b.exec("BEGIN IMMEDIATE");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "database is locked");
  EXPECT_EQ(busy.error().kind, ErrorKind::kBusyOrLocked);
  EXPECT_EQ(busy.error().code, SQLITE_BUSY);
  exec(a, "INSERT INTO t VALUES (1); COMMIT");

  auto insert = a.prepare("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(insert);
  auto duplicate = insert->run();
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "UNIQUE constraint failed: t.i");
  EXPECT_EQ(duplicate.error().kind, ErrorKind::kConstraint);
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

}  // namespace
}  // namespace zentrova::db
