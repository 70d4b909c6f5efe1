// A writer killed at an arbitrary moment loses nothing it committed and leaves a sound file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "portfolio/quote_store.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::portfolio {
namespace {

using testing::query_int;
using testing::query_string;
using zentrova::testing::TempDir;

// Child: stores quotes one by one (one per day, so each store is a delete-update-insert unit) and
// reports the key of every store that returned, until it is killed.
[[noreturn]] void run_writer(const std::filesystem::path& path, std::int64_t first_key, int report_fd) {
  auto c = db::open_portfolio_db_at(path);
  // Each failure has its own exit code, which shows up in the status printed by the parent's
  // WIFSIGNALED check.
  if (!c || !db::ensure_seed_system_items(*c)) _exit(2);
  for (std::int64_t key = first_key;; ++key) {
    // Day and price both come from the key, so the parent can find the row from the key alone: key
    // 2 is stored at 172800 with price 2.
    std::string day = epoch_seconds_to_quote_timestamp(key * 86400);
    if (!upsert_quote_history_with_intraday_rule(*c, "", "1", day, static_cast<double>(key), 1.0, {}, {}, {}, true)) _exit(3);
    // Sent only after the store returned; the bytes stay in the pipe when the writer dies, and so
    // small a pipe write is never split.
    if (::write(report_fd, &key, sizeof key) != sizeof key) _exit(4);
  }
}

TEST(CrashSafety, KilledWriterKeepsEveryCommittedQuote) {
  TempDir dir;
  auto path = dir / "p.ztvdb";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_ms(5, 60);
  std::set<std::int64_t> committed;
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Rounds start 100000 keys apart (1, 100001, 200001), so a new writer does not store over
      // the days of earlier ones.
      run_writer(path, static_cast<std::int64_t>(round) * 100000 + 1, fds[1]);
    }
    ::close(fds[1]);
    ::usleep(static_cast<useconds_t>(delay_ms(rng) * 1000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
    // Reading ends once the pipe is drained, because the child is dead and the parent has closed
    // its own write end.
    std::int64_t key = 0;
    while (::read(fds[0], &key, sizeof key) == sizeof key) committed.insert(key);
    ::close(fds[0]);

    db::Connection c = testing::open_db(path);
    ASSERT_TRUE(c);
    ASSERT_EQ(query_string(c, "PRAGMA integrity_check"), "ok") << "round " << round;
    auto stmt = c.prepare("SELECT count(*) FROM quote_history WHERE item_id = 1 AND price = ?1 AND timestamp = ?2");
    ASSERT_TRUE(stmt);
    // The set grows over all rounds, so a later kill must not damage quotes from earlier rounds
    // either.
    for (std::int64_t k : committed) {
      stmt->reset();
      ASSERT_TRUE(stmt->bind_all(static_cast<double>(k), k * 86400));
      auto row = stmt->step();
      ASSERT_TRUE(row && *row);
      ASSERT_EQ(stmt->column_int64(0), 1) << "committed quote " << k << " lost in round " << round;
    }
  }
  // Keeps the test from passing on writers killed before they stored anything: 20 rounds must
  // average more than 5 quotes.
  EXPECT_GT(committed.size(), 100u);
}

}  // namespace
}  // namespace zentrova::portfolio
