/*
 * Checks two helpers of the SQLite layer: run_statement, which prepares, binds and runs in one
 * call and puts a prefix before the error text, and has_integer_affinity, which judges a declared
 * column type by its spelling.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite_db.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::exec;
using testing::query_int;
using testing::TempDir;

TEST(RunStatement, EveryFailureCarriesThePrefix) {
  TempDir dir;
  auto connection = db::Connection::open(dir / "run.db", db::OpenMode::kReadWriteCreate);
  ASSERT_TRUE(connection) << connection.error();
  exec(*connection, "CREATE TABLE t (i INTEGER PRIMARY KEY, s TEXT NOT NULL)");

  ASSERT_TRUE(db::run_statement(*connection, "INSERT INTO t VALUES (?1, ?2)", "p: ", 1, "one"));
  ASSERT_TRUE(db::run_statement(connection->prepare("INSERT INTO t VALUES (?1, ?2)"), "p: ", 2, "two"));
  EXPECT_EQ(query_int(*connection, "SELECT count(*) FROM t"), 2);

  // The three failures arise at different stages: preparing (no such table), binding (a third
  // value for two placeholders) and running (key 1 is taken).
  EXPECT_EQ(db::run_statement(*connection, "INSERT INTO nope VALUES (?1)", "p: ", 1).error().text(),
            "p: no such table: nope");
  EXPECT_EQ(db::run_statement(*connection, "INSERT INTO t VALUES (?1, ?2)", "p: ", 3, "x", 4).error().text(),
            "p: column index out of range");
  EXPECT_EQ(db::run_statement(connection->prepare("INSERT INTO t VALUES (?1, ?2)"), "p: ", 1, "again").error().text(),
            "p: UNIQUE constraint failed: t.i");
  EXPECT_EQ(query_int(*connection, "SELECT count(*) FROM t"), 2);
}

TEST(IntegerAffinity, DeclaredTypesHoldingIntInAnyCase) {
  // POINT counts because it ends in INT; below, the space in "IN T" breaks the match.
  for (const char* type : {"INTEGER", "int", "BigInt", "UNSIGNED BIG INT", "POINT"}) {
    EXPECT_TRUE(db::has_integer_affinity(type)) << type;
  }
  for (const char* type : {"", "TEXT", "REAL", "NUMERIC", "IN T"}) {
    EXPECT_FALSE(db::has_integer_affinity(type)) << type;
  }
}

}  // namespace
}  // namespace zentrova::db
