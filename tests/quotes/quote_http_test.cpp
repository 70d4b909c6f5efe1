#include "quotes/quote_http.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/headless_platform.h"
#include "settings/settings_store.h"
#include "quotes/context.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

// Downloaded bodies are decoded this way whatever charset the server declared.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"K\xC3\xA4se \xE2\x82\xAC", "K\xC3\xA4se \xE2\x82\xAC"},   // valid two- and three-byte sequences
      {"Preis: 12\xA4", "Preis: 12" + r},                           // a single-byte charset's currency sign
      {"\xE9t\xE9", r + "t" + r},                                   // Latin-1 letters
      {"\xE2\x82", r},                                              // truncated sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},                                  // encoded surrogate: every byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                     // four-byte sequence
      {"\xF4\x90\x80\x80", r + r + r + r},                          // beyond U+10FFFF
      {"\xC0\xAF", r + r},                                          // overlong
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_utf8_lossy(in), out);
}

TEST(BuildHttpClient, ProxyFromTheSettings) {
  struct Case {
    bool use_system, enabled;
    std::string url;
    std::optional<std::string> proxy;  // the manual proxy, or none
    bool fails = false;
  };
  const Case cases[] = {
      {true, true, "http://127.0.0.1:9", std::nullopt},  // the system configuration wins
      {false, false, "http://127.0.0.1:9", std::nullopt},
      {false, true, "   ", std::nullopt},                // blank: the system configuration
      {false, true, " http://127.0.0.1:9 ", std::string("http://127.0.0.1:9")},
      {false, true, "ftp://[bad", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::TempDir tmp;
    zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<quotes::Context>> app(tmp.path());
    auto s = settings::read_settings(app);
    s.proxy_use_system = c.use_system;
    s.proxy_enabled = c.enabled;
    s.proxy_url = c.url;
    ASSERT_TRUE(settings::write_settings(app, s).has_value());
    auto client = build_http_client(app);
    if (c.fails) {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().rfind("invalid proxy URL: ", 0), 0u) << client.error();
    } else {
      ASSERT_TRUE(client.has_value()) << client.error();
      EXPECT_EQ(client->proxy().has_value(), c.proxy.has_value());
    }
  }
}

}  // namespace
}  // namespace zentrova::quotes
