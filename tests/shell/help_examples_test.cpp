// The help's configuration examples are configurations this program reads: each quote-server example
// is a valid server and finds the price in an answer of the kind it describes, and each history
// example is a valid history block. A reader who copies one gets a working server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appinfo/app_info.h"
#include "quotes/quote_extract.h"
#include "records/json_form.h"
#include "records/server_records.h"

namespace zentrova::shell {
namespace {

// The ```json blocks of the help text, in order.
std::vector<std::string> json_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  const std::string_view open = "```json\n";
  for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    at += open.size();
    const auto end = text.find("```", at);
    if (end == std::string_view::npos) break;
    blocks.emplace_back(text.substr(at, end - at));
    at = end + 3;
  }
  return blocks;
}

TEST(HelpExamples, QuoteServersReadAndFindThePrice) {
  struct Case {
    std::string name, body;
    double price;
  };
  const std::vector<Case> cases = {
      {"Example HTML", R"(<html><body><p>Acme <span class="last-price">1,234.56</span> USD</p></body></html>)", 1234.56},
      {"Example JSON", R"({"quote": {"last": 98.25, "volume": 1200}})", 98.25},
      {"Example Text", "Name: Acme\nLast: 1.234,56\nChange: +0,4 %\n", 1234.56},
  };
  std::vector<records::QuoteServer> servers;
  for (const auto& block : json_blocks(appinfo::help_text())) {
    if (block.find("\"selectorMode\"") == std::string::npos) continue;
    auto server = records::from_text<records::QuoteServer>(block);
    ASSERT_TRUE(server.has_value()) << server.error() << "\n" << block;
    servers.push_back(*server);
  }
  ASSERT_EQ(servers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(servers[i].name, cases[i].name);
    const auto out = quotes::extract_quote_fields(cases[i].body, servers[i]);
    EXPECT_FALSE(out.error.has_value()) << cases[i].name << ": " << out.error.value_or("");
    EXPECT_EQ(out.price, cases[i].price) << cases[i].name;
  }
}

TEST(HelpExamples, HistoryBlocksRead) {
  int read = 0;
  for (const auto& block : json_blocks(appinfo::help_text())) {
    if (block.find("\"priceField\"") == std::string::npos) continue;
    auto config = records::from_text<records::HistoricalQuoteConfig>(block);
    EXPECT_TRUE(config.has_value()) << config.error() << "\n" << block;
    ++read;
  }
  EXPECT_EQ(read, 2);
}

}  // namespace
}  // namespace zentrova::shell
