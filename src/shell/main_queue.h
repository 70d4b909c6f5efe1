#pragma once
// The main thread's one queue. Synchronous commands, menu events, the close button, open-document and
// second-launch requests all run here as tasks, one at a time, in the order they arrived, so none of
// them can switch the active portfolio under another (a save-as in its dialog, an import).
//
// Any thread may post. The front end (the GTK window or the loopback bridge) owns the main loop and
// calls drain() on the main thread whenever the wake callback asked for it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zentrova::shell {

class MainQueue {
 public:
  using Task = std::function<void()>;

  // `wake` is called on the posting thread after every accepted post, and on the requesting thread once
  // exit is requested; it must make the main loop call drain() soon, or end it when exit_status() is
  // set (it must not call drain itself). Without one, run_until_exit() is the main loop.
  explicit MainQueue(std::function<void()> wake = {});
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void set_wake(std::function<void()> wake);

  // Queues a task. Refused (false, the task dropped) once the queue is closed.
  bool post(Task task);

  // Main thread only. Runs the queued tasks in order until none is left, each to its end. A call made
  // while a task of this queue runs (from a dialog's nested event loop) returns at once: what arrives
  // meanwhile waits until the running task has ended. A task that throws is logged and dropped.
  void drain();

  // For front ends without an event loop of their own: drains on the calling thread whenever tasks
  // arrive, until request_exit. Returns the requested status.
  int run_until_exit();

  // Ends run_until_exit (the first status counts), closes the queue and wakes the loop.
  void request_exit(int status);
  std::optional<int> exit_status() const;

  // Drops every queued task; later posts are refused. The running task, if any, finishes.
  void close();
  bool closed() const;
  // True while a task of this queue runs.
  bool busy() const;
  std::size_t pending() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Task> m_tasks;
  std::function<void()> m_wake;
  std::optional<int> m_exit_status;
  bool m_closed = false;
  bool m_draining = false;
};

}  // namespace zentrova::shell
