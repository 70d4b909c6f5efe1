#pragma once
// The portfolio file commands: the start-up plan, new, open, open recent, save as, compaction, the
// active path, repair and its target, and the retry of a failed background flush.
#include "shell/dispatch.h"

namespace zentrova::shell {

// prepare_startup_portfolio (StartupPortfolioPlan), new_portfolio, open_portfolio, save_portfolio_as
// (path text or null), open_recent_portfolio ("filePath"; path text or null), compact_portfolio
// (CompactPortfolioResult or null), get_portfolio_path (text), repair_portfolio ("filePath"; text),
// get_portfolio_repair_target ("filePath"; PortfolioRepairTarget), retry_portfolio_flush (null).
void register_lifecycle_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
