#pragma once
// Carries work to the GTK main thread in the order it was handed over, from any thread.
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace zentrova::shell::gtk {

class MainThread {
 public:
  // Binds to the calling thread, which must be the one that runs the default GLib main context.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == m_thread; }

  // Runs `task` on the main thread from the default main context, after every task posted before it.
  // Always queued, also from the main thread itself, so the order is the order of the calls.
  void post(std::function<void()> task);

  // Runs `fn` on the main thread and returns its value: directly on the main thread, else posted and
  // waited for. After shutdown() a call from another thread answers `fallback` instead of waiting.
  template <class F, class R = std::invoke_result_t<F>>
  R call(F fn, R fallback) {
    if (is_current()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(m_mutex);
      if (m_shut_down) return fallback;
    }
    post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    // A task dropped at shutdown breaks its promise.
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fallback;
    }
  }

  // Drops the queued tasks; later posts are dropped at once.
  void shutdown();

 private:
  static gboolean on_idle(gpointer self);
  void run_queued();

  std::thread::id m_thread;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_tasks;
  guint m_source = 0;
  bool m_shut_down = false;
};

}  // namespace zentrova::shell::gtk
