/*
 * Implements a queue that takes tasks under a mutex and runs them one by one in a drain loop. The
 * same mutex guards the wake callback, the exit status and both flags, but tasks and wake calls
 * run with it released, so they can post or query the queue without deadlock. Closing is final:
 * nothing sets m_closed back to false.
 */
#include "shell/main_queue.h"

#include <exception>

#include "base/logging.h"

namespace zentrova::shell {

MainQueue::MainQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

void MainQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(m_mutex);
  m_wake = std::move(wake);
}

bool MainQueue::post(Task task) {
  std::function<void()> wake;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_tasks.push_back(std::move(task));
    // Copied under the lock because set_wake may replace the callback while the copy is being
    // called.
    wake = m_wake;
  }
  m_cv.notify_all();
  if (wake) wake();
  return true;
}

void MainQueue::drain() {
  {
    std::lock_guard lock(m_mutex);
    if (m_draining) return;
    m_draining = true;
  }
  for (;;) {
    Task task;
    {
      std::lock_guard lock(m_mutex);
      if (m_tasks.empty()) {
        // Cleared in the same locked section that finds the queue empty. A task posted earlier is
        // still picked up here, and a later one can start a new drain.
        m_draining = false;
        return;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::get("app_lib")->error("main queue task failed: {}", e.what());
    } catch (...) {
      log::get("app_lib")->error("main queue task failed");
    }
  }
}

int MainQueue::run_until_exit() {
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [&] { return m_exit_status || !m_tasks.empty(); });
      if (m_exit_status) return *m_exit_status;
    }
    drain();
  }
}

void MainQueue::request_exit(int status) {
  std::deque<Task> dropped;  // destroyed outside the lock: a dropped task may answer or post
  std::function<void()> wake;
  {
    std::lock_guard lock(m_mutex);
    if (!m_exit_status) m_exit_status = status;
    m_closed = true;
    dropped.swap(m_tasks);
    wake = m_wake;
  }
  m_cv.notify_all();
  if (wake) wake();
}

std::optional<int> MainQueue::exit_status() const {
  std::lock_guard lock(m_mutex);
  return m_exit_status;
}

void MainQueue::close() {
  // Declared before the lock, so it is destroyed after the unlock, and the dropped tasks with it.
  std::deque<Task> dropped;
  std::lock_guard lock(m_mutex);
  m_closed = true;
  dropped.swap(m_tasks);
}

bool MainQueue::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

bool MainQueue::busy() const {
  std::lock_guard lock(m_mutex);
  return m_draining;
}

std::size_t MainQueue::pending() const {
  std::lock_guard lock(m_mutex);
  return m_tasks.size();
}

}  // namespace zentrova::shell
