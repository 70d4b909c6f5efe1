#include "shell/command_table.h"

#include <chrono>

#include "base/logging.h"
#include "io/export_ops.h"
#include "portfolio/item_ops.h"
#include "quotes/historical_import.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "quotes/quote_refresh.h"
#include "quotes/server_test.h"
#include "settings/app_state_ops.h"
#include "shell/command_row.h"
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

// The chart's range query, with the chart's load line (item name, row count, time taken).
std::vector<records::QuoteHistoryRow> chart_quote_history(session::Context& app, std::string_view item_id,
                                                          std::string_view from, std::string_view to) {
  const auto start = std::chrono::steady_clock::now();
  auto name = portfolio::find_item_name_by_id(app, item_id).value_or("<unknown>");
  auto rows = quotes::get_quote_history(app, item_id, from, to);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::get("app_lib::command_ops")
      ->info("chart component data load: item_name={} rows={} took {} ms", name, rows.size(), ms);
  return rows;
}

std::vector<Command> build_table() {
  return {
      // Quotes.
      async_row<&refresh_quotes>("fetch_quotes", "items", "servers"),
      sync_row<&quotes::cancel_fetch_quotes>("cancel_fetch_quotes"),
      sync_row<&chart_quote_history>("get_quote_history", "itemId", "from", "to"),
      sync_row<&quotes::list_all_quotes>("list_all_quotes", "itemId"),
      sync_row<&quotes::list_all_quotes_grouped>("list_all_quotes_grouped"),
      sync_row<&quotes::save_quote>("save_quote", "row"),
      sync_row<&quotes::delete_quote>("delete_quote", "id"),
      sync_row<&quotes::save_bulk_quotes>("save_bulk_quotes", "rows"),
      sync_row<&quotes::delete_bulk_quotes>("delete_bulk_quotes", "ids"),
      sync_row<&quotes::get_latest_prices>("get_latest_prices"),
      sync_row<&quotes::get_latest_prices_for_items>("get_latest_prices_for_items", "itemIds"),
      sync_row<&quotes::get_quote_metrics_grouped>("get_quote_metrics_grouped", "timeframe"),
      sync_row<&quotes::get_quote_metrics_grouped_for_items>("get_quote_metrics_grouped_for_items", "timeframe", "itemIds"),
      async_row<&quotes::download_historical_quotes>("download_historical_quotes", "server", "symbol", "fromDate", "toDate"),
      async_row<&quotes::test_historical_import_config>("test_historical_import_config", "server", "symbol", "fromDate",
                                                         "toDate"),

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
  register_lifecycle_commands(dispatcher);
  register_portfolio_commands(dispatcher);
}

}  // namespace zentrova::shell
