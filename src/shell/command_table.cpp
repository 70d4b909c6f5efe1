/*
 * Builds the process-wide list of commands the page can call and the list of events sent to it,
 * and hands the commands to a dispatcher. Small wrappers first bring some operations into a form
 * the row rules accept. The command table is built on the first command_table() call and is
 * constant afterwards; register_commands() walks it and gives the dispatcher one handler per row,
 * bound to that row by reference. A call then goes from the handler to the row's adapter, which
 * decodes the arguments by key, runs the operation and encodes the result. The shape functions
 * held in both tables describe types and take no part in a call.
 */
#include "shell/command_table.h"

#include <chrono>
#include <type_traits>

#include "appinfo/app_info.h"
#include "base/async_runtime.h"
#include "base/logging.h"
#include "io/csv_pick.h"
#include "io/export_ops.h"
#include "io/launch_ops.h"
#include "portfolio/item_ops.h"
#include "portfolio/portfolio_ops.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/server_commands.h"
#include "portfolio/split_ops.h"
#include "portfolio/tx_ops.h"
#include "portfolio/holdings.h"
#include "quotes/historical_import.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "quotes/quote_refresh.h"
#include "quotes/server_probe.h"
#include "runtime/download.h"
#include "runtime/install.h"
#include "runtime/operation.h"
#include "runtime/plan.h"
#include "runtime/runtime_location.h"
#include "runtime/uninstall.h"
#include "session/flush_scheduler.h"
#include "session/lifecycle.h"
#include "session/startup_plan.h"
#include "settings/app_state_ops.h"
#include "shell/command_row.h"
#include "shell/update_commands.h"
#include "shell/menu_events.h"
#include "records/events.h"

namespace zentrova::shell {
namespace {

namespace pf = portfolio;
using records::InvestmentItem;
using records::QuoteServer;

// The operations below adapt one operation each to the table's rules (command_row.h).

// Where a damaged portfolio file would be repaired to, as the object {"path": ...}.
Result<records::PortfolioRepairTarget> repair_target(std::string_view file_path) {
  auto path = pf::get_portfolio_repair_target(file_path);
  if (!path) return fail(path.error());
  // A plain std::string result would be answered as a bare JSON string; as a record it reaches
  // reply_json in encode() and becomes an object.
  return records::PortfolioRepairTarget{std::move(*path)};
}

// Every item, with no caller label in the log line.
Result<std::vector<InvestmentItem>> list_items(pf::Context& app) { return pf::load_items(app); }

// One refresh run with the run's default options.
std::vector<records::QuoteResultOut> refresh_quotes(quotes::Context& app, std::vector<InvestmentItem> items,
                                                    const std::vector<QuoteServer>& servers) {
  // A function pointer carries no default arguments, so a row pointing straight at the run would
  // need a key for each option as well. `items` was moved out of the adapter's decoded values and
  // can be given away; `servers` still refers to them. The result is a plain vector, so this row
  // has no error text beyond that of its arguments.
  return quotes::fetch_and_store_quotes(app, std::move(items), servers);
}

// The chart's range query, with the chart's load line (item name, row count, time taken) when it
// succeeds; a failure answers the query's error text.
Result<std::vector<records::QuoteHistoryRow>> chart_quote_history(session::Context& app, std::string_view item_id,
                                                                  std::string_view from, std::string_view to) {
  // Started before the name lookup, so the logged time covers the lookup and the query together.
  const auto start = std::chrono::steady_clock::now();
  // The name serves the log line alone: an item without one must not stop the query, hence the
  // fallback text.
  auto name = pf::find_item_name_by_id(app, item_id).value_or("<unknown>");
  // The three texts are views of strings owned by the adapter's decoded values, which last until
  // this function has returned and its result is encoded.
  auto rows = quotes::get_quote_history(app, item_id, from, to);
  // Must come before the log line, which reads rows->size() and has no row count to read after a
  // failure.
  if (!rows) return rows;
  // The cast drops the fraction: 12.9 ms is logged as 12, and anything under one millisecond as 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::get("app_lib::command_ops")
      ->info("chart component data load: item_name={} rows={} took {} ms", name, rows->size(), ms);
  return rows;
}

// The quote-server test with its default options.
records::TestServerResultOut test_quote_server(quotes::Context& app, const QuoteServer& server, std::string_view symbol) {
  // Returns a bare record instead of a Result, so once the arguments decode, the outcome of the
  // test can reach the page only through the record's own fields.
  return quotes::probe_server(app, server, symbol);
}

// Ends the program with status 0 at once: no flush of the active portfolio, no dialog.
Status quit_app(session::Context& app) {
  app.platform().request_exit(0);
  // An empty Status is success, which reply() writes as null.
  return {};
}

// Where the sidecar's Node.js comes from, for the settings dialog.
records::JsRuntimeStatus get_js_runtime_status(session::Context& app) {
  return runtime::get_js_runtime_status(app.platform());
}
// The download plan, the install and the uninstall (their rows run on the blocking pool).
Result<runtime::JsRuntimeDownloadPlan> get_js_runtime_download_plan(
    session::Context& app, std::optional<records::JsRuntimeInstallRequest> request) {
  // A `request` that is missing or null in the call arrives here as an empty optional and is
  // passed on as such.
  return runtime::get_js_runtime_download_plan(app, request);
}
Result<records::JsRuntimeOperationResult> install_js_runtime(session::Context& app,
                                                             std::optional<records::JsRuntimeInstallRequest> request) {
  // The runtime:: qualifier is essential: the bare name would find this wrapper, whose parameters
  // are the same, and call itself without end. The same holds for the two functions below.
  return runtime::install_js_runtime(app, request);
}
Result<records::JsRuntimeOperationResult> uninstall_js_runtime(session::Context& app) {
  return runtime::uninstall_js_runtime(app);
}
// Its row is synchronous while the install's row is blocking, so a cancel runs on the dispatching
// thread and needs no turn in the pool where the install is working.
records::JsRuntimeCancelResult cancel_js_runtime_install(session::Context& app) {
  return runtime::cancel_js_runtime_install(app);
}
// The declared size of a download (null when the server declares none).
Result<std::optional<std::uint64_t>> get_url_content_length_head(std::string_view url) {
  // Three outcomes survive the two layers: reply() turns a failure into its error text, encode()
  // turns an empty optional into null, and a present size such as 1048576 goes on to reply_json.
  return runtime::get_url_content_length_head(url);
}

// Keys are matched to parameters by position. chart_quote_history has four parameters, the context
// takes no key, and so its row gives three: "itemId", "from", "to". The compiler checks the number
// of keys but not their order: swapping "from" and "to" would still build and pass each date to
// the wrong parameter. Names and keys are stored as views, so they must be literals or other text
// that outlives the table.
std::vector<Command> build_table() {
  return {
      // Portfolio files. Dialog-driven ones answer the chosen path, or null when the user cancelled.
      sync_row<&session::prepare_startup_portfolio>("prepare_startup_portfolio"),
      sync_row<&session::new_portfolio>("new_portfolio"),
      sync_row<&session::open_portfolio>("open_portfolio"),
      sync_row<&session::open_recent_portfolio>("open_recent_portfolio", "filePath"),
      sync_row<&session::save_portfolio_as>("save_portfolio_as"),
      sync_row<&session::compact_active_portfolio>("compact_portfolio"),
      sync_row<&pf::repair_portfolio>("repair_portfolio", "filePath"),
      sync_row<&repair_target>("get_portfolio_repair_target", "filePath"),
      sync_row<&session::retry_portfolio_flush>("retry_portfolio_flush"),
      sync_row<&session::get_portfolio_path>("get_portfolio_path"),
      sync_row<&session::get_portfolio_read_only>("get_portfolio_read_only"),
      sync_row<&session::take_portfolio_salvage_report>("take_portfolio_salvage_report"),

      // Items.
      sync_row<&list_items>("list_items"),
      sync_row<&pf::save_item>("save_item", "item"),
      sync_row<&pf::delete_item>("delete_item", "id"),
      sync_row<&pf::duplicate_item_with_transactions>("duplicate_item_with_transactions", "sourceItemId"),

      // Transactions and recurring templates.
      sync_row<&pf::list_transactions>("list_transactions", "itemId"),
      sync_row<&pf::list_all_transactions_grouped>("list_all_transactions_grouped"),
      sync_row<&pf::save_transaction>("save_transaction", "tx"),
      sync_row<&pf::delete_transaction>("delete_transaction", "id"),
      sync_row<&pf::save_bulk_transactions>("save_bulk_transactions", "txs"),
      sync_row<&pf::delete_bulk_transactions>("delete_bulk_transactions", "ids"),
      sync_row<&pf::get_qty_and_cost>("get_qty_and_cost", "itemId"),
      sync_row<&pf::list_item_holdings>("list_item_holdings"),
      sync_row<&pf::apply_split_formula>("apply_split_formula", "payload"),
      sync_row<&pf::list_recurring>("list_recurring", "itemId"),
      sync_row<&pf::save_recurring>("save_recurring", "template"),
      sync_row<&pf::delete_recurring>("delete_recurring", "id"),
      sync_row<&pf::generate_recurring_on_startup>("generate_recurring_on_startup"),

      // Quotes and quote history.
      async_row<&refresh_quotes>("fetch_quotes", "items", "servers"),
      sync_row<&quotes::cancel_fetch_quotes>("cancel_fetch_quotes"),
      sync_row<&chart_quote_history>("get_quote_history", "itemId", "from", "to"),
      sync_row<&quotes::list_all_quotes>("list_all_quotes", "itemId"),
      sync_row<&quotes::list_all_quotes_grouped>("list_all_quotes_grouped"),
      sync_row<&quotes::save_quote>("save_quote", "row"),
      sync_row<&quotes::delete_quote>("delete_quote", "id"),
      sync_row<&quotes::save_bulk_quotes>("save_bulk_quotes", "rows"),
      sync_row<&quotes::delete_bulk_quotes>("delete_bulk_quotes", "ids"),
      sync_row<&quotes::replace_total_history>("replace_total_history", "fromDate", "toDate", "rows"),
      sync_row<&quotes::get_latest_prices>("get_latest_prices"),
      sync_row<&quotes::get_latest_prices_for_items>("get_latest_prices_for_items", "itemIds"),
      sync_row<&quotes::get_quote_metrics_grouped>("get_quote_metrics_grouped", "timeframe"),
      sync_row<&quotes::get_quote_metrics_grouped_for_items>("get_quote_metrics_grouped_for_items", "timeframe", "itemIds"),
      async_row<&quotes::download_historical_quotes>("download_historical_quotes", "server", "symbol", "fromDate", "toDate"),
      async_row<&quotes::test_historical_import_config>("test_historical_import_config", "server", "symbol", "fromDate",
                                                        "toDate"),

      // Quote servers and import servers.
      sync_row<&pf::list_servers>("list_servers"),
      sync_row<&pf::save_server>("save_server", "server"),
      sync_row<&pf::delete_server>("delete_server", "name"),
      async_row<&test_quote_server>("test_server", "server", "symbol"),
      sync_row<&pf::list_import_servers>("list_import_servers"),
      sync_row<&pf::save_import_server>("save_import_server", "server"),
      sync_row<&pf::delete_import_server>("delete_import_server", "name"),
      sync_row<&pf::take_portfolio_server_notice>("take_portfolio_server_notice"),
      sync_row<&pf::resolve_portfolio_servers>("resolve_portfolio_servers", "accept"),

      // Settings. get_settings takes no argument: whatever the call carries, a byte body included, is
      // ignored.
      sync_row<&settings::get_settings>("get_settings"),
      sync_row<&settings::save_settings>("save_settings", "settings"),

      // Files.
      sync_row<&io::export_csv>("export_csv", "payload", "suggestedName"),
      sync_row<&io::export_excel>("export_excel", "payload", "suggestedName"),
      sync_row<&io::pick_csv_file>("pick_csv_file", "title"),
      sync_row<&io::open_url>("open_url", "url"),
      sync_row<&io::open_body>("open_body", "body", "mimeHint"),
      sync_row<&io::get_log_path>("get_log_path"),
      sync_row<&io::read_log_content>("read_log_content"),
      sync_row<&io::show_log_file>("show_log_file"),
      sync_row<&show_about_dialog_from_menu>("open_about"),
      sync_row<&quit_app>("quit_app"),

      // JavaScript runtime.
      sync_row<&get_js_runtime_status>("get_js_runtime_status"),
      blocking_row<&uninstall_js_runtime>("uninstall_js_runtime"),
      sync_row<&cancel_js_runtime_install>("cancel_js_runtime_install"),
      async_row<&get_url_content_length_head>("get_url_content_length_head", "url"),
      blocking_row<&get_js_runtime_download_plan>("get_js_runtime_download_plan", "request"),
      blocking_row<&install_js_runtime>("install_js_runtime", "request"),

      // Application updates.
      blocking_row<&check_for_updates>("check_for_updates"),
      blocking_row<&download_and_install_update>("download_and_install_update", "rid"),
      async_row<&get_release_feed_metadata>("get_release_feed_metadata"),

      // Application.
      sync_row<&appinfo::log_info>("log_info", "message"),
      sync_row<&appinfo::log_page>("log_page", "level", "message"),
      sync_row<&appinfo::get_help_text>("get_help_text"),
      sync_row<&appinfo::get_release_notes_text>("get_release_notes_text"),
      sync_row<&appinfo::get_installer_license_text>("get_installer_license_text"),
      sync_row<&appinfo::get_oss_licenses_text>("get_oss_licenses_text"),
      sync_row<&appinfo::get_app_version>("get_app_version"),
      sync_row<&appinfo::get_build_number>("get_build_number"),
      sync_row<&appinfo::get_runtime_platform>("get_runtime_platform"),
      sync_row<&appinfo::health_status>("health_status"),
  };
}

template <class Payload>
std::string payload_shape(records::Declarations& decls, records::Form form) {
  // The branch has to be `if constexpr`: for an event without payload the other one is discarded,
  // so no Codec<void> is ever instantiated.
  if constexpr (std::is_void_v<Payload>) {
    return "null";
  } else {
    return records::Codec<Payload>::shape(decls, form);
  }
}

}  // namespace

std::span<const EventRow> event_table() {
  static const std::vector<EventRow> table = [] {
    std::vector<EventRow> rows;
    // The lambda's template parameter recovers each event's payload type, which the row then keeps
    // only as a pointer to the matching payload_shape instantiation. That lets events of different
    // types share one vector.
    records::for_each_event([&rows]<class Payload>(const records::Event<Payload>& event) {
      // The row's name is a view, so the text behind event.name must last as long as this static
      // table.
      rows.push_back(EventRow{event.name, &payload_shape<Payload>});
    });
    return rows;
  }();
  return table;
}

std::span<const Command> command_table() {
  // Initialised once, on first use, even when several threads arrive together. The vector is
  // const, so its rows keep their addresses, which the handlers made in register_commands() depend
  // on.
  static const std::vector<Command> table = build_table();
  return table;
}

void register_commands(Dispatcher& dispatcher) {
  for (const Command& command : command_table()) {
    // `command` is a reference to an element of the static table, so the captured reference stays
    // valid after the loop ends. Iterating by value, or over a temporary copy of the table, would
    // leave each handler with a dangling row.
    Handler handler = [&command](session::Context& app, const Call& call) { return command.run(app, call, command.keys); };
    // There is no default case: a new Runs value without a case here would leave its rows
    // unregistered, with no error at run time.
    switch (command.runs) {
      case Runs::sync: dispatcher.add_sync(std::string(command.name), std::move(handler)); break;
      case Runs::async: dispatcher.add_async(std::string(command.name), std::move(handler)); break;
      case Runs::blocking: dispatcher.add_blocking(std::string(command.name), std::move(handler)); break;
    }
  }
}

}  // namespace zentrova::shell
