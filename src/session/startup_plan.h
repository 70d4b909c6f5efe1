#pragma once
// The portfolio shown at start-up: the file named at launch, else the file this session already works
// on (a page started again in a running window), else the last or a recent portfolio, else the sample portfolio (copied from the resources on first use), else a new one (which the
// interface creates). The chosen file is activated here.
//
// Log target "app_lib::portfolio_ops".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "session/context.h"
#include "records/json_form.h"

namespace zentrova::session {

inline constexpr std::string_view kSamplePortfolioFileName = "Sample-Portfolio.ztvdb";

enum class StartupAction { open_existing, new_portfolio };
// Where the opened file came from: the launch (or an open request), the recent list, the sample.
enum class StartupSource { launch, recent, sample };

// A file the start-up tried and could not open (it exists, but is damaged, held by another program
// or unreadable), with the error text of its activation.
struct PortfolioNotOpened {
  std::string file_path;
  std::string error;
  bool operator==(const PortfolioNotOpened&) const = default;
};

struct StartupPortfolioPlan {
  StartupAction action = StartupAction::new_portfolio;
  std::optional<std::string> file_path;  // the activated path; none with newPortfolio
  std::optional<StartupSource> source;  // none with newPortfolio
  // The files tried before the one opened (or before giving up), in the order tried: the interface
  // tells the user which could not be opened and which is open instead.
  std::vector<PortfolioNotOpened> not_opened;
  bool operator==(const StartupPortfolioPlan&) const = default;
};

// The application's slot of the portfolio path given at launch or by an open request. Setting
// replaces an earlier value; taking empties the slot, so only the first take sees a path. An
// activation (activate_portfolio_path) empties it too. Safe from any thread.
void set_pending_portfolio_open_path(Context& app, std::string path);
std::optional<std::string> take_pending_portfolio_open_path(Context& app);
void clear_pending_portfolio_open_path(Context& app);

// The sample file: "Portfolios/Sample-Portfolio.ztvdb" in the documents folder (or in
// "Documents" of the home folder, or relative when neither resolves).
std::filesystem::path sample_portfolio_path(const Context& app);

// Where a packaged sample may lie, in the order tried: "resources/portfolios/Sample-Portfolio.ztvdb"
// and "portfolios/Sample-Portfolio.ztvdb" in the resource folder. A development build whose resource
// folder is the source tree's also looks in its build tree, where the sample is generated.
std::vector<std::filesystem::path> packaged_sample_portfolio_candidates(const Context& app);

// Chooses and activates the start-up portfolio. Candidates that are missing or cannot be activated
// are skipped with a warning and removed from the recent list (a file another program holds stays
// in it); those that exist but cannot be activated are named in the plan's `not_opened`. Errors only when the cleaned recent
// list cannot be written, or the sample cannot be copied (a sample folder that cannot be created
// only skips the sample).
[[nodiscard]] Result<StartupPortfolioPlan> prepare_startup_portfolio(Context& app);

}  // namespace zentrova::session

namespace zentrova::records {
ZENTROVA_ENUM(session::StartupAction, "openExisting", "newPortfolio");
ZENTROVA_ENUM(session::StartupSource, "launch", "recent", "sample");
ZENTROVA_RECORD_NAMED(session::PortfolioNotOpened, "PortfolioNotOpened");
ZENTROVA_RECORD_NAMED(session::StartupPortfolioPlan, "StartupPortfolioPlan");
}  // namespace zentrova::records
