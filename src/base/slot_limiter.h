#pragma once
// A fixed number of permits for work of the blocking pool (async_runtime.h): work that finds no free
// permit waits in a FIFO that holds no thread, and runs on the blocking pool as soon as a permit is
// given back. Thread-safe.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zentrova {

class SlotLimiter {
 public:
  explicit SlotLimiter(std::size_t permits) : m_available(permits) {}
  SlotLimiter(const SlotLimiter&) = delete;
  SlotLimiter& operator=(const SlotLimiter&) = delete;

  // Takes a permit and posts the work to the blocking pool, or queues it behind the work already
  // waiting when no permit is free. The work must give its permit back with release() (SlotRelease)
  // on every way out.
  void when_free(std::function<void()> work);

  // Gives a permit back: the longest-waiting work is posted with it, or it becomes free.
  void release();

 private:
  std::mutex m_mutex;
  std::size_t m_available;
  std::deque<std::function<void()>> m_waiting;
};

// Gives the permit of the running work back when it goes out of scope.
class SlotRelease {
 public:
  explicit SlotRelease(SlotLimiter& limiter) : m_limiter(limiter) {}
  ~SlotRelease() { m_limiter.release(); }
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;

 private:
  SlotLimiter& m_limiter;
};

}  // namespace zentrova
