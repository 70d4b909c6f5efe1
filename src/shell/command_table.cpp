#include "shell/command_table.h"

#include "io/export_ops.h"
#include "quotes/quote_refresh.h"
#include "quotes/server_test.h"
#include "settings/app_state_ops.h"
#include "shell/command_row.h"
#include "shell/history_commands.h"
#include "shell/lifecycle_commands.h"
#include "shell/portfolio_commands.h"

namespace zentrova::shell {
namespace {

using records::InvestmentItem;
using records::QuoteServer;

// One refresh run with the run's default options.
std::vector<records::QuoteResultOut> refresh_quotes(quotes::Context& app, std::vector<InvestmentItem> items,
                                                    const std::vector<QuoteServer>& servers) {
  return quotes::fetch_and_store_quotes(app, std::move(items), servers);
}

// The quote-server test with its default options.
records::TestServerResultOut test_quote_server(quotes::Context& app, const QuoteServer& server,
                                               std::string_view symbol) {
  return quotes::test_server(app, server, symbol);
}

std::vector<Command> build_table() {
  return {
      // Quotes.
      async_row<&refresh_quotes>("fetch_quotes", "items", "servers"),
      sync_row<&quotes::cancel_fetch_quotes>("cancel_fetch_quotes"),

      // Quote servers.
      async_row<&test_quote_server>("test_server", "server", "symbol"),

      // Settings. get_settings takes no argument: whatever the call carries, a byte body included, is
      // ignored.
      sync_row<&settings::get_settings>("get_settings"),
      sync_row<&settings::save_settings>("save_settings", "settings"),

      // Files.
      sync_row<&io::export_csv>("export_csv", "payload", "suggestedName"),
      sync_row<&io::export_excel>("export_excel", "payload", "suggestedName"),
  };
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

void register_commands(Dispatcher& dispatcher) {
  for (const Command& command : command_table()) {
    Handler handler = [&command](session::Context& app, const Call& call) {
      return command.run(app, call, command.keys);
    };
    if (command.runs == Runs::async) dispatcher.add_async(std::string(command.name), std::move(handler));
    else dispatcher.add_sync(std::string(command.name), std::move(handler));
  }
  register_history_commands(dispatcher);
  register_lifecycle_commands(dispatcher);
  register_portfolio_commands(dispatcher);
}

}  // namespace zentrova::shell
