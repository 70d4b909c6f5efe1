/*
 * Checks that tasks run on their pools and timers fire or are cancelled as asked. The first two
 * tests use real threads and short real delays; the last puts in a timer service whose clock moves
 * only when told, so minutes of waiting take no time.
 */
#include "base/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/release_signal.h"

namespace zentrova::async {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, TasksRunOnTheirPools) {
  const auto caller = std::this_thread::get_id();
  auto w = spawn([] { return std::this_thread::get_id(); });
  auto b = spawn_blocking([] { return std::this_thread::get_id(); });
  auto wid = w.get();
  auto bid = b.get();
  EXPECT_NE(wid, caller);
  EXPECT_NE(bid, caller);
  EXPECT_NE(wid, bid);
  auto failing = spawn([]() -> int { throw std::runtime_error("task failed"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // A posted task that throws does not take the pool down.
  post([] { throw std::runtime_error("ignored"); });
  // The value can only arrive if the pool still runs tasks after the throw above.
  EXPECT_EQ(spawn([] { return 7; }).get(), 7);
}

TEST(AsyncRuntime, SteadyTimerFiresOnceAndCancelStopsIt) {
  std::promise<std::thread::id> fired;
  auto handle = timers().schedule(20ms, [&] { fired.set_value(std::this_thread::get_id()); });
  EXPECT_TRUE(handle->pending());
  EXPECT_NE(fired.get_future().get(), std::this_thread::get_id());
  EXPECT_FALSE(handle->pending());
  EXPECT_FALSE(handle->cancel()) << "nothing left to cancel";

  std::atomic<bool> ran{false};
  testing::ReleaseSignal task_released;
  auto cancelled = timers().schedule(
      30ms, [&ran, token = task_released.token()] { ran = true; }, Pool::blocking);
  EXPECT_TRUE(cancelled->cancel());
  task_released.wait();  // the timer has let go of the task: it can no longer run
  EXPECT_FALSE(ran.load());
}

TEST(AsyncRuntime, ManualTimersRunDueTasksInOrder) {
  auto manual = std::make_shared<ManualTimers>();
  // Must come before the first schedule(), since timers() is asked for the service at each call,
  // also from inside the "retry" task.
  set_timer_service(manual);
  std::vector<std::string> order;
  auto flush = timers().schedule(300s, [&] { order.push_back("flush"); });
  timers().schedule(1s, [&] {
    order.push_back("retry");
    timers().schedule(3s, [&] { order.push_back("second retry"); });
  });
  auto dropped = timers().schedule(2s, [&] { order.push_back("dropped"); });
  EXPECT_TRUE(dropped->cancel());
  // "retry" runs at 1 s and schedules its follow-up for 1 + 3 = 4 s, which this same advance still
  // reaches. "flush" is due at 300 s, one second later.
  manual->advance(299s);
  EXPECT_EQ(order, (std::vector<std::string>{"retry", "second retry"}));
  EXPECT_TRUE(flush->pending());
  manual->advance(1s);
  EXPECT_EQ(order.back(), "flush");
  EXPECT_EQ(manual->pending_count(), 0u);
  // The service is set for the whole process, so the manual one is taken out again before other
  // tests run.
  set_timer_service(nullptr);
}

}  // namespace
}  // namespace zentrova::async
