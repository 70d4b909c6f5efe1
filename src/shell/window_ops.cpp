#include "shell/window_ops.h"

namespace zentrova::shell {

WindowGeometry startup_window_geometry(const platform::MonitorInfo& monitor, std::optional<std::uint32_t>,
                                       std::optional<std::uint32_t>) {
  return {monitor.size, monitor.position};
}
void apply_startup_window_size(session::Context&) {}
void setup_window_resize_persistence(session::Context&) {}
void show_startup_windows(session::Context& app) { (void)app.platform().show_window(); }
void persist_window_size(session::Context&, std::uint32_t, std::uint32_t) {}
void persist_current_window_size(session::Context&) {}

}  // namespace zentrova::shell
