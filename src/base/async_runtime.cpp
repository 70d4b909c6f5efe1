/*
 * Runs tasks on two thread pools and delays tasks by timers, either real ones or ones moved by
 * hand. Posted tasks are wrapped so that an exception ends in the log and not in the pool thread.
 * A steady timer waits on the worker pool, then runs its task there or hands it to the blocking
 * pool. In both kinds of timer an atomic flag settles the race between cancelling and running, so
 * only one of them wins.
 */
#include "base/async_runtime.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/logging.h"

namespace zentrova::async {
namespace {

constexpr std::size_t kBlockingThreads = 16;

std::size_t worker_thread_count() {
  // This may be 0 when the number is unknown; the minimum of four covers that too.
  unsigned hw = std::thread::hardware_concurrency();
  return std::max<std::size_t>(4, hw);
}

// The pools are never destroyed: pending timers and late tasks may still refer to their executors
// while the process ends. shutdown_async_runtime() stops and joins them.
asio::thread_pool* g_worker = nullptr;
asio::thread_pool* g_blocking = nullptr;
std::once_flag g_worker_once;
std::once_flag g_blocking_once;

// An exception thrown by a function given to spawn() is stored in its future instead and is not
// logged here.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log::get("app_lib::async_runtime")->error("async task failed: {}", e.what());
    } catch (...) {
      log::get("app_lib::async_runtime")->error("async task failed: unknown exception");
    }
  };
}

}  // namespace

asio::thread_pool& worker_pool() {
  std::call_once(g_worker_once, [] { g_worker = new asio::thread_pool(worker_thread_count()); });
  return *g_worker;
}

asio::thread_pool& blocking_pool() {
  std::call_once(g_blocking_once, [] { g_blocking = new asio::thread_pool(kBlockingThreads); });
  return *g_blocking;
}

void post(std::function<void()> task) { asio::post(worker_pool(), guarded(std::move(task))); }

void post_blocking(std::function<void()> task) { asio::post(blocking_pool(), guarded(std::move(task))); }

// Must not run on a thread of either pool, since that thread would then have to join itself.
void shutdown_async_runtime() {
  // A pool nobody used is never started: it becomes a pool without threads, already stopped, so a
  // task posted later is dropped as on a started pool, and a short run pays for no threads.
  std::call_once(g_worker_once, [] { g_worker = new asio::thread_pool(0); });
  std::call_once(g_blocking_once, [] { g_blocking = new asio::thread_pool(0); });
  auto& w = *g_worker;
  auto& b = *g_blocking;
  // Both are stopped before either is joined; otherwise the blocking pool would go on taking
  // queued tasks while the worker pool is being joined.
  w.stop();
  b.stop();
  w.join();
  b.join();
}

// ---------------------------------------------------------------------------------------------------
// Steady timers

namespace {

class SteadyTimerHandle final : public TimerHandle {
 public:
  explicit SteadyTimerHandle(asio::any_io_executor ex) : m_timer(std::move(ex)) {}
  // A timer that has expired can still be cancelled until its handler calls claim(), because
  // whichever changes the flag first wins.
  bool cancel() override {
    bool expected = true;
    if (!m_pending.compare_exchange_strong(expected, false)) return false;
    std::lock_guard lock(m_mutex);
    m_timer.cancel();
    return true;
  }
  bool pending() const override { return m_pending.load(); }
  // Claims the right to run; false when cancel() came first.
  bool claim() {
    bool expected = true;
    return m_pending.compare_exchange_strong(expected, false);
  }
  asio::steady_timer& timer() { return m_timer; }
  std::mutex& mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;  // asio timers are not safe for concurrent use
  asio::steady_timer m_timer;
  std::atomic<bool> m_pending{true};
};

class SteadyTimers final : public TimerService {
 public:
  std::shared_ptr<TimerHandle> schedule(std::chrono::milliseconds delay, std::function<void()> fn, Pool pool) override {
    auto handle = std::make_shared<SteadyTimerHandle>(worker_pool().get_executor());
    std::lock_guard lock(handle->mutex());
    handle->timer().expires_after(delay);
    // The handler holds the handle, so the timer stays alive even when the caller drops the
    // returned pointer.
    handle->timer().async_wait([handle, fn = std::move(fn), pool](const std::error_code& ec) mutable {
      // An aborted wait sets ec; claim() covers a cancel that came after expiry, when the handler
      // was already queued without an error.
      if (ec || !handle->claim()) return;
      if (pool == Pool::blocking) post_blocking(std::move(fn));
      else guarded(std::move(fn))();
    });
    return handle;
  }
};

std::mutex g_timers_mutex;
std::shared_ptr<TimerService> g_timers;

}  // namespace

// The reference holds only until set_timer_service() replaces the service, as the global pointer
// may be its last owner.
TimerService& timers() {
  std::lock_guard lock(g_timers_mutex);
  if (!g_timers) g_timers = std::make_shared<SteadyTimers>();
  return *g_timers;
}

void set_timer_service(std::shared_ptr<TimerService> service) {
  std::lock_guard lock(g_timers_mutex);
  g_timers = std::move(service);
}

// ---------------------------------------------------------------------------------------------------
// Manual timers

struct ManualTimers::Entry final : TimerHandle {
  std::chrono::milliseconds due{0};
  std::uint64_t seq = 0;
  std::function<void()> fn;
  std::atomic<bool> waiting{true};
  bool cancel() override {
    bool expected = true;
    return waiting.compare_exchange_strong(expected, false);
  }
  bool pending() const override { return waiting.load(); }
};

std::shared_ptr<TimerHandle> ManualTimers::schedule(std::chrono::milliseconds delay, std::function<void()> fn, Pool) {
  auto e = std::make_shared<Entry>();
  std::lock_guard lock(m_mutex);
  // A negative delay counts as zero, and even then the task waits for advance().
  e->due = m_now + std::max(delay, std::chrono::milliseconds(0));
  e->seq = m_seq++;
  e->fn = std::move(fn);
  m_entries.push_back(e);
  return e;
}

// Moves the clock to each due time in turn, so a delay set by a running task counts from that
// moment. If a task due at 10 ms schedules another after 5 ms, advance(20) from 0 runs them at 10
// and 15 and ends at 20.
void ManualTimers::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(m_mutex);
    target = m_now + by;
  }
  while (true) {
    std::shared_ptr<Entry> next;
    {
      std::lock_guard lock(m_mutex);
      std::erase_if(m_entries, [](const auto& e) { return !e->waiting.load(); });
      for (auto& e : m_entries) {
        if (e->due > target) continue;
        if (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)) next = e;
      }
      if (!next) {
        m_now = target;
        return;
      }
      m_now = next->due;
    }
    // The mutex is free here, so the task may itself schedule. cancel() serves as the claim and
    // fails if the entry was cancelled after it was picked.
    if (next->cancel()) next->fn();
  }
}

std::size_t ManualTimers::pending_count() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->waiting.load(); }));
}

}  // namespace zentrova::async
