/*
 * Keeps one process-wide table from path key to per-file state, guarded by a single mutex. Opens
 * and closes move a count in it, and RecoveryGate sets a flag that is granted only while that
 * count is 0; waiters for either sleep on one shared condition variable. Locks and counters are
 * handed out as shared pointers, so callers use them without holding the table's mutex. Entries
 * are never erased, so a key keeps the same objects for the life of the process.
 */
#include "db/registry.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <unordered_map>

namespace zentrova::db {
namespace {

struct PathState {
  std::size_t open = 0;
  bool recovering = false;
  // Meaningful only while recovering is true.
  std::thread::id recovering_thread;
  std::shared_ptr<std::recursive_mutex> write_mutex;
  std::shared_ptr<std::atomic<std::uint64_t>> change_generation;
  std::shared_ptr<BusyState> busy;
  std::optional<std::string> read_only_text;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::string, PathState> paths;
};

Registry& registry() {
  // Never destroyed: connections may be closed by static destructors of other objects.
  static Registry* r = new Registry();
  return *r;
}

bool blocked_by_other_recovery(const PathState& s) {
  return s.recovering && s.recovering_thread != std::this_thread::get_id();
}

}  // namespace

std::string database_path_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  std::filesystem::path canon = std::filesystem::weakly_canonical(abs, ec);
  if (ec) canon = abs.lexically_normal();
  return canon.string();
}

bool set_read_only_text(const std::string& key, std::optional<std::string> text) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.paths.find(key);
  // Clearing the text of an unknown key must not create an entry for it.
  if (it == r.paths.end() && !text) return false;
  PathState& s = it != r.paths.end() ? it->second : r.paths[key];
  if (s.read_only_text == text) return false;
  s.read_only_text = std::move(text);
  return true;
}

std::optional<std::string> read_only_text(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.paths.find(key);
  if (it == r.paths.end()) return std::nullopt;
  return it->second.read_only_text;
}

std::shared_ptr<std::recursive_mutex> write_mutex_for_key(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  PathState& s = r.paths[key];
  // Created under the table's mutex, so two threads asking first at once still get the same lock.
  if (!s.write_mutex) s.write_mutex = std::make_shared<std::recursive_mutex>();
  return s.write_mutex;
}

std::shared_ptr<std::atomic<std::uint64_t>> change_generation_for_key(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  PathState& s = r.paths[key];
  if (!s.change_generation) s.change_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  return s.change_generation;
}

std::uint64_t change_generation(const std::filesystem::path& path) {
  return change_generation_for_key(database_path_key(path))->load();
}

std::shared_ptr<BusyState> busy_state_for_key(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  PathState& s = r.paths[key];
  if (!s.busy) s.busy = std::make_shared<BusyState>();
  return s.busy;
}

BusyCounts busy_counts(const std::filesystem::path& path) {
  auto state = busy_state_for_key(database_path_key(path));
  return {state->waits.load(), state->fast_failures.load(), state->held_at_ns.load() != 0};
}

void register_connection(const std::string& key) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.changed.wait(lock, [&] { return !blocked_by_other_recovery(r.paths[key]); });
  // Counted under the same lock as the check above, so no gate can be granted in between.
  ++r.paths[key].open;
}

void unregister_connection(const std::string& key) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    auto it = r.paths.find(key);
    // The count is unsigned: taking 1 from 0 would wrap to a huge value and keep the gate from
    // ever being granted.
    if (it != r.paths.end() && it->second.open > 0) --it->second.open;
  }
  // Wakes everyone, because waiters of all paths share the condition variable and a single wake-up
  // could reach the wrong one.
  r.changed.notify_all();
}

std::size_t open_connection_count(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.paths.find(key);
  return it == r.paths.end() ? 0 : it->second.open;
}

RecoveryGate RecoveryGate::enter(const std::string& key, std::chrono::milliseconds connections_wait) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  bool waited = false;
  // Fixed once, so wake-ups for other paths don't extend it. Time spent on another thread's
  // recovery counts too: with 500 ms allowed and a recovery of 2 s, connections still open
  // afterwards get no further wait.
  const auto deadline = std::chrono::steady_clock::now() + connections_wait;
  for (;;) {
    PathState& s = r.paths[key];
    if (blocked_by_other_recovery(s)) {
      waited = true;
      r.changed.wait(lock);
      continue;
    }
    // Not acquired, so that the inner gate's destructor leaves the outer gate's flag set.
    if (s.recovering) return RecoveryGate(key, false, waited, s.open);  // this thread's own recovery
    if (s.open == 0) break;
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Looked at again after the timeout, since the last connection may have closed just then; in
      // that case the loop goes round and can still take the gate.
      PathState& now = r.paths[key];
      if (!blocked_by_other_recovery(now) && now.open > 0) return RecoveryGate(key, false, waited, now.open);
    }
  }
  PathState& s = r.paths[key];
  s.recovering = true;
  s.recovering_thread = std::this_thread::get_id();
  return RecoveryGate(key, true, waited, 0);
}

RecoveryGate::RecoveryGate(RecoveryGate&& other) noexcept
    : m_key(std::move(other.m_key)), m_acquired(other.m_acquired), m_waited(other.m_waited), m_blocking(other.m_blocking) {
  // The moved-from gate must not release the path when it is destroyed.
  other.m_acquired = false;
}

RecoveryGate::~RecoveryGate() {
  if (!m_acquired) return;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    PathState& s = r.paths[m_key];
    s.recovering = false;
    s.recovering_thread = {};
  }
  r.changed.notify_all();
}

}  // namespace zentrova::db
