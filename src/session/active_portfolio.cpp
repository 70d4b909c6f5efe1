/*
 * Decides which file is the active portfolio and opens connections to it. The path held by the
 * session wins over the one in the settings, and that one over the default in the data folder. The
 * opening functions all end in open_portfolio_db_file, which adds the settings clean-up for a file
 * that is given up. The Context members forward to the free functions, which in turn ask the
 * context for its held path, kept under a mutex of its own.
 */
#include "session/active_portfolio.h"

#include <algorithm>

#include "base/logging.h"
#include "base/utf8.h"
#include "portfolio/quote_store.h"
#include "session/lifecycle.h"
#include "settings/settings_store.h"

namespace zentrova::session {

namespace {

// exists follows links and is false for a link whose target is gone; is_symlink looks at the link
// itself, so such a path still counts as present and is not cleared from the settings.
bool has_metadata(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || std::filesystem::is_symlink(path, ec);
}

}  // namespace

Result<std::filesystem::path> portfolio_db_path(Context& app) {
  // The file this session holds is never exchanged for another: while it is gone, work on it fails.
  if (auto held = app.held_portfolio_path()) {
    if (has_metadata(*held)) return *held;
    return fail(std::string(kPortfolioFileMissingPrefix) + path_text(*held));
  }
  std::optional<std::string> named = settings::read_settings(app).last_portfolio_path;
  // Trimming serves only this test: a blank setting counts as none, but any other text is used as
  // stored, spaces included.
  if (named && !trim_white_space(*named).empty()) {
    const std::string stored = *named;
    if (has_metadata(std::filesystem::path(stored))) return std::filesystem::path(stored);
    (void)settings::update_settings(app, [&](settings::AppSettings& s) {
      // Compared again inside the update: if the settings name another file by now, that name
      // stays and only the stale path leaves the recent list.
      if (s.last_portfolio_path == stored) s.last_portfolio_path.reset();
      if (s.recent_portfolios) {
        auto& recent = *s.recent_portfolios;
        recent.erase(std::remove(recent.begin(), recent.end(), stored), recent.end());
      }
    });
  }
  auto data = app.platform().data_dir();
  if (!data) return fail("failed to resolve app data dir: " + data.error());
  // Returned without an existence check, unlike the held and the stored path.
  return *data / "portfolio.ztvdb";
}

db::Result<db::Connection> open_portfolio_db(Context& app, std::optional<db::AutomaticRecoveryReport>* recovery_report,
                                             db::BusyWait wait) {
  auto path = portfolio_db_path(app);
  if (!path) return fail(path.error());
  return open_portfolio_db_file(app, *path, recovery_report, wait);
}

db::Result<db::Connection> open_portfolio_db_file(Context& app, const std::filesystem::path& path,
                                                  std::optional<db::AutomaticRecoveryReport>* recovery_report,
                                                  db::BusyWait wait) {
  db::OpenOptions options;
  options.recovery_report = recovery_report;
  options.busy_wait = wait;
  // The callback owns a copy of the path as text, the form the settings store, but refers to the
  // context, which must outlive it.
  options.on_unrecoverable = [&app, text = path.string()] {
    (void)settings::update_settings(app, [&](settings::AppSettings& s) {
      // When "/a" is given up, a setting of "/b" stays, while "/a" or a blank one is reset.
      const bool names_another = s.last_portfolio_path && !trim_white_space(*s.last_portfolio_path).empty() &&
                                 *s.last_portfolio_path != text;
      if (!names_another) s.last_portfolio_path.reset();
    });
  };
  return portfolio::open_portfolio_db_at(path, options);
}

std::optional<std::filesystem::path> Context::held_portfolio_path() const {
  // The return value is copied under the lock, so a caller never reads the member while another
  // thread replaces it.
  std::lock_guard lock(m_held_mutex);
  return m_held_path;
}

void Context::hold_portfolio_path(std::filesystem::path path) {
  std::lock_guard lock(m_held_mutex);
  m_held_path = std::move(path);
}

Result<std::filesystem::path> active_portfolio_name(Context& app) {
  // Skips the presence check of portfolio_db_path, so a held file that vanished can still be
  // named.
  if (auto held = app.held_portfolio_path()) return *held;
  return portfolio_db_path(app);
}

Result<std::filesystem::path> Context::active_portfolio_path() { return portfolio_db_path(*this); }

db::Result<db::Connection> Context::open_active_portfolio(std::optional<db::AutomaticRecoveryReport>* recovery_report,
                                                          db::BusyWait wait) {
  return open_portfolio_db(*this, recovery_report, wait);
}

db::Result<db::Connection> Context::open_portfolio_file(const std::filesystem::path& path) {
  return open_portfolio_db_file(*this, path, nullptr);
}

}  // namespace zentrova::session
