/*
 * Registers the commands that refresh quotes, cancel a refresh and test one server. The refresh
 * and the test are added as async and the cancel as sync; each passes its arguments to the quotes
 * module and writes the answer as JSON.
 */
#include "shell/quote_commands.h"

#include "quotes/quote_refresh.h"
#include "quotes/server_test.h"

namespace zentrova::shell {

void register_quote_commands(Dispatcher& dispatcher) {
  dispatcher.add_async("fetch_quotes", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto items = call.arg<std::vector<records::InvestmentItem>>("items");
    if (!items) return fail(items.error());
    auto servers = call.arg<std::vector<records::QuoteServer>>("servers");
    if (!servers) return fail(servers.error());
    // Reached only when both lists could be read, so a bad "servers" argument starts no refresh.
    // The items are moved because the handler has no further use for them.
    return reply_json(quotes::fetch_and_store_quotes(app, std::move(*items), *servers));
  });
  dispatcher.add_sync("cancel_fetch_quotes", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_bool(quotes::cancel_fetch_quotes(app));
  });
  dispatcher.add_async("test_server", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto server = call.arg<records::QuoteServer>("server");
    if (!server) return fail(server.error());
    auto symbol = call.arg<std::string>("symbol");
    if (!symbol) return fail(symbol.error());
    return reply_json(quotes::test_server(app, *server, *symbol));
  });
}

}  // namespace zentrova::shell
