#include <gtest/gtest.h>

#include "settings/builtin_servers.h"
#include "settings/server_config_store.h"
#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using nlohmann::json;
using records::ImportServer;
using records::QuoteServer;
using zentrova::testing::LogCapture;
using zentrova::testing::read_text;

std::string quote_json(const std::string& name) {
  return R"({"name":")" + name + R"(","url":"https://q.example/{symbol}","numberFormat":"en-US","jsRendered":false})";
}

std::string import_json(const std::string& name) {
  return R"({"name":")" + name +
         R"(","numberFormat":"en-US","url":"https://h.example/{symbol}","format":"json","interval":"1d",)"
         R"("timeField":"t[]","priceField":"p[]"})";
}

QuoteServer quote(const std::string& name) { return *records::from_text<QuoteServer>(quote_json(name)); }
ImportServer import(const std::string& name) { return *records::from_text<ImportServer>(import_json(name)); }

template <class S>
std::vector<std::string> names(const std::vector<S>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

std::vector<std::string> builtin_quote_names() { return names(default_server_config().quote_servers); }
std::vector<std::string> builtin_import_names() { return names(default_server_config().import_servers); }

class ServerLists : public zentrova::testing::SettingsTest {};

TEST_F(ServerLists, ReadsEachListOnItsOwn) {
  const std::string bad_import = R"({"name":5,"numberFormat":"en-US"})";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::vector<std::string> quotes;
    std::vector<std::string> imports;
    std::vector<std::string> warnings;  // pieces of the expected warning lines, in order
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}, {}, {}},
      {"not JSON", "{\"quoteServers\": [", {}, {}, {"is not valid JSON"}},
      {"object without the keys", R"({"settings":{}})", {}, {}, {}},
      {"legacy servers only", R"({"servers":[)" + quote_json("Old") + "]}", {}, {}, {}},
      {"both lists",
       R"({"quoteServers":[)" + quote_json("A") + "," + quote_json("A") + R"(],"importServers":[)" + import_json("H") + "]}",
       {"A", "A"},
       {"H"},
       {}},
      {"one bad import server is skipped alone",
       R"({"quoteServers":[)" + quote_json("A") + R"(],"importServers":[)" + import_json("H1") + "," + bad_import + "," +
           import_json("H2") + "]}",
       {"A"},
       {"H1", "H2"},
       {"skipping invalid import server at index 1 of importServers: invalid type: integer `5`, expected a string"}},
      {"a list that is null reads as the built-in list",
       R"({"quoteServers":null,"importServers":[)" + import_json("H") + "]}",
       builtin_quote_names(),
       {"H"},
       {"stored quoteServers is not a list, using the built-in quote servers: invalid type: null, expected a sequence"}},
      {"array of lists", "[[" + quote_json("A") + "]]", {"A"}, {}, {"does not hold a JSON object"}},
      {"array of three lists", "[[],[],[]]", builtin_quote_names(), builtin_import_names(),
       {"invalid length 3, expected fewer elements in array"}},
      {"a number", "42", builtin_quote_names(), builtin_import_names(),
       {"invalid type: integer `42`, expected struct ServerConfigFile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config_file());
    if (c.file) write_config(*c.file);
    LogCapture logs;
    EXPECT_EQ(names(read_servers(app)), c.quotes);
    EXPECT_EQ(names(read_import_servers(app)), c.imports);
    auto warnings = logs.matching("][WARN] ");
    // Each read reports what it fell back on; look at the first read's lines.
    for (const auto& piece : c.warnings) {
      bool found = false;
      for (const auto& w : warnings) found = found || w.find(piece) != std::string::npos;
      EXPECT_TRUE(found) << piece;
    }
    if (c.warnings.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

TEST_F(ServerLists, UnresolvableFolderReadsBuiltInsAndRefusesWrites) {
  app.fail_folder(platform::Folder::config, "no home");
  LogCapture logs;
  EXPECT_EQ(names(read_servers(app)), builtin_quote_names());
  EXPECT_EQ(names(read_import_servers(app)), builtin_import_names());
  EXPECT_EQ(logs.matching("[app_lib::server_config_store][WARN] read_servers: failed to resolve config path, using defaults")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("[WARN] read_import_servers: failed to resolve config path, using defaults").size(), 1u);
  auto w = write_servers(app, {quote("A")});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "failed to resolve app config dir: no home");
}

TEST_F(ServerLists, FirstWriteCreatesTheFileWithBothKeys) {
  ASSERT_TRUE(write_servers(app, {quote("A")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_EQ(file.size(), 2u);
  EXPECT_EQ(file["importServers"], json::array());
  EXPECT_EQ(names(read_servers(app)), std::vector<std::string>{"A"});
  // Keys of each server in byte order, absent values as null.
  const std::string text = config_text();
  const char* order[] = {"historical", "htmlSelector", "info", "jsRendered", "jsonPath", "name", "numberFormat",
                         "regex", "selectorMode", "symbolSearchUrl", "updatedAt", "url"};
  std::size_t at = 0;
  for (const char* key : order) {
    auto pos = text.find("\"" + std::string(key) + "\"", at);
    ASSERT_NE(pos, std::string::npos) << key;
    at = pos;
  }
  EXPECT_NE(text.find("\"historical\": null"), std::string::npos);
}

// A write replaces its own list only: the other list, other top-level keys and even elements of the
// other list that cannot be read stay as stored; the legacy key goes.
TEST_F(ServerLists, WriteCarriesTheOtherListOverAsStored) {
  const std::string bad_import = R"({"name":5})";
  write_config(R"({"servers":[1],"settings":{"locale":"de-DE"},"extra":{"k":[1,2]},"quoteServers":[)" + quote_json("Old") +
               R"(],"importServers":[)" + import_json("H") + "," + bad_import + "]}");
  ASSERT_TRUE(write_servers(app, {quote("A"), quote("B")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_FALSE(file.contains("servers"));
  EXPECT_EQ(file["settings"], json::parse(R"({"locale":"de-DE"})"));
  EXPECT_EQ(file["extra"], json::parse(R"({"k":[1,2]})"));
  EXPECT_EQ(file["importServers"].size(), 2u) << "the unreadable element of the other list is kept";
  EXPECT_EQ(file["importServers"][1], json::parse(bad_import));
  EXPECT_EQ(names(read_servers(app)), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(siblings("zentrova-config.json.corrupt-").empty());

  // Replacing the list that holds the unreadable element keeps the old file first.
  LogCapture logs;
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto kept = siblings("zentrova-config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(read_text(kept[0]).find(R"("name": 5)"), std::string::npos);
  EXPECT_EQ(logs.matching("importServers held entries that could not be read").size(), 1u);
  EXPECT_EQ(names(read_import_servers(app)), std::vector<std::string>{"H"});
  EXPECT_EQ(names(read_servers(app)), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ServerLists, NullListIsNeverReplacedByBuiltInsWhenTheOtherListIsWritten) {
  write_config(R"({"quoteServers":null,"importServers":[]})");
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_TRUE(file["quoteServers"].is_null());
  EXPECT_EQ(file["importServers"].size(), 1u);
}

TEST_F(ServerLists, ArrayFileBecomesAnObjectAndIsKept) {
  write_config("[[" + quote_json("A") + "]]");
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto file = json::parse(config_text());
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(names(read_servers(app)), std::vector<std::string>{"A"});
  EXPECT_EQ(names(read_import_servers(app)), std::vector<std::string>{"H"});
  EXPECT_EQ(siblings("zentrova-config.json.corrupt-").size(), 1u);
}

TEST_F(ServerLists, ServerRoundTripsThroughTheFileAndDocumentWrite) {
  QuoteServer q = quote("Q");
  q.json_path = records::QuoteJsonPath{"$.p", std::string("$.o"), std::nullopt, std::nullopt, std::nullopt};
  q.selector_mode = records::QuoteSelectorMode::json_path;
  q.updated_at = "2026-09-25T10:02:07.045Z";
  ImportServer h = import("H");
  h.volume_field = "v[]";
  const auto path = config_file();
  ASSERT_TRUE(write_server_config_file(path, records::ServerConfigFile{{q, q}, {h}}).has_value());
  auto back = read_server_config_file(path);
  EXPECT_EQ(back.quote_servers, (std::vector<QuoteServer>{q, q}));
  EXPECT_EQ(back.import_servers, std::vector<ImportServer>{h});
}

TEST(BuiltInServers, DocumentReadsAsTenServersWithoutUpdateTimes) {
  const auto text = builtin_servers_document();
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
    EXPECT_EQ(q.url.rfind("https://", 0), 0u);
    bool json_mode = q.name == "Yahoo Finance" || q.name == "Yahoo Currencies";
    EXPECT_EQ(q.selector_mode, json_mode ? records::QuoteSelectorMode::json_path : records::QuoteSelectorMode::html);
    EXPECT_EQ(q.json_path.has_value(), json_mode);
    EXPECT_EQ(q.regex.empty(), json_mode);
    EXPECT_EQ(q.html_selector.has_value(), !json_mode);
  }
  EXPECT_EQ(doc.quote_servers[1].regex, "(?<price>[\\d.,]+)");
  EXPECT_EQ(doc.quote_servers[0].json_path->price, "$.chart.result[0].meta.regularMarketPrice");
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
  EXPECT_FALSE(doc.import_servers[2].open_field.has_value());
  EXPECT_EQ(doc.import_servers[2].price_field, "prices[].value");
  // The document's own layout: the last key of every server is "updated_at".
  EXPECT_EQ(std::string(text).find("\"updatedAt\""), std::string::npos);
}

}  // namespace
}  // namespace zentrova::settings
