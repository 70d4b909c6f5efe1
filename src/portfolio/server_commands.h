#pragma once
// The quote-server and import-server commands, and the portfolio's server snapshot: the servers its
// items use, carried in the portfolio file so that it brings them along to another computer.
//
// Log target "app_lib::app_state_ops".
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "db/store.h"
#include "portfolio/server_snapshot.h"
#include "records/server_records.h"

namespace zentrova::portfolio {

inline constexpr std::string_view kServerNameRequired = "Server name is required";

// Rewrites the active portfolio's snapshot: the servers of the shared lists whose names the items use
// (in the shared lists' order), followed by the snapshot's own copies of names in use that the shared
// lists lack. Failures are only logged.
void refresh_server_config_snapshot(Context& app);
// The same on the caller's connection to the portfolio.
void refresh_server_config_snapshot(Context& app, db::Connection& connection);

// The most servers a portfolio file may bring along; a file carrying more has none of them offered.
inline constexpr std::size_t kMaxCarriedServers = 500;

// Offers the active portfolio's snapshot to the user, by name; the shared lists are never changed
// here. A server the user lacks is offered for adding; a server the user has is offered for
// replacing when the file's copy differs and its update time is a later instant than the stored one
// (and not ahead of now). Offers are held until the user decides (resolve_portfolio_servers). A
// snapshot of more than kMaxCarriedServers servers, or with a list longer than kMaxCarriedServerBytes,
// offers nothing; the notice's `refused` says so.
// The notice (servers to add, replacements with every field that differs) waits for the interface.
// Failures are only logged.
void apply_server_config_snapshot(Context& app);
// The same with the snapshot read on the caller's connection to the portfolio.
void apply_server_config_snapshot(Context& app, db::Connection& connection);

// Command: what the last activation offers. The offers are answered until the user decides; the
// refusal once.
records::PortfolioServerNotice take_portfolio_server_notice(Context& app);

// Command: the user's answer to the offered servers. Accepted, each offered copy takes the place of
// the user's server of its name, or is added when the user has none (the lists written, the snapshot
// refreshed, "menu:servers-reload" emitted); declined, the offer is dropped and nothing changes.
// Error: the list write's error text.
[[nodiscard]] Status resolve_portfolio_servers(Context& app, bool accept);

// Commands. A save stamps the server's update time, replaces the first stored server of the same
// name (exact bytes) or appends it, writes the list, refreshes the snapshot and emits
// "menu:servers-reload". A blank name is refused with "Server name is required". A delete removes
// every server of that name (the list is written even when none matched) and, in the same command,
// sets the server column of the active portfolio's items naming it (`server_id` for a quote server,
// `import_server_id` for an import server) to NULL, so no item is left naming a deleted server. The
// items change only when the list was written; a failure to change them is answered with "failed to
// clear the server of items: " or "failed to clear the import server of items: " + message. A
// portfolio that cannot be opened leaves nothing to change: the delete still succeeds.
std::vector<records::QuoteServer> list_servers(Context& app);
[[nodiscard]] Result<records::QuoteServer> save_server(Context& app, const records::QuoteServer& server);
[[nodiscard]] Status delete_server(Context& app, std::string_view name);
std::vector<records::ImportServer> list_import_servers(Context& app);
[[nodiscard]] Result<records::ImportServer> save_import_server(Context& app, const records::ImportServer& server);
[[nodiscard]] Status delete_import_server(Context& app, std::string_view name);

}  // namespace zentrova::portfolio
