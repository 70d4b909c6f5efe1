#include "shell/gtk/main_thread.h"

#include <exception>

#include "base/logging.h"

namespace zentrova::shell::gtk {

MainThread::MainThread() : m_thread(std::this_thread::get_id()) {}

MainThread::~MainThread() {
  shutdown();
  std::lock_guard lock(m_mutex);
  if (m_source) g_source_remove(m_source);
}

void MainThread::post(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_shut_down) return;
  m_tasks.push_back(std::move(task));
  // One idle source serves the whole queue; it is added when the queue stops being empty.
  if (!m_source) m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::on_idle, this, nullptr);
}

gboolean MainThread::on_idle(gpointer self) {
  static_cast<MainThread*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void MainThread::run_queued() {
  // One task per dispatch, taken from the front: a task that opens a nested loop (a dialog) lets the
  // tasks behind it run meanwhile, still in order.
  std::function<void()> task;
  {
    std::lock_guard lock(m_mutex);
    m_source = 0;
    if (m_tasks.empty()) return;
    task = std::move(m_tasks.front());
    m_tasks.pop_front();
    if (!m_tasks.empty()) m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::on_idle, this, nullptr);
  }
  try {
    task();
  } catch (const std::exception& e) {
    log::get("app_lib")->error("window task failed: {}", e.what());
  }
}

void MainThread::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(m_mutex);
  m_shut_down = true;
  dropped.swap(m_tasks);
}

}  // namespace zentrova::shell::gtk
