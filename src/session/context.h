#pragma once
// The application as the session sees it: the updater's context plus what belongs to the open
// portfolio rather than to any one operation: the portfolio path waiting to be opened, the pending
// background flush timer, the lock that serialises flushes, and the menu bar that lists the recent
// portfolios.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async_runtime.h"
#include "base/result.h"
#include "update/context.h"

namespace zentrova::session {

// The background flush timer of the active portfolio, when one is pending.
struct PendingFlushTimer {
  std::shared_ptr<async::TimerHandle> handle;
  std::uint64_t token = 0;
  std::string reason;
};

struct FlushState {
  std::mutex timer_mutex;
  std::optional<PendingFlushTimer> pending;  // guarded by timer_mutex
  std::uint64_t last_token = 0;              // guarded by timer_mutex
  std::mutex flush_lock;                     // serialises every flush; guards no data
};

// State of the desktop shell kept with the session (shell/menu_model.h, shell/window_ops.h): the
// recent list the menu bar was last built from, whose "Open Recent" items name positions in it, and
// the main window's last reported size while it waits to be stored.
struct ShellState {
  std::mutex mutex;
  std::optional<std::vector<std::string>> menu_recent_paths;  // nullopt until a menu bar was presented
  std::optional<platform::WindowSize> pending_window_size;    // guarded by mutex
  std::shared_ptr<async::TimerHandle> window_size_timer;      // guarded by mutex
  std::uint64_t window_size_token = 0;                        // guarded by mutex
  // Serialises the writes of the window size (a writer may take it again); guards no data.
  std::recursive_mutex window_size_write;
};

class Context : public update::Context {
 public:
  using update::Context::Context;
  // Aborts a pending background flush timer and a pending window-size write: both hold this context.
  ~Context() override;

  // The active portfolio (session/active_portfolio.h).
  Result<std::filesystem::path> active_portfolio_path() override;
  db::Result<db::Connection> open_active_portfolio(std::optional<db::AutomaticRecoveryReport>* recovery_report,
                                                   db::BusyWait wait) override;
  db::Result<db::Connection> open_portfolio_file(const std::filesystem::path& path) override;

  // The file this session works on once it opened one (activate_portfolio_path, new_portfolio, the
  // --file of a command-line run): every later command opens it, whatever another process writes
  // into the configuration meanwhile. nullopt until then; the settings' lastPortfolioPath names the
  // active portfolio until this session has opened one. Safe from any thread.
  std::optional<std::filesystem::path> held_portfolio_path() const;
  void hold_portfolio_path(std::filesystem::path path);

  FlushState& flush_state() { return m_flush; }
  ShellState& shell_state() { return m_shell; }

  // The portfolio path given at launch or by an open request (set_pending_portfolio_open_path).
  std::mutex& pending_open_mutex() { return m_pending_open_mutex; }
  std::optional<std::string>& pending_open_path() { return m_pending_open_path; }

  // Starts the background flush timer (start_portfolio_flush_timer).
  void on_portfolio_changed(std::string_view reason) override;

  // Rebuilds the menu bar from the current settings (the recent list) and installs it. Called after
  // every change of the active portfolio or of the recent list. Writes no log line; the caller
  // decides what a failure means. Here: nothing to show (a session without a desktop); the program's
  // application object presents its menu bar (shell/menu_model.h).
  [[nodiscard]] virtual Status refresh_app_menu() { return {}; }

 private:
  FlushState m_flush;
  ShellState m_shell;
  std::mutex m_pending_open_mutex;
  std::optional<std::string> m_pending_open_path;
  mutable std::mutex m_held_mutex;
  std::optional<std::filesystem::path> m_held_path;  // guarded by m_held_mutex
};

// The menu rebuild under the name the lifecycle operations use.
[[nodiscard]] inline Status refresh_app_menu_impl(Context& app) { return app.refresh_app_menu(); }

}  // namespace zentrova::session
