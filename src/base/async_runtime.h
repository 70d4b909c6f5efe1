#pragma once
// The process's asynchronous runtime: one pool of worker threads for asynchronous commands and their
// tasks, one pool for blocking work (file-system heavy or long waits), and delayed tasks.
//
// Both pools are created on first use and live until shutdown_async_runtime() (or the end of the
// process). No detached threads exist: every task runs on a pool thread that shutdown joins.
// All functions are thread-safe.
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zentrova::async {

// The worker pool (at least four threads, or one per hardware thread) and the blocking pool.
asio::thread_pool& worker_pool();
asio::thread_pool& blocking_pool();

// Queues a task on a pool and returns at once. A task must not let an exception escape; one that
// does is caught and logged (target "app_lib::async_runtime") so it cannot end the process.
void post(std::function<void()> task);
void post_blocking(std::function<void()> task);

// Runs fn on the worker (or blocking) pool; the future yields its value or rethrows its exception.
template <class F>
auto spawn(F fn) -> std::future<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto fut = task->get_future();
  post([task] { (*task)(); });
  return fut;
}

template <class F>
auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto fut = task->get_future();
  post_blocking([task] { (*task)(); });
  return fut;
}

// Stops both pools after their running tasks end and joins their threads; tasks still queued are
// dropped, and tasks posted afterwards never run. For the program's orderly exit.
void shutdown_async_runtime();

// ---------------------------------------------------------------------------------------------------
// Delayed tasks

enum class Pool { worker, blocking };

// One scheduled task. cancel() keeps it from running if it has not started; it never waits for a
// task that is already running.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  // True when this call stopped the task (it was still pending), false when it had run or been cancelled.
  virtual bool cancel() = 0;
  virtual bool pending() const = 0;
};

// Schedules tasks after a delay. The process-wide service uses steady timers on the worker pool's
// executor; tests install a ManualTimers instead, so rules with long delays need no sleeping.
class TimerService {
 public:
  virtual ~TimerService() = default;
  // Runs fn on the given pool once `delay` has passed, unless cancelled first.
  virtual std::shared_ptr<TimerHandle> schedule(std::chrono::milliseconds delay, std::function<void()> fn,
                                                Pool pool = Pool::worker) = 0;
};

// The service in force (the steady-timer one unless set_timer_service installed another).
TimerService& timers();
// Installs a service for the whole process; nullptr restores the steady-timer one. Tests call it
// between cases, not while timers are pending.
void set_timer_service(std::shared_ptr<TimerService> service);

// A timer service whose time moves only by advance(): due tasks run on the thread that advances,
// in the order of their due times (then of scheduling). For tests.
class ManualTimers final : public TimerService {
 public:
  std::shared_ptr<TimerHandle> schedule(std::chrono::milliseconds delay, std::function<void()> fn,
                                        Pool pool = Pool::worker) override;
  // Moves time forward and runs every task that became due (tasks scheduled meanwhile included).
  void advance(std::chrono::milliseconds by);
  std::size_t pending_count() const;

 private:
  struct Entry;
  mutable std::mutex m_mutex;
  std::chrono::milliseconds m_now{0};
  std::uint64_t m_seq = 0;
  std::vector<std::shared_ptr<Entry>> m_entries;
};

}  // namespace zentrova::async
