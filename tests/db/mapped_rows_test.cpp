/*
 * Runs a query over ten rows through collect_rows_with_logging with a mapper that refuses chosen
 * rows, and compares both the returned values and the captured warnings. A refused row is skipped
 * and the collection goes on, while a failing query step discards the rows gathered so far and
 * returns the step's error. Only the first three refused rows get a line each; a summary counts
 * the rest.
 */
#include "db/mapped_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/logging.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::exec;
using testing::LogCapture;
using testing::TempDir;

// Rows 1..10 of a table; the mapper refuses the rows listed in `refused`. A query over it may end
// in a failing step at a chosen row, which fails the whole collection.
TEST(MappedRows, FailingRowsAreLeftOutAndTheFirstThreeNamed) {
  struct Case {
    const char* name;
    std::vector<int> refused;
    int failing_step;  // 0: none
    std::vector<int> kept;
    int named;
    const char* summary;  // nullptr: no summary line
  };
  // With rows 1 to 5 refused, three are named and 5 - 3 = 2 are counted in the summary. In the
  // last case row 2 is refused and the step for row 5 fails, which makes two named lines; its
  // empty kept list is not compared.
  const Case cases[] = {
      {"no failure", {}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, nullptr},
      {"three failures are all named", {2, 4, 6}, 0, {1, 3, 5, 7, 8, 9, 10}, 3, nullptr},
      {"further failures are counted",
       {1, 2, 3, 4, 5},
       0,
       {6, 7, 8, 9, 10},
       3,
       "rows: 2 additional row mapping errors suppressed"},
      {"a failing step fails the rows", {2}, 5, {}, 2, nullptr},
  };
  TempDir dir;
  auto connection = db::Connection::open(dir / "rows.db", db::OpenMode::kReadWriteCreate);
  ASSERT_TRUE(connection) << connection.error();
  exec(*connection, "CREATE TABLE t (i INTEGER)");
  for (int i = 1; i <= 10; ++i) exec(*connection, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
  auto log = log::get("app_lib::mapped_rows_test");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // abs() of the smallest integer fails the step with an integer overflow.
    auto stmt = connection->prepare(
        "SELECT CASE WHEN i = ?1 THEN abs(-9223372036854775807 - 1) ELSE i END FROM t ORDER BY rowid");
    ASSERT_TRUE(stmt) << stmt.error();
    // Rows start at 1, so binding 0 matches none and no step fails.
    ASSERT_TRUE(stmt->bind(1, c.failing_step));
    // Created anew for each case, before the collection runs, so the counts below cover this
    // case's warnings.
    LogCapture logs;
    auto rows = db::collect_rows_with_logging(*stmt, "rows", *log, [&](const db::Statement& s) -> Result<int> {
      const int i = static_cast<int>(s.column_int64(0));
      if (std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end()) return fail("refused " + std::to_string(i));
      return i;
    });
    if (c.failing_step != 0) {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().text(), "integer overflow");
    } else {
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, c.kept);
    }
    const auto named = logs.with_prefix(spdlog::level::warn, "rows: failed to map row: ");
    EXPECT_EQ(named.size(), static_cast<std::size_t>(c.named));
    if (!c.refused.empty()) {
      EXPECT_EQ(named.front(), "rows: failed to map row: refused " + std::to_string(c.refused[0]));
    }
    if (c.failing_step != 0) {
      EXPECT_EQ(named.back(), "rows: failed to map row: integer overflow");
    }
    // The named lines share the shorter prefix too, so subtracting them leaves the summary line,
    // or nothing.
    EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "rows: ").size() - named.size(), c.summary ? 1u : 0u);
    if (c.summary) {
      EXPECT_TRUE(logs.has(spdlog::level::warn, c.summary));
    }
  }
}

}  // namespace
}  // namespace zentrova::db
