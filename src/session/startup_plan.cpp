#include "session/startup_plan.h"

#include <mutex>

#include "base/files.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "db/recovery.h"
#include "session/lifecycle.h"
#include "portfolio/quote_store.h"
#include "portfolio/portfolio_ops.h"
#include "settings/settings_store.h"

namespace zentrova::records {

const std::vector<FieldDesc<session::PortfolioNotOpened>>& RecordDesc<session::PortfolioNotOpened>::fields() {
  using R = session::PortfolioNotOpened;
  static const std::vector<FieldDesc<R>> f{field("filePath", &R::file_path), field("error", &R::error)};
  return f;
}

const std::vector<FieldDesc<session::StartupPortfolioPlan>>& RecordDesc<session::StartupPortfolioPlan>::fields() {
  using R = session::StartupPortfolioPlan;
  static const std::vector<FieldDesc<R>> f{field("action", &R::action), field("filePath", &R::file_path),
                                           field("source", &R::source), field("notOpened", &R::not_opened)};
  return f;
}

}  // namespace zentrova::records

namespace zentrova::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStartupPlanLog = "app_lib::portfolio_ops";
constexpr std::size_t kMaxCandidates = 10;

std::shared_ptr<spdlog::logger> startup_plan_log() { return log::get(kStartupPlanLog); }

StartupPortfolioPlan open_existing(std::string path, StartupSource source) {
  return StartupPortfolioPlan{StartupAction::open_existing, std::move(path), source, {}};
}

// A candidate whose activation failed: named in the plan, and dropped from the recent list unless
// another program only held it or it is damaged.
void note_not_opened(Context& app, std::vector<PortfolioNotOpened>& not_opened, const std::string& path,
                     const std::string& error) {
  not_opened.push_back({path, error});
  if (!activation_keeps_recent_entry(error)) remove_recent_portfolio_entry(app, path);
}

void refresh_menu_ignoring_failure(Context& app) { (void)refresh_app_menu_impl(app); }

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Copies a packaged sample to the sample path through a work file, so the sample path never holds a
// partial copy (an existing sample is reused unchanged on later starts).
Status copy_sample(const fs::path& source, const fs::path& sample) {
  const fs::path work = sample.parent_path() / ("." + sample.filename().string() + ".copy-tmp");
  std::error_code ec;
  fs::remove(work, ec);
  fs::copy_file(source, work, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(work, sample, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(work, ignored);
    return fail(ec.message());
  }
  (void)sync_directory(sample.parent_path());
  return {};
}

// Step 1: the path named at launch.
std::optional<StartupPortfolioPlan> try_launch_request(Context& app, std::vector<PortfolioNotOpened>& not_opened) {
  auto pending = take_pending_portfolio_open_path(app);
  if (!pending) return std::nullopt;
  if (!path_exists(fs::path(*pending))) {
    startup_plan_log()->warn("prepare_startup_portfolio: ignoring launch request for missing file {}", *pending);
    return std::nullopt;
  }
  auto activated = activate_portfolio_path(app, *pending);
  if (activated) {
    refresh_menu_ignoring_failure(app);
    return open_existing(*pending, StartupSource::launch);
  }
  startup_plan_log()->warn("prepare_startup_portfolio: failed to activate launch-requested portfolio {}: {}", *pending,
                           activated.error());
  note_not_opened(app, not_opened, *pending, activated.error());
  return std::nullopt;
}

// Step 2: the file this session already works on. A page that starts again in a running window (a
// reload) stays on the window's file, whatever another process (a command-line run) wrote as the last
// portfolio meanwhile.
std::optional<StartupPortfolioPlan> try_held(Context& app, std::vector<PortfolioNotOpened>& not_opened) {
  auto held = app.held_portfolio_path();
  if (!held || !path_exists(*held)) return std::nullopt;
  const std::string text = path_text(*held);
  auto activated = activate_portfolio_path(app, text);
  if (activated) {
    refresh_menu_ignoring_failure(app);
    return open_existing(text, StartupSource::recent);
  }
  startup_plan_log()->warn("prepare_startup_portfolio: failed to activate the open portfolio {}: {}", text,
                           activated.error());
  note_not_opened(app, not_opened, text, activated.error());
  return std::nullopt;
}

// Step 3: the last and the recent portfolios. The outer error ends the command.
Result<std::optional<StartupPortfolioPlan>> try_recent(Context& app, std::vector<PortfolioNotOpened>& not_opened) {
  std::vector<std::string> candidates;
  auto written = settings::update_settings(app, [&candidates](settings::AppSettings& s) {
    auto add = [&candidates](std::string_view raw) {
      std::string t = trimmed(raw);
      if (t.empty() || std::find(candidates.begin(), candidates.end(), t) != candidates.end()) return;
      candidates.push_back(std::move(t));
    };
    if (s.last_portfolio_path) add(*s.last_portfolio_path);
    if (s.recent_portfolios) {
      for (const auto& entry : *s.recent_portfolios) add(entry);
    }
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
    s.recent_portfolios = candidates;
    s.last_portfolio_path = candidates.empty() ? std::nullopt : std::optional<std::string>(candidates.front());
  });
  if (!written) return fail(written.error());

  for (const auto& candidate : candidates) {
    // A file an earlier step could not open (it stays in the list when damaged) is not tried again.
    if (std::any_of(not_opened.begin(), not_opened.end(), [&](const auto& f) { return f.file_path == candidate; })) continue;
    // A vanished file would resolve to the default file of the data folder while the answer named
    // the vanished path: skip it instead.
    if (!path_exists(fs::path(candidate))) {
      startup_plan_log()->warn("prepare_startup_portfolio: skipping missing recent portfolio {}", candidate);
      remove_recent_portfolio_entry(app, candidate);
      continue;
    }
    auto activated = activate_portfolio_path(app, candidate);
    if (activated) {
      refresh_menu_ignoring_failure(app);
      return std::optional<StartupPortfolioPlan>(open_existing(candidate, StartupSource::recent));
    }
    startup_plan_log()->warn("prepare_startup_portfolio: failed to activate recent portfolio {}: {}", candidate,
                             activated.error());
    note_not_opened(app, not_opened, candidate, activated.error());
  }
  return std::optional<StartupPortfolioPlan>{};
}

// Step 4: the sample portfolio, copied from the resources when it does not exist yet.
Result<std::optional<StartupPortfolioPlan>> try_sample(Context& app, std::vector<PortfolioNotOpened>& not_opened) {
  const fs::path sample = sample_portfolio_path(app);
  const std::string sample_text = path_text(sample);
  if (!path_exists(sample)) {
    std::optional<fs::path> source;
    for (const auto& candidate : packaged_sample_portfolio_candidates(app)) {
      if (path_exists(candidate)) {
        source = candidate;
        break;
      }
    }
    if (!source) return std::optional<StartupPortfolioPlan>{};
    const fs::path folder = sample.parent_path();
    if (folder.empty()) return fail("failed to resolve sample portfolio directory for " + sample_text);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      // Not fatal: the interface can still create a new portfolio.
      startup_plan_log()->warn("prepare_startup_portfolio: failed to create sample portfolio directory {}: {}",
                               path_text(folder), ec.message());
      return std::optional<StartupPortfolioPlan>{};
    }
    if (auto copied = copy_sample(*source, sample); !copied) {
      return fail("failed to copy bundled sample portfolio from " + path_text(*source) + " to " + sample_text + ": " +
                  copied.error());
    }
    if (auto cleared = portfolio::clear_sqlite_sidecars(sample); !cleared) return fail(cleared.error());
    startup_plan_log()->info("prepare_startup_portfolio: copied bundled sample portfolio to {}", sample_text);
  }
  auto activated = activate_portfolio_path(app, sample_text);
  if (activated) {
    refresh_menu_ignoring_failure(app);
    return std::optional<StartupPortfolioPlan>(open_existing(sample_text, StartupSource::sample));
  }
  startup_plan_log()->warn("prepare_startup_portfolio: failed to activate sample portfolio {}: {}", sample_text,
                           activated.error());
  note_not_opened(app, not_opened, sample_text, activated.error());
  return std::optional<StartupPortfolioPlan>{};
}

}  // namespace

void set_pending_portfolio_open_path(Context& app, std::string path) {
  std::lock_guard lock(app.pending_open_mutex());
  app.pending_open_path() = std::move(path);
}

std::optional<std::string> take_pending_portfolio_open_path(Context& app) {
  std::lock_guard lock(app.pending_open_mutex());
  return std::exchange(app.pending_open_path(), std::nullopt);
}

void clear_pending_portfolio_open_path(Context& app) { (void)take_pending_portfolio_open_path(app); }

fs::path sample_portfolio_path(const Context& app) {
  fs::path folder;
  if (auto documents = app.platform().documents_dir()) folder = *documents / "Portfolios";
  else if (auto home = app.platform().home_dir()) folder = *home / "Documents" / "Portfolios";
  else folder = fs::path("Documents") / "Portfolios";
  return folder / std::string(kSamplePortfolioFileName);
}

std::vector<fs::path> packaged_sample_portfolio_candidates(const Context& app) {
  std::vector<fs::path> roots;
  auto resources = app.platform().resource_dir();
  if (!resources) return {};
  roots.push_back(*resources);
#ifdef ZENTROVA_BUILD_RESOURCE_ROOT
  // A development build runs with the source tree's resources; the sample is generated in the build
  // tree, which is laid out like an installed resource folder.
  std::error_code ec;
  if (fs::equivalent(*resources, fs::path(ZENTROVA_SOURCE_DIR) / "resources", ec) && !ec) {
    roots.emplace_back(ZENTROVA_BUILD_RESOURCE_ROOT);
  }
#endif
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    out.push_back(root / "resources" / "portfolios" / std::string(kSamplePortfolioFileName));
    out.push_back(root / "portfolios" / std::string(kSamplePortfolioFileName));
  }
  return out;
}

Result<StartupPortfolioPlan> prepare_startup_portfolio(Context& app) {
  remove_stale_save_work(app);
  std::vector<PortfolioNotOpened> not_opened;
  auto told = [&not_opened](StartupPortfolioPlan plan) {
    plan.not_opened = std::move(not_opened);
    return plan;
  };
  if (auto launch = try_launch_request(app, not_opened)) return told(std::move(*launch));
  if (auto held = try_held(app, not_opened)) return told(std::move(*held));

  auto recent = try_recent(app, not_opened);
  if (!recent) return fail(recent.error());
  if (*recent) return told(std::move(**recent));

  auto sample = try_sample(app, not_opened);
  if (!sample) return fail(sample.error());
  if (*sample) return told(std::move(**sample));

  refresh_menu_ignoring_failure(app);
  return told(StartupPortfolioPlan{StartupAction::new_portfolio, std::nullopt, std::nullopt, {}});
}

}  // namespace zentrova::session
