#pragma once
// The main window's size and close handling: start-up geometry, size persistence, the close button.
// Log lines carry the target "app_lib::window_ops". Main thread (tasks of the main queue); a size that
// has held is written by its timer on a worker, serialised with the writes of the close sequence.
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "session/context.h"

namespace zentrova::shell {

// The start-up size and position on a monitor, in physical pixels: the stored size when both values
// are present, else two thirds of the monitor's width and eight tenths of its height (rounded, halves
// away from zero); never larger than the monitor, never smaller than 800 x 600 unless the monitor is;
// centred on the monitor (remainders dropped).
struct WindowGeometry {
  platform::WindowSize size;
  platform::WindowPosition position;
  bool operator==(const WindowGeometry&) const = default;
};
WindowGeometry startup_window_geometry(const platform::MonitorInfo& monitor, std::optional<std::uint32_t> stored_width,
                                       std::optional<std::uint32_t> stored_height);

// How long a reported window size must hold before it is stored: a live resize reports every step.
inline constexpr std::chrono::milliseconds kWindowSizeHold{300};

// Minimum size, start-up size and centring of the main window; problems are logged.
void apply_startup_window_size(session::Context& app);
// Installs the platform's window events: the close button runs the close sequence (store the size,
// flush the active portfolio with its dialogs, then request the exit with status 0, or stay open when
// the user cancels); a reported size is stored once it has held for kWindowSizeHold (a timer of
// async::timers()); a menu item runs handle_menu_event.
void setup_window_resize_persistence(session::Context& app);
// Shows the main window; a failure is ignored.
void show_startup_windows(session::Context& app);
// Stores max(width, 800) x max(height, 600) as the window size unless already stored, writing only
// the keys appWindowWidth and appWindowHeight of the settings; a failure is logged. The store of a
// size that has held (on the timer's worker) and the close sequence (on the main thread) both come
// here, one at a time (window_size_write).
void persist_window_size(session::Context& app, std::uint32_t width, std::uint32_t height);
// Stores a size still waiting for its hold time, then the main window's current inner size.
void persist_current_window_size(session::Context& app);

}  // namespace zentrova::shell
