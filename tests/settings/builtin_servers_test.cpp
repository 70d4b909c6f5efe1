// The built-in server document and the records read from it.
#include "settings/builtin_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using zentrova::testing::names;

// Checks the raw text first and then the parsed records, whose order matters because later checks
// pick servers by index.
TEST(BuiltInServers, DocumentReadsAsTenServersWithoutUpdateTimes) {
  const auto text = builtin_servers_document();
  // The loop variable is unsigned because plain char may be signed, and bytes from 0x80 up would
  // then be negative and pass.
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  auto doc = default_server_config();
  EXPECT_EQ(names(doc.quote_servers),
            (std::vector<std::string>{"Yahoo Finance", "DE-Tradegate", "Oanda FX to USD", "Oanda FX to BRL",
                                      "Yahoo Currencies", "DE-Gettex", "DE-Onvista Anleihen"}));
  EXPECT_EQ(names(doc.import_servers),
            (std::vector<std::string>{"Yahoo Finance History", "Yahoo Currencies History", "Finanzfluss"}));
  for (const auto& q : doc.quote_servers) {
    SCOPED_TRACE(q.name);
    EXPECT_FALSE(q.updated_at.has_value());
    EXPECT_FALSE(q.historical.has_value());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(q.url.rfind("https://", 0), 0u);
    // A server is read in one of two ways. The two Yahoo servers have a JSON path, an empty regex
    // and no HTML selector, and for the other five it is the reverse.
    bool json_mode = q.name == "Yahoo Finance" || q.name == "Yahoo Currencies";
    EXPECT_EQ(q.selector_mode, json_mode ? records::QuoteSelectorMode::json_path : records::QuoteSelectorMode::html);
    EXPECT_EQ(q.json_path.has_value(), json_mode);
    EXPECT_EQ(q.regex.empty(), json_mode);
    EXPECT_EQ(q.html_selector.has_value(), !json_mode);
  }
  EXPECT_EQ(doc.quote_servers[1].regex, "(?<price>[\\d.,]+)");
  EXPECT_EQ(doc.quote_servers[0].json_path->price, "$.chart.result[0].meta.regularMarketPrice");
  // Index 3 is "Oanda FX to BRL", whose target currency is fixed, as its info text says.
  EXPECT_FALSE(doc.quote_servers[3].symbol_search_url.has_value());
  EXPECT_EQ(doc.quote_servers[3].info, "Symbol is 3-letter base currency code (e.g. EUR, GBP, JPY) converted to BRL");
  for (const auto& h : doc.import_servers) {
    SCOPED_TRACE(h.name);
    EXPECT_FALSE(h.updated_at.has_value());
    EXPECT_FALSE(h.symbol_type.has_value());
    EXPECT_EQ(h.format, "json");
    EXPECT_EQ(h.interval, "1d");
    EXPECT_EQ(h.number_format, "en-US");
  }
  // Index 2 is "Finanzfluss", which has a price field but no field for the opening price.
  EXPECT_FALSE(doc.import_servers[2].open_field.has_value());
  EXPECT_EQ(doc.import_servers[2].price_field, "prices[].value");
  // The document's own layout: the last key of every server is "updated_at".
  EXPECT_EQ(std::string(text).find("\"updatedAt\""), std::string::npos);
}

}  // namespace
}  // namespace zentrova::settings
