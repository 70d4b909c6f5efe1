/*
 * Drives the built zentrova-invoke program through one batch of quote commands and compares each
 * JSON reply, the raw key order and the log file with fixed expectations. The test first creates a
 * portfolio holding one stock item, then starts the child on that root folder with a loopback
 * server standing by for the historical download. All commands run in a single child process, so
 * each sees what the earlier ones stored or deleted, and replies are matched to commands by
 * position. Adding or moving a command therefore shifts the indices of the checks after it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "db/store.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using nlohmann::json;
using zentrova::testing::LoopbackServer;
using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

// Runs zentrova-invoke over command lines and answers its output lines, parsed.
std::vector<json> invoke(const std::filesystem::path& root, const std::vector<json>& commands, const TempDir& tmp) {
  const std::string binary = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";
  // The helper returns a value, so it can't use the fatal ASSERT forms, which need a void
  // function; a failure here is recorded and the run goes on.
  EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
  std::string input;
  // dump() without an indent writes no line breaks and escapes those inside strings, so each
  // command stays on one input line.
  for (const auto& c : commands) input += c.dump() + "\n";
  write_text(tmp / "in.jsonl", input);
  // The single quotes keep a path with spaces together as one shell word.
  const std::string cmd = binary + " --root '" + root.string() + "' < '" + (tmp / "in.jsonl").string() + "' > '" +
                          (tmp / "out.jsonl").string() + "'";
  // A refused command still leaves exit status 0; refusals show up as "err" replies in the output.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<json> out;
  std::istringstream lines(read_text(tmp / "out.jsonl"));
  // json::parse throws on a line that is not JSON, so stray text on standard output fails the
  // test.
  for (std::string l; std::getline(lines, l);) out.push_back(json::parse(l));
  return out;
}

// The default is an empty object rather than null, so a command without arguments still carries an
// "args" object.
json cmd(const std::string& name, json args = json::object()) { return json{{"cmd", name}, {"args", std::move(args)}}; }

// The id is left empty because the store assigns it: the three quotes saved below come back as
// rows 1, 2 and 3.
json quote(const std::string& item, const std::string& ts, double price) {
  return json{{"id", ""}, {"item_id", item}, {"timestamp", ts}, {"price", price}};
}

TEST(HistoryInvoke, QuoteHistoryMetricsAndHistoricalCommands) {
  // The invoked program reads local days (dates of the historical answer, the requested range) in UTC.
  testing::ScopedTz tz("UTC");
  TempDir tmp;
  const auto root = tmp / "root";
  {
    // The block ends before the child starts, so this process no longer holds its database handle
    // when the program opens the same file.
    auto c = db::open_portfolio_db_at(root / "data" / "portfolio.ztvdb");
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(db::ensure_seed_system_items(*c));
    // Quotes below refer to this item by id 3, and its name comes back in the chart log line
    // checked at the end.
    ASSERT_TRUE(c->exec("INSERT INTO items (id, symbol, name, category) VALUES (3, 'ACME', 'Acme Corp', 'stock')"));
  }
  LoopbackServer http;
  testing::LoopbackReply csv;
  // The rows are newest first and 2024-03-05 appears twice, to show that the answer is sorted by
  // date and that the first row of a day, 11, wins over the later 99.
  csv.body = "Date,Close\n2024-03-06,12.5\n2024-03-05,11\n2024-03-05,99\n";
  csv.content_type = "text/csv";
  http.on("/hist", csv);
  // The braces in the URL are placeholders that the program fills in; timeField and priceField are
  // matched to the CSV header without regard to case, "date" finding "Date".
  json server = {{"name", "Loopback"}, {"numberFormat", "en-US"}, {"url", http.url("/hist") + "?s={symbol}&a={fromEpochSec}"},
                 {"format", "csv"}, {"interval", "1d"}, {"timeField", "date"}, {"priceField", "close"}};
  json bad_server = server;
  // The CSV has no such column, which makes the import fail after the download instead of before
  // it.
  bad_server["timeField"] = "Datum";
  // The space in the symbol has to be escaped in the URL, and the start date becomes midnight UTC
  // in epoch seconds, 1709596800.
  json hist_args = {{"server", server}, {"symbol", "BRK B"}, {"fromDate", "2024-03-05"}, {"toDate", "2024-03-06"}};
  json bad_args = hist_args;
  bad_args["server"] = bad_server;

  // The order matters: three valid quotes are saved, a bulk save with one bad item id is refused,
  // the reads follow, and then rows 1 and 2 are deleted before the second listing. The quote given
  // as 10:00+01:00 is stored as 09:00 UTC, which is why the upper bound of the first history
  // request still includes it.
  auto out = invoke(root,
                    {
                        cmd("save_quote", {{"row", quote("3", "2024-03-05T10:00:00Z", 10)}}),
                        cmd("save_bulk_quotes", {{"rows", {quote("3", "2024-03-06T10:00:00Z", 11),
                                                           quote("3", "2024-03-07T10:00:00+01:00", 12)}}}),
                        cmd("save_bulk_quotes", {{"rows", {quote("3", "2024-03-08T10:00:00Z", 13),
                                                           quote("0", "2024-03-09T10:00:00Z", 14)}}}),
                        cmd("list_all_quotes", {{"itemId", "3"}}),
                        cmd("get_quote_history", {{"itemId", "3"}, {"from", "2024-03-06T10:00:00Z"},
                                                  {"to", "2024-03-07T09:00:00Z"}}),
                        cmd("get_quote_history", {{"itemId", "3"}, {"from", "2024-03-06"}, {"to", "2024-03-07"}}),
                        cmd("list_all_quotes_grouped"),
                        cmd("get_latest_prices"),
                        cmd("get_latest_prices_for_items", {{"itemIds", {"3", "x", ""}}}),
                        cmd("get_quote_metrics_grouped", {{"timeframe", "1y"}}),
                        cmd("get_quote_metrics_grouped_for_items", {{"timeframe", "max"}, {"itemIds", {"3"}}}),
                        cmd("delete_quote", {{"id", "abc"}}),
                        cmd("delete_bulk_quotes", {{"ids", {"1", "2"}}}),
                        cmd("list_all_quotes", {{"itemId", "3"}}),
                        cmd("download_historical_quotes", hist_args),
                        cmd("test_historical_import_config", bad_args),
                        cmd("download_historical_quotes", {{"symbol", "X"}}),
                        cmd("get_quote_history", {{"itemId", "3"}}),
                    },
                    tmp);
  // One reply per command; the check is fatal because the lines below index up to 17.
  ASSERT_EQ(out.size(), 18u);
  auto row = [](const char* id, const char* ts, double price) {
    return json{{"id", id}, {"item_id", "3"}, {"timestamp", ts}, {"price", price},
                {"open", nullptr}, {"low", nullptr}, {"high", nullptr}, {"volume", nullptr}};
  };
  EXPECT_EQ(out[0], (json{{"ok", nullptr}}));
  EXPECT_EQ(out[1], (json{{"ok", nullptr}}));
  // The first row of that bulk save is valid, yet the bad second one refuses the whole call.
  EXPECT_EQ(out[2], (json{{"err", "invalid quote item id in bulk save: 0"}}));
  const json all = {row("3", "2024-03-07T09:00:00.000Z", 12), row("2", "2024-03-06T10:00:00.000Z", 11),
                    row("1", "2024-03-05T10:00:00.000Z", 10)};
  EXPECT_EQ(out[3], (json{{"ok", all}})) << "newest first; nothing of the refused bulk save stayed";
  EXPECT_EQ(out[4], (json{{"ok", {all[1], all[0]}}})) << "both bounds inclusive, oldest first";
  EXPECT_EQ(out[5], (json{{"ok", json::array()}})) << "bare dates are no RFC 3339 bounds";
  EXPECT_EQ(out[6], (json{{"ok", {{"3", all}}}}));
  const json latest = {{"item_id", "3"}, {"price", 12.0}, {"timestamp", "2024-03-07T09:00:00.000Z"},
                       {"open", nullptr}, {"low", nullptr}, {"high", nullptr}, {"volume", nullptr}};
  EXPECT_EQ(out[7], (json{{"ok", {latest}}}));
  // The ids "x" and "" are passed over without an error.
  EXPECT_EQ(out[8], (json{{"ok", {latest}}}));
  // The previous quote is the second newest. Both timeframes, 1y and max, reach back to the oldest
  // quote, so the two metrics commands give the same record.
  const json metrics = {{"item_id", "3"}, {"quote_count", 3}, {"latest_timestamp", "2024-03-07T09:00:00.000Z"},
                        {"latest_price", 12.0}, {"previous_timestamp", "2024-03-06T10:00:00.000Z"},
                        {"previous_price", 11.0}, {"timeframe_timestamp", "2024-03-05T10:00:00.000Z"},
                        {"timeframe_price", 10.0}};
  EXPECT_EQ(out[9], (json{{"ok", {metrics}}}));
  EXPECT_EQ(out[10], (json{{"ok", {metrics}}}));
  EXPECT_EQ(out[11], (json{{"err", "invalid quote row id: abc"}}));
  EXPECT_EQ(out[12], (json{{"ok", nullptr}}));
  EXPECT_EQ(out[13], (json{{"ok", {all[0]}}}));
  // A daily row carries a date without a time and is answered at 20:00 UTC of that day.
  EXPECT_EQ(out[14], (json{{"ok",
                            {{{"timestamp", "2024-03-05T20:00:00+00:00"}, {"price", 11.0}, {"open", nullptr},
                              {"low", nullptr}, {"high", nullptr}, {"volume", nullptr}},
                             {{"timestamp", "2024-03-06T20:00:00+00:00"}, {"price", 12.5}, {"open", nullptr},
                              {"low", nullptr}, {"high", nullptr}, {"volume", nullptr}}}}}));
  ASSERT_TRUE(out[15].contains("ok")) << out[15];
  // The test command reports a failed import inside an "ok" record, together with the resolved
  // address and the raw body, instead of answering "err".
  EXPECT_EQ(out[15]["ok"],
            (json{{"resolvedUrl", http.url("/hist") + "?s=BRK%20B&a=1709596800"}, {"bodyLength", csv.body.size()},
                  {"rawBody", csv.body}, {"extractedRows", json::array()},
                  {"error", "Historical CSV missing field: Datum"}}));
  EXPECT_EQ(out[16], (json{{"err", "invalid args `server` for command `download_historical_quotes`: "
                                   "command download_historical_quotes missing required key server"}}));
  EXPECT_EQ(out[17], (json{{"err", "invalid args `from` for command `get_quote_history`: "
                                   "command get_quote_history missing required key from"}}));

  // Key order of the replies is the records' declaration order.
  const std::string raw = read_text(tmp / "out.jsonl");
  // The json type sorts object keys, so the comparisons above can't see their order; these checks
  // search the unparsed text.
  EXPECT_NE(raw.find(R"({"resolvedUrl":)"), std::string::npos);
  EXPECT_NE(raw.find(R"({"item_id":"3","quote_count":3,"latest_timestamp":)"), std::string::npos);
  EXPECT_NE(raw.find(R"({"id":"3","item_id":"3","timestamp":"2024-03-07T09:00:00.000Z","price":12.0,"open":null,)"),
            std::string::npos);

  const std::string log = read_text(root / "logs" / "Brantheon.log");
  // The two rows are those of the history request with full timestamps. The text stops before the
  // duration, which differs from run to run.
  EXPECT_NE(log.find("[app_lib::command_ops][INFO] chart component data load: item_name=Acme Corp rows=2 took "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[app_lib::quote_ops][WARN] get_quote_history: invalid 'from' timestamp '2024-03-06': "),
            std::string::npos);
  EXPECT_NE(log.find("[app_lib::quote_ops][INFO] save_quote: itemId=3 price=10 saved successfully"), std::string::npos);
}

}  // namespace
}  // namespace zentrova
