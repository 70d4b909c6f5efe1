// The quote commands end to end: zentrova-invoke against a loopback quote server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using nlohmann::json;
using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs the commands in one child process on tmp/root and answers every output line, events
// included, so the result can hold more lines than there were commands.
std::vector<json> run_invoke(const TempDir& tmp, const std::vector<json>& commands) {
  const std::string binary = ZENTROVA_BINARY_DIR "/tools/zentrova-invoke";
  // Not fatal, because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
  std::string input;
  for (const auto& c : commands) input += c.dump() + "\n";
  write_text(tmp / "in.jsonl", input);
  const std::string cmd = binary + " --root '" + (tmp / "root").string() + "' < '" + (tmp / "in.jsonl").string() +
                          "' > '" + (tmp / "out.jsonl").string() + "'";
  // The status stays 0 even when a command answers "err", as the last one of the test does.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<json> out;
  std::istringstream lines(read_text(tmp / "out.jsonl"));
  for (std::string l; std::getline(lines, l);) out.push_back(json::parse(l));
  return out;
}

// The serverId has to equal the name of the server record passed to fetch_quotes, here "loop";
// that is how an item finds its quote source.
json item(const std::string& id, const std::string& symbol) {
  return {{"id", id},
          {"symbol", symbol},
          {"name", "Item " + symbol},
          {"category", "stock"},
          {"color", nullptr},
          {"note", nullptr},
          {"serverId", "loop"},
          {"importServerId", nullptr},
          {"importSymbol", nullptr},
          {"currencyConversionEnabled", false},
          {"currencyConversionItemId", nullptr},
          {"isSystem", false}};
}

TEST(QuotesInvoke, TestServerAndFetchQuotes) {
  LoopbackServer http;
  // The price sits in an inner element with a currency behind it, so the selector's text is more
  // than the number and the regex has to pick out 12.5.
  const std::string aaa_page =
      "<html><body><div class=\"quote\"><span class=\"last\">12.5</span> EUR</div></body></html>";
  LoopbackReply page;
  page.body = aaa_page;
  http.on("/q/AAA", page);
  page.body = "<html><body><div class=\"quote\"><span class=\"last\">7.25</span></div></body></html>";
  http.on("/q/BBB", page);

  // Extraction goes in steps: div.quote selects the text, the named group "price" cuts the number
  // from it, and numberFormat decides how it is read. The symbol placeholder in the URL leads each
  // item to its own page.
  const json server = {{"name", "loop"},
                       {"url", http.url("/q/{symbol}")},
                       {"symbolSearchUrl", nullptr},
                       {"info", nullptr},
                       {"selectorMode", "html"},
                       {"htmlSelector", "div.quote"},
                       {"numberFormat", "en-US"},
                       {"regex", "(?<price>[\\d.]+)"},
                       {"jsonPath", nullptr},
                       {"jsRendered", false},
                       {"historical", nullptr},
                       {"updatedAt", nullptr}};
  TempDir tmp;
  // The items are saved first so that the fetched prices belong to stored items. The listing comes
  // after both test_server and fetch_quotes and thus shows what each of them stored.
  auto out = run_invoke(tmp, {
      {{"cmd", "save_item"}, {"args", {{"item", item("10", "AAA")}}}},
      {{"cmd", "save_item"}, {"args", {{"item", item("11", "BBB")}}}},
      {{"cmd", "test_server"}, {"args", {{"server", server}, {"symbol", "AAA"}}}},
      {{"cmd", "fetch_quotes"}, {"args", {{"items", {item("10", "AAA"), item("11", "BBB")}}, {"servers", {server}}}}},
      {{"cmd", "list_all_quotes"}, {"args", {{"itemId", "10"}}}},
      {{"cmd", "cancel_fetch_quotes"}, {"args", json::object()}},
      {{"cmd", "fetch_quotes"}, {"args", {{"items", json::array()}}}},
  });

  // Events and replies share one output stream. Taking the events out keeps replies[i] the answer
  // to command i, however many events a command emits.
  std::vector<json> replies, progress;
  for (const auto& line : out) {
    if (line.contains("event")) {
      if (line["event"] == "quotes:progress") progress.push_back(line["payload"]);
    } else {
      replies.push_back(line);
    }
  }
  // Fatal, since the checks below index the replies; the message shows the whole output.
  ASSERT_EQ(replies.size(), 7u) << read_text(tmp / "out.jsonl");
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0];
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];

  // The test answers the whole extraction record, every key in its order.
  EXPECT_EQ(replies[2].dump(),
            json::parse(R"({"ok":{"bodyLength":)" + std::to_string(aaa_page.size()) +
                        R"(,"rawBody":"<html><body><div class=\"quote\"><span class=\"last\">12.5</span> EUR</div></body></html>",)"
                        R"("selectorResult":"12.5  EUR","selectorError":null,"raw":"12.5","price":12.5,)"
                        R"("open":null,"low":null,"high":null,"volume":null,"error":null}})")
                .dump());

  // The run answers one result per item and emits one progress event per item.
  ASSERT_TRUE(replies[3].contains("ok")) << replies[3];
  const json& results = replies[3]["ok"];
  // Results come in the order of the requested items, whatever the order of the progress events.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["symbol"], "AAA");
  EXPECT_EQ(results[0]["price"], 12.5);
  EXPECT_EQ(results[0]["error"], nullptr);
  EXPECT_EQ(results[1]["symbol"], "BBB");
  EXPECT_EQ(results[1]["price"], 7.25);
  ASSERT_EQ(progress.size(), 2u);
  // The events are matched by item id, not by position. Two events and two distinct ids together
  // mean one event for each item.
  std::set<std::string> ids;
  for (const auto& p : progress) {
    ids.insert(p["itemId"].get<std::string>());
    // An event carries the same record as the final answer, so a listener need not wait for the
    // end of the run.
    EXPECT_EQ(p["result"], p["itemId"] == "10" ? results[0] : results[1]);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"10", "11"}));

  // The price is stored in the portfolio.
  ASSERT_TRUE(replies[4].contains("ok")) << replies[4];
  // Exactly one quote, though AAA was read twice: test_server reads a price without storing it.
  ASSERT_EQ(replies[4]["ok"].size(), 1u);
  EXPECT_EQ(replies[4]["ok"][0]["price"], 12.5);
  // The stored row takes its time from the fetch result, not from a second look at the clock.
  EXPECT_EQ(replies[4]["ok"][0]["timestamp"], results[0]["timestamp"]);

  // Commands run one after another, so the fetch is over by now and there is nothing to cancel.
  EXPECT_EQ(replies[5], json({{"ok", false}}));
  // An empty item list doesn't excuse the missing servers key; arguments are checked before any
  // work starts.
  EXPECT_EQ(replies[6]["err"], "invalid args `servers` for command `fetch_quotes`: command fetch_quotes missing required key servers");

  // The run's lines reach the log file.
  const auto log = read_text(tmp / "root" / "logs" / "Brantheon.log");
  EXPECT_NE(log.find("completed: succeeded=2 failed/skipped=0 total=2"), std::string::npos) << log;
}

}  // namespace
}  // namespace zentrova
