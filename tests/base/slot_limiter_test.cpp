#include "base/slot_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "support/wait_until.h"

namespace zentrova {
namespace {

using testing::wait_until;

// Two permits, five pieces of work that each hold theirs until told to finish: never more than two
// run at once, the waiting ones start in the order they asked, and every piece runs.
TEST(SlotLimiter, RunsAtMostItsPermitsAtOnceInArrivalOrder) {
  SlotLimiter limiter(2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finish{0};  // pieces allowed to end
  std::mutex order_mutex;
  std::vector<int> started;
  for (int i = 0; i < 5; ++i) {
    limiter.when_free([&, i] {
      SlotRelease release(limiter);
      {
        std::lock_guard lock(order_mutex);
        started.push_back(i);
      }
      int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      wait_until([&] { return finish.load() > 0; });
      --finish;
      --running;
    });
  }
  auto started_count = [&] {
    std::lock_guard lock(order_mutex);
    return started.size();
  };
  wait_until([&] { return started_count() == 2; });
  for (std::size_t n = 3; n <= 5; ++n) {
    ++finish;
    wait_until([&] { return started_count() == n; });
  }
  finish += 2;
  wait_until([&] { return running.load() == 0 && finish.load() == 0; });
  EXPECT_EQ(most.load(), 2);
  std::lock_guard lock(order_mutex);
  ASSERT_EQ(started.size(), 5u);
  // The first two start in either order; the waiting ones strictly in arrival order.
  EXPECT_EQ((std::vector<int>(started.begin() + 2, started.end())), (std::vector<int>{2, 3, 4}));
}

}  // namespace
}  // namespace zentrova
