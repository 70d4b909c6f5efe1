/*
 * Works out and applies the main window's start-up geometry, and writes later size changes back to
 * the settings. A reported size goes through on_resized into a pending slot in ShellState, from
 * which either a timer or the close sequence takes it and hands it to persist_window_size.
 * state.mutex guards the slot, its token and the timer handle; window_size_write orders the
 * writers and is taken first where both are held. The callbacks and timers hold a reference to the
 * context, so it must outlive them.
 */
#include "shell/window_ops.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "session/flush_scheduler.h"
#include "settings/settings_store.h"
#include "shell/menu_events.h"

namespace zentrova::shell {
namespace {

auto window_ops_log() { return log::get("app_lib::window_ops"); }

constexpr std::uint32_t kMinWidth = 800;
constexpr std::uint32_t kMinHeight = 600;
constexpr double kDefaultWidthFactor = 0.6666666666666666;
constexpr double kDefaultHeightFactor = 0.8;

std::uint32_t rounded(double value) { return static_cast<std::uint32_t>(std::llround(value)); }

// One dimension: the desired size, raised to the minimum unless the monitor is smaller, and never
// larger than the monitor.
std::uint32_t fit(std::uint32_t monitor, std::uint32_t minimum, std::uint32_t desired) {
  // On a 1920 wide monitor with minimum 800, a desired 427 gives 800 and 2500 gives 1920; on a 640
  // wide one the minimum drops to 640, and so does the result for 427.
  return std::min(monitor, std::max(std::min(monitor, minimum), desired));
}

// size must not exceed monitor, or the unsigned difference wraps; fit guarantees that. A 1280 wide
// window on a 1920 wide monitor at x = -1920 starts at -1920 + 320 = -1600.
std::int32_t centred(std::int32_t origin, std::uint32_t monitor, std::uint32_t size) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(origin) + (monitor - size) / 2);
}

// Takes the size waiting for its hold time (when `token` is given, only while it is still that
// resize's) and stops its timer.
std::optional<platform::WindowSize> take_pending_size(session::ShellState& state, std::optional<std::uint64_t> token) {
  std::shared_ptr<async::TimerHandle> timer;
  std::optional<platform::WindowSize> size;
  {
    std::lock_guard lock(state.mutex);
    if (token && *token != state.window_size_token) return std::nullopt;
    size = std::exchange(state.pending_window_size, std::nullopt);
    timer = std::move(state.window_size_timer);
  }
  // With a token the caller is the timer's own callback, so there is nothing to cancel. A callback
  // that starts after a flush finds the slot empty and writes nothing.
  if (timer && !token) (void)timer->cancel();
  return size;
}

// Stores the size waiting for its hold time, if any, now. The caller holds window_size_write.
void flush_pending_size(session::Context& app) {
  if (auto size = take_pending_size(app.shell_state(), std::nullopt)) persist_window_size(app, size->width, size->height);
}

// A reported size waits until no other size was reported for kWindowSizeHold, so a live resize,
// which reports every step, writes the configuration file once.
void on_resized(session::Context& app, platform::WindowSize size) {
  auto& state = app.shell_state();
  std::shared_ptr<async::TimerHandle> previous;
  std::uint64_t token = 0;
  {
    std::lock_guard lock(state.mutex);
    state.pending_window_size = size;
    // Outdates a callback that can no longer be cancelled: it sees another token and leaves this
    // size alone.
    token = ++state.window_size_token;
    previous = std::move(state.window_size_timer);
  }
  if (previous) (void)previous->cancel();
  auto timer = async::timers().schedule(std::chrono::duration_cast<std::chrono::milliseconds>(kWindowSizeHold),
                                        [&app, token] {
                                          auto& s = app.shell_state();
                                          // Locked before the size is taken, so that taking and
                                          // storing are one step. Otherwise the close sequence
                                          // could store its newer size in between, and this older
                                          // one would land last.
                                          std::lock_guard write(s.window_size_write);
                                          if (auto held = take_pending_size(s, token)) {
                                            persist_window_size(app, held->width, held->height);
                                          }
                                        });
  std::lock_guard lock(state.mutex);
  // The timer was scheduled outside the lock and may already have run, so its handle is kept only
  // while this size is still waiting.
  if (state.window_size_token == token && state.pending_window_size) state.window_size_timer = std::move(timer);
}

void on_close_requested(session::Context& app) {
  // Stored before the flush, so the size is kept even when the user then cancels the close.
  persist_current_window_size(app);
  if (session::ensure_flushed_before_action(app, "closing the application")) {
    app.platform().request_exit(0);
    return;
  }
  window_ops_log()->info("window close cancelled by user after flush failure");
}

}  // namespace

WindowGeometry startup_window_geometry(const platform::MonitorInfo& monitor, std::optional<std::uint32_t> stored_width,
                                       std::optional<std::uint32_t> stored_height) {
  const auto mw = monitor.size.width;
  const auto mh = monitor.size.height;
  std::uint32_t desired_w = 0;
  std::uint32_t desired_h = 0;
  if (stored_width && stored_height) {
    desired_w = *stored_width;
    desired_h = *stored_height;
  } else {
    // A 1366 x 768 monitor gives 910.67 and 614.4, so 911 x 614.
    desired_w = rounded(static_cast<double>(mw) * kDefaultWidthFactor);
    desired_h = rounded(static_cast<double>(mh) * kDefaultHeightFactor);
  }
  WindowGeometry g;
  g.size = {fit(mw, kMinWidth, desired_w), fit(mh, kMinHeight, desired_h)};
  g.position = {centred(monitor.position.x, mw, g.size.width), centred(monitor.position.y, mh, g.size.height)};
  return g;
}

void apply_startup_window_size(session::Context& app) {
  auto& p = app.platform();
  if (auto set = p.set_window_min_size({kMinWidth, kMinHeight}); !set) {
    window_ops_log()->warn("failed to set startup minimum window size: {}", set.error());
  }
  auto monitor = p.primary_monitor();
  if (!monitor) monitor = p.current_monitor();
  if (!monitor) {
    window_ops_log()->warn("no monitor available during startup resize");
    return;
  }
  const auto s = settings::read_settings(app);
  const auto g = startup_window_geometry(*monitor, s.app_window_width, s.app_window_height);
  if (auto set = p.set_window_size(g.size); !set)
    window_ops_log()->warn("failed to apply startup window size: {}", set.error());
  if (auto set = p.set_window_position(g.position); !set)
    window_ops_log()->warn("failed to center startup window: {}", set.error());
}

void setup_window_resize_persistence(session::Context& app) {
  platform::WindowEvents events;
  events.close_requested = [&app] { on_close_requested(app); };
  events.resized = [&app](platform::WindowSize size) { on_resized(app, size); };
  events.menu_item = [&app](const std::string& id) { handle_menu_event(app, id); };
  app.platform().set_window_events(std::move(events));
}

void show_startup_windows(session::Context& app) { (void)app.platform().show_window(); }

void persist_window_size(session::Context& app, std::uint32_t width, std::uint32_t height) {
  std::lock_guard write(app.shell_state().window_size_write);
  // A size below the minimum is raised, not refused: 640 x 900 is stored as 800 x 900.
  const std::uint32_t w = std::max(width, kMinWidth);
  const std::uint32_t h = std::max(height, kMinHeight);
  auto written = settings::update_settings(app, [&](settings::AppSettings& s) {
    s.app_window_width = w;
    s.app_window_height = h;
  });
  if (!written) window_ops_log()->warn("failed to persist resized window size: {}", written.error());
}

void persist_current_window_size(session::Context& app) {
  // Held over both stores, so a timer callback cannot write in between. persist_window_size locks
  // it again on this thread, so the mutex has to allow that.
  std::lock_guard write(app.shell_state().window_size_write);
  // Going first, this keeps the last reported size even if reading the current one fails below.
  flush_pending_size(app);
  auto size = app.platform().window_inner_size();
  if (!size) {
    window_ops_log()->warn("failed to read window size during close persistence: {}", size.error());
    return;
  }
  persist_window_size(app, size->width, size->height);
}

}  // namespace zentrova::shell
