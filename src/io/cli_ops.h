#pragma once
// The window-less command-line run: its actions in their fixed order, the quote and transaction CSV
// imports and exports, and the selection of the portfolio named on the command line.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "io/cli_options.h"
#include "session/context.h"

namespace zentrova::io {

// A portfolio path made absolute: a relative one against `base_dir`, else the working directory.
// Error: "failed to resolve current working directory: <cause>".
Result<std::string> resolve_cli_portfolio_path(std::string_view path, std::optional<std::string_view> base_dir);

// Succeeds when something exists at the (resolved) path; else "portfolio file does not exist: <path>".
Status require_existing_portfolio_file(std::string_view resolved);

// Resolves a portfolio path (relative: against `base_dir`, else the working directory), records it as
// the active portfolio at the front of the recent list, and leaves it in the pending start-up slot.
// Errors: "failed to resolve current working directory: <cause>", or the settings write's error (the
// slot is then untouched).
Result<std::string> apply_cli_file_selection_with_base_dir(session::Context& app, std::string_view path,
                                                           std::optional<std::string_view> base_dir);

// Opens a portfolio named by the operating system or by a second launch while the program runs: the
// path is selected as with --file (relative: against the working directory), activated without a
// flush of the previous portfolio, the menu rebuilt, "menu:portfolio-changed" emitted and the window
// brought forward. A path where no file exists is refused first ("portfolio file does not exist:
// <resolved path>"): nothing is recorded, the active portfolio stays, no event is emitted. Otherwise
// only the selection's and the activation's errors are returned; the settings written by the
// selection stay when the activation fails.
Status handle_runtime_portfolio_open_request(session::Context& app, std::string_view path);

// Runs the actions of `options` in the fixed order: quote import, transaction import, update, quote
// export, transaction export, quote export next to the file. The first failure ends the run with its
// text. A named portfolio file that does not exist fails the run before any action
// ("portfolio file does not exist: <path>"): the actions never fall back to another portfolio.
Status run_cli_actions(session::Context& app, const CliOptions& options);

// --update: refreshes every item of the active portfolio that has a quote server. Fails with the
// portfolio's error when it cannot be opened, and with "quote update completed with N failed items: "
// + "<symbol>: <the item's error>" of the first three, "; "-separated (then "; and M more"), when some
// item got no price or its price could not be stored.
Status run_cli_update_action(session::Context& app);

// "/data/Depot.ztvdb" -> "/data/Depot.quotes.csv". Errors: "failed to derive export path from
// portfolio: missing parent directory" / "...: invalid file name".
Result<std::string> derive_quotes_export_path_from_portfolio(std::string_view portfolio_path);

// Quote CSV import (all rows checked before any is stored) and export of the whole quote history.
Status run_cli_quote_import_action(session::Context& app, std::string_view path);
Status run_cli_quote_export_action(session::Context& app, std::string_view path);

// Transaction CSV import (all rows checked, then one batch save) and export of every regular item's
// transactions and the user's own deposits and withdrawals on the cash item (cash mirrors excluded).
Status run_cli_transactions_import_action(session::Context& app, std::string_view path);
Status run_cli_transaction_export_action(session::Context& app, std::string_view path);

}  // namespace zentrova::io
