#include "db/connection_pool.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using zentrova::testing::TempDir;

// Temporary tables belong to one connection: a marked lease is the first connection lent again.
void mark(Connection& c) { ASSERT_TRUE(c.exec("CREATE TEMP TABLE first_lease(x)")); }
bool marked(Connection& c) {
  auto r = query_text(c, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'first_lease'");
  return r && *r == "1";
}

// A lease goes back to the pool when it ends and is lent again; a second borrower while it is out gets
// a new connection; a discarded lease is closed and never lent again; an opening error is answered
// as it is, with the idle connections still lent.
TEST(ConnectionPool, LendsIdleConnectionsOpensNewOnesAndDropsDiscardedOnes) {
  TempDir dir;
  int opened = 0;
  bool refuse = false;
  ConnectionPool pool([&]() -> Result<Connection> {
    if (refuse) return fail(Error(ErrorKind::kIo, 0, "cannot open"));
    ++opened;
    return Connection::open(dir / "pool.db", OpenMode::kReadWriteCreate);
  });
  {
    auto a = pool.borrow();
    ASSERT_TRUE(a) << a.error();
    mark(**a);
    auto b = pool.borrow();
    ASSERT_TRUE(b) << b.error();
    EXPECT_FALSE(marked(**b));
    EXPECT_EQ(opened, 2);
    b->discard();
  }
  {
    auto again = pool.borrow();
    ASSERT_TRUE(again);
    EXPECT_TRUE(marked(**again));
    EXPECT_EQ(opened, 2);
    refuse = true;
    auto failed = pool.borrow();  // the only idle connection is out, and the discarded one is gone
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "cannot open");
    EXPECT_EQ(failed.error().kind, ErrorKind::kIo);
  }
  auto reused = pool.borrow();
  ASSERT_TRUE(reused);
  EXPECT_TRUE(marked(**reused));
}

}  // namespace
}  // namespace zentrova::db
