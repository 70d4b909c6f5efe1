// zentrova-invoke end to end: command lines in, JSON lines out, on a root folder of its own; the
// settings, portfolio file, quote and history commands through it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>
#include <sstream>

#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "tools/invoke_fixture.h"

namespace zentrova {
namespace {

using nlohmann::json;
using zentrova::testing::LoopbackReply;
using zentrova::testing::LoopbackServer;
using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

// Splits on '\n'. The newline that ends the last line adds no empty element, while an empty line
// in the middle is kept, so "a\n\nb\n" gives three elements. The size checks below rely on this to
// count output lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A command without arguments is sent with "args":{} and not null. Call sites pass {{"key",
// value}}, which nlohmann turns into an object because each inner pair starts with a string.
json cmd(const std::string& name, json args = json::object()) { return json{{"cmd", name}, {"args", std::move(args)}}; }
// dump() without an indent writes no line breaks and escapes those inside strings, so a command
// fills exactly one input line.
std::string cmd_line(const std::string& name, json args = json::object()) {
  return cmd(name, std::move(args)).dump() + "\n";
}
// The answer to the next dialog the command opens.
std::string answer_line(const json& value) { return json{{"answer", value}}.dump() + "\n"; }

// ---------------------------------------------------------------------------------------------------
// The input stream and the settings commands

TEST(ZentrovaInvoke, RunsCommandsLineByLine) {
  TempDir tmp;
  // nlohmann::json keeps object keys sorted, so these keys are sent in alphabetical order. The
  // order checked in the reply is therefore the program's own and not an echo of the input.
  json settings = {{"proxyUseSystem", true},
                   {"proxyEnabled", false},
                   {"proxyUrl", ""},
                   {"proxyBypass", "localhost"},
                   {"disableIntradayQuoteStorage", true},
                   {"autoMirrorClearingTransaction", false},
                   {"locale", "de-DE"}};
  // Six input lines for five replies: a save, a read, an empty line that is skipped without an
  // answer, an unknown command, a wrongly typed argument and a line that is no JSON. The bad lines
  // come last, so their replies also show that one failure does not end the stream.
  const std::string input = json{{"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump() + "\n" +
                            R"({"cmd":"get_settings","args":{}})"
                            "\n"
                            "\n"
                            R"({"cmd":"get_setting","args":{}})"
                            "\n"
                            R"({"cmd":"save_settings","args":{"settings":{"proxyUseSystem":"yes"}}})"
                            "\n"
                            "not json\n";
  const auto root = tmp / "root";
  // The exit status is 0 although three of the lines are answered with "err": a failed command is
  // reported in its reply and not by the process.
  ASSERT_EQ(run_invoke(tmp, root, input), 0);
  auto out = lines_of(read_text(tmp / "out.jsonl"));
  // Must stay an ASSERT, since out[0] to out[4] are read below without a further check.
  ASSERT_EQ(out.size(), 5u) << read_text(tmp / "out.jsonl");

  // save_settings answers the settings it stored, every key present and in declaration order: the
  // settings as given, except the keys the application keeps, which keep their stored values.
  const std::string saved = out[0];
  // rfind with position 0 can match only at the start, so this is a starts-with test. The raw text
  // is compared because parsing it would sort the keys and lose the order under test.
  EXPECT_EQ(saved.rfind(R"({"ok":{"proxyUseSystem":true,"proxyEnabled":false,"proxyUrl":"","proxyBypass":"localhost",)", 0),
            0u)
      << saved;
  EXPECT_NE(saved.find(R"("lastServerName":null)"), std::string::npos) << "absent keys read as absent";
  EXPECT_NE(saved.find(R"("recentPortfolios":[])"), std::string::npos) << "the application's own keys are kept";
  EXPECT_EQ(out[1], saved) << "get_settings answers what was saved";
  // The name differs from get_settings by one letter: names must match in full, and an unknown one
  // gets an answer of its own instead of being dropped.
  EXPECT_EQ(out[2], R"({"err":"Command get_setting not found"})");
  // The string "yes" is not converted to a boolean. The message names the argument and the
  // command, and callers see this exact text, so it is compared whole.
  EXPECT_EQ(
      out[3],
      R"({"err":"invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"})");
  // Only the start is fixed, because the rest of the message carries the detail for the line that
  // could not be read.
  EXPECT_EQ(out[4].rfind(R"({"err":"invalid input line: )", 0), 0u) << out[4];

  // The configuration went to the root's config folder, the log lines to its log file only.
  auto config = json::parse(read_text(root / "config" / "zentrova-config.json"));
  // The stored file wraps the values in a "settings" object. The locale comes from the first save,
  // so the refused second save did not replace it.
  EXPECT_EQ(config["settings"]["locale"], "de-DE");
  EXPECT_NE(read_text(root / "logs" / "Brantheon.log").find("write_config_json: successfully wrote config"),
            std::string::npos);
}

TEST(ZentrovaInvoke, BadCommandLine) {
  // The program is started without arguments and must end with a non-zero status. Standard input
  // is /dev/null so that it meets the end of input at once and cannot wait for a terminal.
  EXPECT_NE(std::system((std::string(kInvoke) + " < /dev/null 2>/dev/null").c_str()), 0);
}

// ---------------------------------------------------------------------------------------------------
// The portfolio file commands: start-up plan with the generated sample, new, open, open recent, save as,
// compaction and the active path

TEST(LifecycleInvoke, NewOpenSaveAsAndCompactThroughTheCommands) {
  TempDir tmp;
  const auto root = tmp / "root";
  // The test never writes this file: the start-up command has to put it in the documents folder
  // below the root's home. Command 3 then opens it by this path.
  const std::string sample = (root / "home" / "Documents" / "Portfolios" / "Sample-Portfolio.ztvdb").string();
  const std::string first = (root / "home" / "Portfolios" / "First.ztvdb").string();
  // Lies outside the root, so saving a copy is also tried on a folder the program does not manage.
  const std::string second = (tmp / "elsewhere" / "Second.ztvdb").string();
  // Nothing creates this file; command 9 uses it for the error on a recent path that no longer
  // exists.
  const std::string gone = (tmp / "Gone.ztvdb").string();

  // An answer line has to stand before the command whose dialog takes it, because the input is
  // read in order. Commands 4, 9 and 10 get their path as an argument and need none. The numbers
  // at the line ends are those used in the checks below. Twelve commands give twelve answers, and
  // commands 2 to 5 add one event each, so 16 output lines are expected.
  const std::string input = cmd_line("prepare_startup_portfolio") +                            // 1
                            answer_line(first) + cmd_line("new_portfolio") +                   // 2
                            answer_line(sample) + cmd_line("open_portfolio") +                 // 3
                            cmd_line("open_recent_portfolio", {{"filePath", first}}) +         // 4
                            answer_line(second) + cmd_line("save_portfolio_as") +              // 5
                            cmd_line("compact_portfolio") +                                    // 6
                            cmd_line("get_portfolio_path") +                                   // 7
                            answer_line(nullptr) + cmd_line("save_portfolio_as") +             // 8
                            cmd_line("open_recent_portfolio", {{"filePath", gone}}) +          // 9
                            cmd_line("get_portfolio_repair_target", {{"filePath", second}}) +  // 10
                            cmd_line("retry_portfolio_flush") +                                // 11
                            cmd_line("open_recent_portfolio");                                 // 12
  ASSERT_EQ(run_invoke(tmp, root, input), 0);
  const auto out = lines_of(read_text(tmp / "out.jsonl"));
  const std::string all = read_text(tmp / "out.jsonl");
  // Standard output is the JSON-lines stream alone; the new portfolio's console line goes to
  // standard error.
  for (const auto& l : out) EXPECT_TRUE(json::accept(l)) << l;
  EXPECT_NE(
      read_text(tmp / "err.txt").find("[app_lib::portfolio_ops][INFO] new_portfolio: created portfolio at " + first + "\n"),
      std::string::npos);

  const std::string changed = R"({"event":"menu:portfolio-changed","payload":null})";
  // Dumping the path as JSON adds the quotes and any escapes it needs, so the expected line can be
  // compared as exact text.
  auto ok_text = [](const std::string& path) { return R"({"ok":)" + json(path).dump() + "}"; };
  // Nine lines: one for the start-up plan, which emits no event, and an event and an answer for
  // each of commands 2 to 5. Command n from 6 on is then answered at out[n + 3], for example
  // command 6 at out[9] and command 12 at out[15].
  const std::vector<std::string> expected_head = {
      // 1: first start copies the generated sample and activates it.
      R"({"ok":{"action":"openExisting","filePath":)" + json(sample).dump() + R"(,"source":"sample","notOpened":[]}})",
      // 2: the new portfolio emits the event, then answers.
      changed,
      ok_text(first),
      // 3, 4, 5: each switch emits the event before its answer.
      changed,
      ok_text(sample),
      changed,
      ok_text(first),
      changed,
      ok_text(second),
  };
  // 9 + 7 = 16 lines are needed for the highest index read below, out[15]. Extra lines are let
  // through here, so the comparisons still run and show where the output went off; the exact count
  // is checked at the end.
  ASSERT_GE(out.size(), expected_head.size() + 7) << all;
  // EXPECT keeps the loop going, so one run reports every line that differs.
  for (std::size_t i = 0; i < expected_head.size(); ++i) EXPECT_EQ(out[i], expected_head[i]) << "line " << i;

  // 6: compaction answers the path and both sizes.
  auto compacted = json::parse(out[9]);
  ASSERT_TRUE(compacted.contains("ok")) << out[9];
  EXPECT_EQ(compacted["ok"]["path"], second);
  // The sizes depend on the file's content, so only their relation is checked: compaction may not
  // enlarge the file, and equal sizes are allowed when there is nothing to reclaim.
  EXPECT_GT(compacted["ok"]["beforeBytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(compacted["ok"]["afterBytes"].get<std::uint64_t>(), compacted["ok"]["beforeBytes"].get<std::uint64_t>());
  // 7: the active path is the copy.
  EXPECT_EQ(out[10], ok_text(second));
  // 8: a cancelled save dialog answers null.
  EXPECT_EQ(out[11], R"({"ok":null})");
  // 9: a vanished recent path.
  EXPECT_EQ(out[12], R"({"err":)" + json("portfolio file does not exist: " + gone).dump() + "}");
  // 10, 11: the repair target and the manual flush retry.
  EXPECT_EQ(out[13], R"({"ok":{"path":)" + json((tmp / "elsewhere" / "Second-recovered.ztvdb").string()).dump() + "}}");
  EXPECT_EQ(out[14], R"({"ok":null})");
  // 12: a missing argument.
  EXPECT_EQ(
      out[15],
      R"({"err":"invalid args `filePath` for command `open_recent_portfolio`: command open_recent_portfolio missing required key filePath"})");
  // The exact count also shows that the cancelled save and the failed open emit no event. One more
  // event from either would make 17 lines and shift the answers after it.
  EXPECT_EQ(out.size(), 16u) << all;

  // The files: the sample in the documents folder, the copy complete, the former files kept.
  EXPECT_TRUE(std::filesystem::exists(sample));
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  auto config = json::parse(read_text(root / "config" / "zentrova-config.json"));
  EXPECT_EQ(config["settings"]["lastPortfolioPath"], second);
  // The most recent comes first and each path appears once. The order of use was sample, first,
  // sample, first, second, which leaves second, first, sample. The path that failed to open is not
  // listed.
  EXPECT_EQ(config["settings"]["recentPortfolios"], (json{second, first, sample}));
  const std::string log = read_text(root / "logs" / "Brantheon.log");
  // The log line that announces the timer is enough here, so the test does not have to wait the
  // 300 seconds.
  EXPECT_NE(
      log.find("portfolio_flush_timer: scheduled token=1 reason='reset_system_items_for_new_portfolio' delay_secs=300"),
      std::string::npos);
  EXPECT_NE(log.find("save_portfolio_as: saved to " + second), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// The quote commands against a loopback quote server

TEST(QuotesInvoke, TestServerAndFetchQuotes) {
  LoopbackServer http;
  // Kept in a variable because its text and its length are both expected in the test_server reply.
  // The " EUR" after the span makes the selected text more than a bare number, so the regex has
  // work to do.
  const std::string aaa_page = "<html><body><div class=\"quote\"><span class=\"last\">12.5</span> EUR</div></body></html>";
  LoopbackReply page;
  page.body = aaa_page;
  http.on("/q/AAA", page);
  page.body = "<html><body><div class=\"quote\"><span class=\"last\">7.25</span></div></body></html>";
  http.on("/q/BBB", page);

  // {symbol} in the URL is replaced by the item's symbol, so AAA is asked for at /q/AAA, one of
  // the two paths registered above. In html mode the selector picks the element and the named
  // group "price" in the regex picks the number from its text.
  const json server = {{"name", "loop"},          {"url", http.url("/q/{symbol}")}, {"symbolSearchUrl", nullptr},
                       {"info", nullptr},         {"selectorMode", "html"},         {"htmlSelector", "div.quote"},
                       {"numberFormat", "en-US"}, {"regex", "(?<price>[\\d.]+)"},   {"jsonPath", nullptr},
                       {"jsRendered", false},     {"historical", nullptr},          {"updatedAt", nullptr}};
  TempDir tmp;
  // The order matters: the items are saved before quotes are fetched for them, the stored quote is
  // listed after the fetch, and the cancel comes when the fetch has already answered. The last
  // command leaves out "servers" on purpose.
  auto out = invoke(
      tmp / "root", tmp,
      {
          {{"cmd", "save_item"}, {"args", {{"item", item("10", "AAA")}}}},
          {{"cmd", "save_item"}, {"args", {{"item", item("11", "BBB")}}}},
          {{"cmd", "test_server"}, {"args", {{"server", server}, {"symbol", "AAA"}}}},
          {{"cmd", "fetch_quotes"}, {"args", {{"items", {item("10", "AAA"), item("11", "BBB")}}, {"servers", {server}}}}},
          {{"cmd", "list_all_quotes"}, {"args", {{"itemId", "10"}}}},
          {{"cmd", "cancel_fetch_quotes"}, {"args", json::object()}},
          {{"cmd", "fetch_quotes"}, {"args", {{"items", json::array()}}}},
      });

  // Events and replies share one output stream. Only with the events taken out does replies[i]
  // belong to the i-th command; events other than quotes:progress are dropped.
  std::vector<json> replies, progress;
  for (const auto& line : out) {
    if (line.contains("event")) {
      if (line["event"] == "quotes:progress") progress.push_back(line["payload"]);
    } else {
      replies.push_back(line);
    }
  }
  ASSERT_EQ(replies.size(), 7u) << read_text(tmp / "out.jsonl");
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0];
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];

  // The test answers the whole extraction record, every key in its order.
  EXPECT_EQ(replies[2].dump(),
            json::parse(
                R"({"ok":{"bodyLength":)" + std::to_string(aaa_page.size()) +
                R"(,"rawBody":"<html><body><div class=\"quote\"><span class=\"last\">12.5</span> EUR</div></body></html>",)"
                R"("selectorResult":"12.5  EUR","selectorError":null,"raw":"12.5","price":12.5,)"
                R"("open":null,"low":null,"high":null,"volume":null,"error":null}})")
                .dump());

  // The run answers one result per item and emits one progress event per item.
  ASSERT_TRUE(replies[3].contains("ok")) << replies[3];
  // The results are expected in the order of the requested items, AAA then BBB.
  const json& results = replies[3]["ok"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["symbol"], "AAA");
  EXPECT_EQ(results[0]["price"], 12.5);
  EXPECT_EQ(results[0]["error"], nullptr);
  EXPECT_EQ(results[1]["symbol"], "BBB");
  EXPECT_EQ(results[1]["price"], 7.25);
  ASSERT_EQ(progress.size(), 2u);
  // The events may arrive in either order, so the ids are collected in a set and each payload is
  // matched by its item id. Two events and two distinct ids together mean one event per item.
  std::set<std::string> ids;
  for (const auto& p : progress) {
    ids.insert(p["itemId"].get<std::string>());
    EXPECT_EQ(p["result"], p["itemId"] == "10" ? results[0] : results[1]);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"10", "11"}));

  // The price is stored in the portfolio.
  ASSERT_TRUE(replies[4].contains("ok")) << replies[4];
  // One row, although the page was read twice, by test_server and by fetch_quotes. Its timestamp
  // equals the one in the fetch result, so the reply shows what was stored.
  ASSERT_EQ(replies[4]["ok"].size(), 1u);
  EXPECT_EQ(replies[4]["ok"][0]["price"], 12.5);
  EXPECT_EQ(replies[4]["ok"][0]["timestamp"], results[0]["timestamp"]);

  // No fetch is running at this point, so there is nothing to cancel and the answer is false, not
  // an error.
  EXPECT_EQ(replies[5], json({{"ok", false}}));
  // The missing argument is reported even though the item list is empty: arguments are checked
  // before the command looks at its work.
  EXPECT_EQ(replies[6]["err"],
            "invalid args `servers` for command `fetch_quotes`: command fetch_quotes missing required key servers");

  // The run's lines reach the log file.
  const auto log = read_text(tmp / "root" / "logs" / "Brantheon.log");
  EXPECT_NE(log.find("completed: succeeded=2 failed/skipped=0 total=2"), std::string::npos) << log;
}

// The server test through the command table reads a page's number by the server's number format:
// "1.234,56" is 1234.56 under it-IT and 1.23456 under en-US, as the refresh would store it.
TEST(QuotesInvoke, TestServerReadsThePageByTheNumberFormat) {
  LoopbackServer http;
  LoopbackReply page;
  page.body = "<p>Ultimo: <b>1.234,56</b></p>";
  http.on("/q/ENI", page);
  // Both configurations differ in the number format alone. The regex ".+" passes the whole text of
  // the b element on, so the format by itself decides how "1.234,56" is read.
  auto server = [&](const std::string& format) {
    return json{{"name", "loop"},
                {"url", http.url("/q/{symbol}")},
                {"symbolSearchUrl", nullptr},
                {"info", nullptr},
                {"selectorMode", "html"},
                {"htmlSelector", "b"},
                {"numberFormat", format},
                {"regex", ".+"},
                {"jsonPath", nullptr},
                {"jsRendered", false},
                {"historical", nullptr},
                {"updatedAt", nullptr}};
  };
  TempDir tmp;
  auto out = invoke(tmp / "root", tmp,
                    {
                        {{"cmd", "test_server"}, {"args", {{"server", server("it-IT")}, {"symbol", "ENI"}}}},
                        {{"cmd", "test_server"}, {"args", {{"server", server("en-US")}, {"symbol", "ENI"}}}},
                    });
  ASSERT_EQ(out.size(), 2u) << read_text(tmp / "out.jsonl");
  ASSERT_TRUE(out[0].contains("ok")) << out[0];
  EXPECT_EQ(out[0]["ok"]["raw"], "1.234,56");
  EXPECT_EQ(out[0]["ok"]["price"], 1234.56);
  EXPECT_EQ(out[0]["ok"]["error"], nullptr);
  // Under en-US the comma is a grouping sign and is dropped, while the point is the decimal sign:
  // "1.234,56" becomes 1.23456.
  EXPECT_EQ(out[1]["ok"]["price"], 1.23456);
}

// ---------------------------------------------------------------------------------------------------
// The quote history, metrics and historical import commands

json quote(const std::string& item, const std::string& ts, double price) {
  // The empty id marks a new row; the stored rows come back with ids "1", "2" and "3". The keys
  // open, low, high and volume are left out here and are answered as null.
  return json{{"id", ""}, {"item_id", item}, {"timestamp", ts}, {"price", price}};
}

TEST(HistoryInvoke, QuoteHistoryMetricsAndHistoricalCommands) {
  // The invoked program reads local days (dates of the historical answer, the requested range) in UTC.
  testing::ScopedTz tz("UTC");
  TempDir tmp;
  const auto root = tmp / "root";
  {
    // No command below opens a portfolio, so the program has to find this file by its place under
    // the root. The inner scope destroys the connection before the program starts on the same
    // file.
    auto c = portfolio::open_portfolio_db_at(root / "data" / "portfolio.ztvdb");
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(portfolio::ensure_seed_system_items(*c));
    testing::insert_item_row(*c, testing::item_named("Acme Corp").id("3").symbol("ACME"));
  }
  LoopbackServer http;
  testing::LoopbackReply csv;
  // The rows run from new to old and 2024-03-05 occurs twice, with 11 and then 99, to test sorting
  // and the choice between duplicates. The header's capitals differ from the configured "date" and
  // "close", so the columns have to be found regardless of case.
  csv.body = "Date,Close\n2024-03-06,12.5\n2024-03-05,11\n2024-03-05,99\n";
  csv.content_type = "text/csv";
  http.on("/hist", csv);
  json server = {
      {"name", "Loopback"},   {"numberFormat", "en-US"}, {"url", http.url("/hist") + "?s={symbol}&a={fromEpochSec}"},
      {"format", "csv"},      {"interval", "1d"},        {"timeField", "date"},
      {"priceField", "close"}};
  json bad_server = server;
  // The CSV has no such column. The changes are made on copies, so hist_args stays valid for the
  // download.
  bad_server["timeField"] = "Datum";
  json hist_args = {{"server", server}, {"symbol", "BRK B"}, {"fromDate", "2024-03-05"}, {"toDate", "2024-03-06"}};
  json bad_args = hist_args;
  bad_args["server"] = bad_server;

  // out[i] answers the i-th command, counted from 0. The commands build on each other: the first
  // save makes row 1, the first bulk save rows 2 and 3, and the reads in between see these until
  // the bulk delete removes rows 1 and 2. A command inserted in the middle shifts all later
  // indexes.
  auto out = invoke(
      root, tmp,
      {
          cmd("save_quote", {{"row", quote("3", "2024-03-05T10:00:00Z", 10)}}),
          cmd("save_bulk_quotes",
              {{"rows", {quote("3", "2024-03-06T10:00:00Z", 11), quote("3", "2024-03-07T10:00:00+01:00", 12)}}}),
          cmd("save_bulk_quotes",
              {{"rows", {quote("3", "2024-03-08T10:00:00Z", 13), quote("0", "2024-03-09T10:00:00Z", 14)}}}),
          cmd("list_all_quotes", {{"itemId", "3"}}),
          cmd("get_quote_history", {{"itemId", "3"}, {"from", "2024-03-06T10:00:00Z"}, {"to", "2024-03-07T09:00:00Z"}}),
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
      });
  ASSERT_EQ(out.size(), 18u);
  auto row = [](const char* id, const char* ts, double price) {
    return json{{"id", id},        {"item_id", "3"}, {"timestamp", ts}, {"price", price},
                {"open", nullptr}, {"low", nullptr}, {"high", nullptr}, {"volume", nullptr}};
  };
  EXPECT_EQ(out[0], (json{{"ok", nullptr}}));
  EXPECT_EQ(out[1], (json{{"ok", nullptr}}));
  // The first row of this bulk save is valid and only the second, with item id 0, is refused. The
  // price 13 is missing from the next listing, so a bulk save stores either all of its rows or
  // none.
  EXPECT_EQ(out[2], (json{{"err", "invalid quote item id in bulk save: 0"}}));
  // Timestamps are stored in UTC with milliseconds: "2024-03-07T10:00:00+01:00" comes back as
  // "2024-03-07T09:00:00.000Z".
  const json all = {row("3", "2024-03-07T09:00:00.000Z", 12), row("2", "2024-03-06T10:00:00.000Z", 11),
                    row("1", "2024-03-05T10:00:00.000Z", 10)};
  EXPECT_EQ(out[3], (json{{"ok", all}})) << "newest first; nothing of the refused bulk save stayed";
  // Each bound equals the time of a row, 10:00 for row 2 and 09:00 for row 3 after its conversion
  // to UTC, so an exclusive bound would lose one of them.
  EXPECT_EQ(out[4], (json{{"ok", {all[1], all[0]}}})) << "both bounds inclusive, oldest first";
  // The ASSERT protects the next line, where get<std::string>() would throw if "err" were absent.
  ASSERT_TRUE(out[5].contains("err")) << "bare dates are no RFC 3339 bounds: " << out[5];
  EXPECT_TRUE(out[5]["err"].get<std::string>().starts_with("get_quote_history: invalid 'from' timestamp '")) << out[5];
  EXPECT_EQ(out[6], (json{{"ok", {{"3", all}}}}));
  const json latest = {{"item_id", "3"},   {"price", 12.0},  {"timestamp", "2024-03-07T09:00:00.000Z"},
                       {"open", nullptr},  {"low", nullptr}, {"high", nullptr},
                       {"volume", nullptr}};
  EXPECT_EQ(out[7], (json{{"ok", {latest}}}));
  // The ids "x" and "" match nothing and are passed over without an error, so the answer equals
  // the one for all items.
  EXPECT_EQ(out[8], (json{{"ok", {latest}}}));
  // Latest is row 3 with 12 and previous is row 2 with 11. The timeframe fields hold the oldest
  // row, with 10, for "1y" as well as for "max", so both commands give the same record.
  const json metrics = {{"item_id", "3"},
                        {"quote_count", 3},
                        {"latest_timestamp", "2024-03-07T09:00:00.000Z"},
                        {"latest_price", 12.0},
                        {"previous_timestamp", "2024-03-06T10:00:00.000Z"},
                        {"previous_price", 11.0},
                        {"timeframe_timestamp", "2024-03-05T10:00:00.000Z"},
                        {"timeframe_price", 10.0}};
  EXPECT_EQ(out[9], (json{{"ok", {metrics}}}));
  EXPECT_EQ(out[10], (json{{"ok", {metrics}}}));
  EXPECT_EQ(out[11], (json{{"err", "invalid quote row id: abc"}}));
  EXPECT_EQ(out[12], (json{{"ok", nullptr}}));
  EXPECT_EQ(out[13], (json{{"ok", {all[0]}}}));
  // The rows come out oldest first, and of the two for 2024-03-05 the first in the file is kept,
  // so the price is 11 and not 99. A date without a time is stamped 20:00. The row of toDate
  // itself is included.
  EXPECT_EQ(out[14], (json{{"ok",
                            {{{"timestamp", "2024-03-05T20:00:00+00:00"},
                              {"price", 11.0},
                              {"open", nullptr},
                              {"low", nullptr},
                              {"high", nullptr},
                              {"volume", nullptr}},
                             {{"timestamp", "2024-03-06T20:00:00+00:00"},
                              {"price", 12.5},
                              {"open", nullptr},
                              {"low", nullptr},
                              {"high", nullptr},
                              {"volume", nullptr}}}}}));
  ASSERT_TRUE(out[15].contains("ok")) << out[15];
  // A bad configuration is reported inside an "ok" record, so the user still sees the resolved URL
  // and the body that was received. The space in "BRK B" is encoded as %20, and 1709596800 is
  // 2024-03-05 00:00 UTC, which is why the time zone is fixed above.
  EXPECT_EQ(out[15]["ok"], (json{{"resolvedUrl", http.url("/hist") + "?s=BRK%20B&a=1709596800"},
                                 {"bodyLength", csv.body.size()},
                                 {"rawBody", csv.body},
                                 {"extractedRows", json::array()},
                                 {"error", "Historical CSV missing field: Datum"}}));
  // The dates are missing too, but only the first missing argument is named; the same holds for
  // "from" and "to" in the next check.
  EXPECT_EQ(out[16], (json{{"err",
                            "invalid args `server` for command `download_historical_quotes`: "
                            "command download_historical_quotes missing required key server"}}));
  EXPECT_EQ(out[17], (json{{"err",
                            "invalid args `from` for command `get_quote_history`: "
                            "command get_quote_history missing required key from"}}));

  // Key order of the replies is the records' declaration order.
  const std::string raw = read_text(tmp / "out.jsonl");
  EXPECT_NE(raw.find(R"({"resolvedUrl":)"), std::string::npos);
  EXPECT_NE(raw.find(R"({"item_id":"3","quote_count":3,"latest_timestamp":)"), std::string::npos);
  // In the JSON a whole price keeps its decimal, 12.0, while the log line checked below writes the
  // price 10 without one.
  EXPECT_NE(raw.find(R"({"id":"3","item_id":"3","timestamp":"2024-03-07T09:00:00.000Z","price":12.0,"open":null,)"),
            std::string::npos);

  const std::string log = read_text(root / "logs" / "Brantheon.log");
  // rows=2 is the answer of the first get_quote_history, with the item's name looked up from its
  // id. The searched text stops after "took " because the duration varies.
  EXPECT_NE(log.find("[app_lib::command_ops][INFO] chart component data load: item_name=Acme Corp rows=2 took "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[app_lib::quote_ops][WARN] get_quote_history: invalid 'from' timestamp '2024-03-06': "),
            std::string::npos);
  EXPECT_NE(log.find("[app_lib::quote_ops][INFO] save_quote: itemId=3 price=10 saved successfully"), std::string::npos);
}

}  // namespace
}  // namespace zentrova
