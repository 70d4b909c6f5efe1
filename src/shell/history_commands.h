#pragma once
// The quote history, latest-price, metrics and historical-import commands.
#include "shell/dispatch.h"

namespace zentrova::shell {

// Registers save_quote ("row"), save_bulk_quotes ("rows"), delete_quote ("id"), delete_bulk_quotes
// ("ids"), list_all_quotes ("itemId"), list_all_quotes_grouped, get_quote_history ("itemId", "from",
// "to"), get_latest_prices, get_latest_prices_for_items ("itemIds"), get_quote_metrics_grouped
// ("timeframe"), get_quote_metrics_grouped_for_items ("timeframe", "itemIds"), and the asynchronous
// download_historical_quotes and test_historical_import_config ("server", "symbol", "fromDate",
// "toDate"). Also makes portfolio edits clear the quote-metrics cache.
void register_history_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
