/*
 * Checks how stored proxy settings shape the HTTP client: each table row is written through the
 * settings store of a new headless application, and the client built from that application must
 * match the row. A manual proxy is expected only with the system setting off, the manual one on
 * and a URL that is not blank.
 */
#include "quotes/quote_http.h"

#include <gtest/gtest.h>

#include "platform/headless_platform.h"
#include "settings/settings_store.h"
#include "quotes/context.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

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
    // Declared before the application so that it is destroyed after it; a new folder per row keeps
    // one row's settings from reaching the next.
    zentrova::testing::TempDir tmp;
    zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<quotes::Context>> app(tmp.path());
    auto s = settings::read_settings(app);
    s.proxy_use_system = c.use_system;
    s.proxy_enabled = c.enabled;
    s.proxy_url = c.url;
    ASSERT_TRUE(settings::write_settings(app, s).has_value());
    auto client = build_http_client(app);
    if (c.fails) {
      ASSERT_FALSE(client.has_value());
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // and leaves the rest of the message free.
      EXPECT_EQ(client.error().rfind("invalid proxy URL: ", 0), 0u) << client.error();
    } else {
      ASSERT_TRUE(client.has_value()) << client.error();
      EXPECT_EQ(client->proxy().has_value(), c.proxy.has_value());
    }
  }
}

}  // namespace
}  // namespace zentrova::quotes
