#pragma once
// The quote refresh and quote-server test commands.
#include "shell/dispatch.h"

namespace zentrova::shell {

// fetch_quotes (async; "items": list of InvestmentItem, "servers": list of QuoteServer) answers the
// refresh run's results; cancel_fetch_quotes (no arguments) answers whether a run was running;
// test_server (async; "server": QuoteServer, "symbol": text) answers the TestServerResultOut.
void register_quote_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
