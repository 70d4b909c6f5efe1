/*
 * Keeps the free-permit count and the waiting queue under one mutex, and posts work only after
 * unlocking it.
 */
#include "base/slot_limiter.h"

#include "base/async_runtime.h"

namespace zentrova {

void SlotLimiter::when_free(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    if (m_available == 0) {
      m_waiting.push_back(std::move(work));
      return;
    }
    --m_available;
  }
  async::post_blocking(std::move(work));
}

void SlotLimiter::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) {
      ++m_available;
      return;
    }
    // The count stays unchanged: the permit passes directly to this work.
    next = std::move(m_waiting.front());
    m_waiting.pop_front();
  }
  async::post_blocking(std::move(next));
}

}  // namespace zentrova
