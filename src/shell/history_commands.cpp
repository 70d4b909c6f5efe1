/*
 * Connects the quote commands to the operations in the quotes namespace. Each handler decodes its
 * named arguments, returns the error of the first one that fails, and otherwise runs the operation
 * on the session context and turns the outcome into reply text. Small helpers cover the outcomes:
 * a value becomes JSON, a bare status becomes null, and the grouped listing is written key by key.
 * The two import commands are registered as asynchronous and share one argument decoder.
 */
#include "shell/history_commands.h"

#include <chrono>

#include "base/logging.h"
#include "portfolio/item_ops.h"
#include "quotes/historical_import.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"

namespace zentrova::shell {
namespace {

// Answers an operation's value, or its error text unchanged.
template <class T>
Result<std::string> reply_result(const Result<T>& r) {
  if (!r) return fail(r.error());
  return reply_json(*r);
}

// A Status carries no value, so success is answered with null. The caller tells success from
// failure by the Result itself, not by the text inside it.
Result<std::string> reply_status(const Status& s) {
  if (!s) return fail(s.error());
  return reply_null();
}

// Builds one JSON object with an item id as each key and that item's rows as its value: ids "a"
// and "b" give an object with the two members "a" and "b". An empty map gives an empty object, not
// null. The map is unordered, so the order of the keys must not be relied on.
std::string grouped_reply(const std::unordered_map<std::string, std::vector<records::QuoteHistoryRow>>& grouped) {
  records::JsonWriter w(false);
  w.begin_object();
  for (const auto& [item_id, rows] : grouped) {
    w.key(item_id);
    // Each key must be followed by exactly one value, so this write has to stay paired with the
    // key call above it.
    records::Codec<std::vector<records::QuoteHistoryRow>>::write(w, rows);
  }
  w.end_object();
  return w.take();
}

// The chart's range query with the load line of the chart component.
std::vector<records::QuoteHistoryRow> chart_quote_history(session::Context& app, const std::string& item_id,
                                                          const std::string& from, const std::string& to) {
  // The steady clock is not moved by changes to the system time, so the span cannot come out
  // negative. It covers the name lookup as well as the range query.
  const auto start = std::chrono::steady_clock::now();
  // The name serves the log line only. An id without a name is logged as "<unknown>" and the query
  // still runs with the id as given.
  auto name = portfolio::find_item_name_by_id(app, item_id).value_or("<unknown>");
  auto rows = quotes::get_quote_history(app, item_id, from, to);
  // The cast cuts off fractions: a load of 1.9 ms is logged as 1, and one below a millisecond as
  // 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::get("app_lib::command_ops")
      ->info("chart component data load: item_name={} rows={} took {} ms", name, rows.size(), ms);
  return rows;
}

// The input that downloading and testing an import have in common. The dates stay text and are
// handed on as received; nothing here checks their format or order.
struct HistoricalArgs {
  records::ImportServer server;
  std::string symbol;
  std::string from_date;
  std::string to_date;
};

// Decodes in the order server, symbol, fromDate, toDate and stops at the first failure. If both
// symbol and toDate are bad, the caller sees only the error for symbol.
Result<HistoricalArgs> historical_args(const Call& call) {
  auto server = call.arg<records::ImportServer>("server");
  if (!server) return fail(server.error());
  auto symbol = call.arg<std::string>("symbol");
  if (!symbol) return fail(symbol.error());
  auto from = call.arg<std::string>("fromDate");
  if (!from) return fail(from.error());
  auto to = call.arg<std::string>("toDate");
  if (!to) return fail(to.error());
  return HistoricalArgs{std::move(*server), std::move(*symbol), std::move(*from), std::move(*to)};
}

}  // namespace

// The handlers capture nothing: context and call arrive with each invocation, so the dispatcher
// reference is used only while this function runs.
void register_history_commands(Dispatcher& d) {
  d.add_sync("save_quote", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto row = call.arg<records::QuoteHistoryRowIn>("row");
    if (!row) return fail(row.error());
    return reply_status(quotes::save_quote(app, *row));
  });
  d.add_sync("save_bulk_quotes", [](session::Context& app, const Call& call) -> Result<std::string> {
    // The whole list is decoded before the operation is called, so one row that fails to decode
    // means that none of the list is stored.
    auto rows = call.arg<std::vector<records::QuoteHistoryRowIn>>("rows");
    if (!rows) return fail(rows.error());
    return reply_status(quotes::save_bulk_quotes(app, *rows));
  });
  d.add_sync("delete_quote", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("id");
    if (!id) return fail(id.error());
    return reply_status(quotes::delete_quote(app, *id));
  });
  d.add_sync("delete_bulk_quotes", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto ids = call.arg<std::vector<std::string>>("ids");
    if (!ids) return fail(ids.error());
    return reply_status(quotes::delete_bulk_quotes(app, *ids));
  });
  d.add_sync("list_all_quotes", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto item_id = call.arg<std::string>("itemId");
    if (!item_id) return fail(item_id.error());
    return reply_json(quotes::list_all_quotes(app, *item_id));
  });
  d.add_sync("list_all_quotes_grouped", [](session::Context& app, const Call&) -> Result<std::string> {
    return grouped_reply(quotes::list_all_quotes_grouped(app));
  });
  d.add_sync("get_quote_history", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto item_id = call.arg<std::string>("itemId");
    if (!item_id) return fail(item_id.error());
    auto from = call.arg<std::string>("from");
    if (!from) return fail(from.error());
    auto to = call.arg<std::string>("to");
    if (!to) return fail(to.error());
    // This command goes through the chart helper rather than calling the query directly, so each
    // load leaves a timed log line.
    return reply_json(chart_quote_history(app, *item_id, *from, *to));
  });
  d.add_sync("get_latest_prices", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_result(quotes::get_latest_prices(app));
  });
  d.add_sync("get_latest_prices_for_items", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto ids = call.arg<std::vector<std::string>>("itemIds");
    if (!ids) return fail(ids.error());
    return reply_result(quotes::get_latest_prices_for_items(app, *ids));
  });
  d.add_sync("get_quote_metrics_grouped", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto timeframe = call.arg<std::string>("timeframe");
    if (!timeframe) return fail(timeframe.error());
    return reply_result(quotes::get_quote_metrics_grouped(app, *timeframe));
  });
  d.add_sync("get_quote_metrics_grouped_for_items", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto timeframe = call.arg<std::string>("timeframe");
    if (!timeframe) return fail(timeframe.error());
    auto ids = call.arg<std::vector<std::string>>("itemIds");
    if (!ids) return fail(ids.error());
    return reply_result(quotes::get_quote_metrics_grouped_for_items(app, *timeframe, *ids));
  });
  // Synchronous commands run one at a time on the main queue, where a long download would hold up
  // menu events and other commands; registering this one as asynchronous keeps it out of that
  // line.
  d.add_async("download_historical_quotes", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto args = historical_args(call);
    if (!args) return fail(args.error());
    return reply_result(
        quotes::download_historical_quotes(app, args->server, args->symbol, args->from_date, args->to_date));
  });
  d.add_async("test_historical_import_config", [](session::Context& app, const Call& call) -> Result<std::string> {
    // Uses the same decoder and passes the same arguments in the same order as the download, so a
    // test exercises the input a download would get.
    auto args = historical_args(call);
    if (!args) return fail(args.error());
    return reply_result(
        quotes::test_historical_import_config(app, args->server, args->symbol, args->from_date, args->to_date));
  });
}

}  // namespace zentrova::shell
