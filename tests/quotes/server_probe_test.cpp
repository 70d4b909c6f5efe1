// Testing a quote server from its dialog: what a page yields, whatever its status, and failures
// answered in the record.
#include "quotes/server_probe.h"

#include <gtest/gtest.h>

#include "quote_pages_fixture.h"
#include "settings/settings_store.h"

namespace zentrova::quotes {
namespace {

class ServerProbe : public QuotePagesTest {};

TEST_F(ServerProbe, ExtractsErrorPagesAndAnswersFailuresInTheRecord) {
  LoopbackReply unavailable;
  unavailable.status = 503;
  unavailable.body = "503 Service Unavailable";
  reply_for("DOWN", unavailable);
  // The test shows what the page yields, whatever its status.
  auto r = probe_server(app, pattern_server(), "DOWN");
  EXPECT_EQ(r.raw_body, "503 Service Unavailable");
  EXPECT_EQ(r.error, "Regex no match");
  auto number_only = pattern_server();
  number_only.regex = "(?<price>\\d+)";
  EXPECT_EQ(probe_server(app, number_only, "DOWN").price, 503);
  // A symbol with a space or a slash is percent-encoded in the address.
  (void)probe_server(app, pattern_server(), "A B/C");
  EXPECT_EQ(http.requests().back().target, "/q/A%20B%2FC");
  // Failures before the extraction: a record with only the error.
  auto blank = pattern_server();
  blank.url = "";
  r = probe_server(app, blank, "X");
  EXPECT_EQ(r.body_length, 0u);
  EXPECT_EQ(r.raw_body, "");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->rfind("HTTP request error: ", 0), 0u);
  auto s = settings::read_settings(app);
  s.proxy_use_system = false;
  s.proxy_enabled = true;
  s.proxy_url = "ftp://[bad";
  ASSERT_TRUE(settings::write_settings(app, s));
  EXPECT_EQ(records::to_compact(probe_server(app, pattern_server(), "X")),
            R"({"bodyLength":0,"rawBody":"","selectorResult":null,"selectorError":null,"raw":null,"price":null,)"
            R"("open":null,"low":null,"high":null,"volume":null,"error":"Failed to initialize HTTP client"})");
  // A script-rendered server goes through the sidecar; a runtime that cannot start is answered in the record.
  testing::ScopedEnv no_node("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
  testing::ScopedEnv no_path("PATH", tmp.path().string());
  auto rendered = pattern_server("rendered");
  rendered.js_rendered = true;
  r = probe_server(app, rendered, "X");
  EXPECT_EQ(r.body_length, 0u);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->rfind("failed to start jsRendered sidecar", 0), 0u) << *r.error;
  EXPECT_TRUE(events().empty()) << "a test emits nothing";
}

// The test reads a page's number by the server's format exactly as the refresh does, for every format
// the server dialog offers (the grouping characters of fr-FR included) and for stored formats outside
// that list. The price text is trimmed, so a trailing currency name fails as it does in the refresh.
TEST_F(ServerProbe, ReadsThePriceByTheServersNumberFormat) {
  struct Case {
    const char* format;
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"it-IT", "1.234,56", 1234.56},
      {"it-IT", "12,50", 12.5},
      {"es-ES", "12,50", 12.5},
      {"pt-BR", "1.234,56", 1234.56},
      {"de-DE", "1.234,56", 1234.56},
      {"fr-FR", "1 234,56", 1234.56},
      {"fr-FR", "1\u00a0234,56", 1234.56},
      {"fr-FR", "1\u202f234,56", 1234.56},
      {"en-GB", "1,234.56", 1234.56},
      {"ja-JP", "1,234.56", 1234.56},
      {"en-US", "1.234,56", 1.23456},
      {"de-AT", "1.234,56", 1234.56},  // not offered: the "de" rule
      {"fr-CA", "12,50", 1250.0},      // not offered: English
      {"it-IT", "12,50 EUR", std::nullopt},
      {"en-US", "1\u202f234.56", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " '" + c.text + "'");
    const std::string symbol = "N" + std::to_string(++n);
    reply_for(symbol, page(std::string("<p>price:  ") + c.text + " </p>"));
    auto server = pattern_server();
    server.regex = "price:(?<price>[^<]+)";
    server.number_format = c.format;
    const auto r = probe_server(app, server, symbol);
    ASSERT_EQ(r.price.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_DOUBLE_EQ(*r.price, *c.want);
      EXPECT_FALSE(r.error.has_value()) << *r.error;
    } else {
      EXPECT_EQ(r.error, "Number parse failed");
    }
  }
  // A JSONPath string goes through the same reader.
  reply_for("J", page(R"({"p": "1.234,56"})"));
  auto json = pattern_server("json");
  json.selector_mode = records::QuoteSelectorMode::json_path;
  json.json_path = records::QuoteJsonPath{"$.p"};
  json.number_format = "it-IT";
  const auto r = probe_server(app, json, "J");
  ASSERT_TRUE(r.price.has_value()) << r.error.value_or("");
  EXPECT_DOUBLE_EQ(*r.price, 1234.56);
}

}  // namespace
}  // namespace zentrova::quotes
