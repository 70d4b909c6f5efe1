/*
 * Pins down the JSON form of the settings record and the rules for reading it back. Text goes
 * through read(), which parses it and hands the value to the record reader, and the result holds
 * either a record or an error message that is compared word for word. Writing is checked as exact
 * compact text and as a JSON value that can be edited and read again. The remaining tests cover
 * equality, where an absent optional differs from an empty one, and the list of keys that a layout
 * reset sets to null.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::settings {
namespace {

using nlohmann::json;

// The seven keys the reader insists on, as a bare fragment with no braces and no trailing comma.
// object_with() relies on that: a trailing comma here would make its result malformed when nothing
// is added.
const char* kSevenKeys = R"("proxyUseSystem":true,"proxyEnabled":false,"proxyUrl":"","proxyBypass":"localhost,127.0.0.1",)"
                         R"("disableIntradayQuoteStorage":true,"autoMirrorClearingTransaction":true,"locale":"")";

// The separating comma is added only when there is something to separate, so an empty extra still
// gives valid JSON with just the seven keys.
std::string object_with(const std::string& extra) {
  return std::string("{") + kSevenKeys + (extra.empty() ? "" : "," + extra) + "}";
}

// json::parse throws on malformed text, so an input must be well-formed JSON for its fault to come
// back as an error in the Result.
Result<AppSettings> read(const std::string& text) { return records::from_value<AppSettings>(json::parse(text)); }

// Seven required values followed by 17 optional ones, 24 keys in all. Empty optionals are written
// as null rather than left out, and the two that have a default value appear as [] and "1Y". The
// text is compared byte for byte, so key order and spacing count.
const char* kDefaultCompact =
    R"({"proxyUseSystem":true,"proxyEnabled":false,"proxyUrl":"","proxyBypass":"localhost,127.0.0.1",)"
    R"("disableIntradayQuoteStorage":true,"autoMirrorClearingTransaction":true,"locale":"","lastPortfolioPath":null,)"
    R"("recentPortfolios":[],"bundledServersVersion":null,"lastHistoricalImportServerName":null,"lastServerName":null,)"
    R"("portfolioColumnOrder":null,"portfolioColumnWidthsPct":null,"portfolioSortColumn":null,)"
    R"("portfolioSortDirection":null,"portfolioPanelSplitPct":null,"portfolioZoomPct":null,)"
    R"("portfolioChartDefaultRange":"1Y","appWindowWidth":null,"appWindowHeight":null,)"
    R"("macInstallerLicenseAccepted":null,"macReleaseNotesShown":null,"releaseNotesShownVersion":null})";

TEST(AppSettingsForm, DefaultRecordWritesAllKeysInOrderAndReadsBack) {
  EXPECT_EQ(records::to_compact(default_app_settings()), kDefaultCompact);
  auto back = read(kDefaultCompact);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, default_app_settings());
}

TEST(AppSettingsForm, WritesWidthMapInKeyOrderAndNonFiniteNumbersAsNull) {
  auto s = read(object_with(R"("portfolioColumnWidthsPct":{"price":30,"name":12.5})"));
  ASSERT_TRUE(s.has_value()) << s.error();
  // JSON has no NaN literal, so the value is set on the record after reading rather than through
  // the input text.
  s->portfolio_panel_split_pct = std::numeric_limits<double>::quiet_NaN();
  auto text = records::to_compact(*s);
  // The input lists "price" before "name" and gives 30 as an integer. The output is sorted by key
  // and shows 30.0, because the widths are held as doubles.
  EXPECT_NE(text.find(R"("portfolioColumnWidthsPct":{"name":12.5,"price":30.0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("portfolioPanelSplitPct":null)"), std::string::npos) << text;
}

// One row of the reader table. Rows that expect an error leave out the check, and the loop tests
// for that because calling an empty std::function throws.
struct ReadCase {
  std::string name;
  std::string input;
  std::string error;  // empty: reads
  std::function<void(const AppSettings&)> check = nullptr;
};

TEST(AppSettingsForm, ReaderRules) {
  // Builds the positional form of the record: the seven required values in key order, then nulls
  // up to n elements. With n = 24 that is 7 values and 17 nulls. An n below 7 would still give
  // seven elements.
  auto fill24 = [](int n) {
    json a = json::array({true, false, "", "localhost,127.0.0.1", true, true, "de-DE"});
    while (static_cast<int>(a.size()) < n) a.push_back(nullptr);
    return a.dump();
  };
  // For counts, the JSON spelling decides before the value does: 1024.0 and 1e3 are whole numbers
  // but parse as floating point, so they are refused, and 1e3 is reported as 1000.0. The other
  // direction is allowed, since a split of 55 reads as 55.0.
  const ReadCase cases[] = {
      {"seven required keys: every optional absent, the two defaults too", object_with(""), "",
       [](const AppSettings& s) {
         EXPECT_FALSE(s.recent_portfolios.has_value());
         EXPECT_FALSE(s.portfolio_chart_default_range.has_value());
         // Absent keys are not filled in from the defaults. The default record holds an empty list
         // and "1Y" where this one holds nothing, so the two must differ.
         EXPECT_NE(s, default_app_settings());
       }},
      {"empty object", "{}", "missing field `proxyUseSystem`"},
      {"key in other case is unknown", R"({"ProxyUseSystem":true})", "missing field `proxyUseSystem`"},
      {"type error comes before the missing field",
       R"({"proxyUseSystem":true,"proxyEnabled":"yes","proxyBypass":"","disableIntradayQuoteStorage":true,)"
       R"("autoMirrorClearingTransaction":true,"locale":""})",
       "invalid type: string \"yes\", expected a boolean"},
      {"required text given null", R"({"locale":null})", "invalid type: null, expected a string"},
      {"count 1024", object_with(R"("appWindowWidth":1024)"), "",
       [](const AppSettings& s) { EXPECT_EQ(s.app_window_width, 1024u); }},
      {"count 0 and 4294967295", object_with(R"("appWindowWidth":0,"appWindowHeight":4294967295)"), "",
       [](const AppSettings& s) {
         EXPECT_EQ(s.app_window_width, 0u);
         EXPECT_EQ(s.app_window_height, 4294967295u);
       }},
      {"count with fraction", object_with(R"("appWindowWidth":1024.0)"),
       "invalid type: floating point `1024.0`, expected u32"},
      {"count with exponent", object_with(R"("portfolioZoomPct":1e3)"),
       "invalid type: floating point `1000.0`, expected u32"},
      {"negative count", object_with(R"("appWindowWidth":-1)"), "invalid value: integer `-1`, expected u32"},
      {"count above 32 bits", object_with(R"("appWindowHeight":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"zoom with a fraction", object_with(R"("portfolioZoomPct":55.5)"),
       "invalid type: floating point `55.5`, expected u32"},
      {"split from an integer", object_with(R"("portfolioPanelSplitPct":55)"), "",
       [](const AppSettings& s) { EXPECT_EQ(s.portfolio_panel_split_pct, 55.0); }},
      {"null inside the width map", object_with(R"("portfolioColumnWidthsPct":{"name":null})"),
       "invalid type: null, expected f64"},
      {"list of texts with a number", object_with(R"("recentPortfolios":["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {"optional null is absent", object_with(R"("recentPortfolios":null,"lastServerName":null)"), "",
       [](const AppSettings& s) { EXPECT_FALSE(s.recent_portfolios.has_value()); }},
      {"array of 24", fill24(24), "", [](const AppSettings& s) { EXPECT_EQ(s.locale, "de-DE"); }},
      {"array of 23", fill24(23), "invalid length 23, expected struct AppSettings with 24 elements"},
      {"array of 8", fill24(8), "invalid length 8, expected struct AppSettings with 24 elements"},
      {"array of 25", fill24(25), "invalid length 25, expected fewer elements in array"},
      {"a text", R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
      {"a number", "7", "invalid type: integer `7`, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(c.input);
    if (c.error.empty()) {
      // A failed ASSERT leaves the whole test, so the rows after it do not run. The row's name in
      // the trace tells which one stopped it.
      ASSERT_TRUE(r.has_value()) << r.error();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(AppSettingsForm, EqualityTellsAbsentFromEmpty) {
  AppSettings a = default_app_settings();
  AppSettings b = default_app_settings();
  EXPECT_EQ(a, b);
  // Now a holds an empty list and b holds none, which is the only difference between them.
  b.recent_portfolios.reset();
  EXPECT_NE(a, b);
  b = a;
  b.portfolio_column_widths_pct = std::map<std::string, double>{{"name", 10}};
  AppSettings c = b;
  // Changes the map inside c only. If the copy shared its map with b, the next two checks would
  // fail, because b would then read 11 as well.
  c.portfolio_column_widths_pct->at("name") = 11;
  EXPECT_NE(b, c);
  EXPECT_EQ(b.portfolio_column_widths_pct->at("name"), 10) << "copies are deep";
}

// The page's Reset All stores every layout key as null over the stored record: that clears exactly
// the layout, whatever the keys are named.
TEST(AppSettingsForm, LayoutKeysClearTheLayoutAndNothingElse) {
  // Six layout fields are set, plus the last portfolio path as a control that must survive. A
  // missing layout key leaves its value behind, and a key too many, such as the chart range, would
  // null a default that the expected record still has. Either way the final comparison fails.
  AppSettings laid_out = default_app_settings();
  laid_out.last_portfolio_path = "/data/a.db";
  laid_out.portfolio_column_order = std::vector<std::string>{"name", "price"};
  laid_out.portfolio_column_widths_pct = std::map<std::string, double>{{"name", 40}, {"price", 60}};
  laid_out.portfolio_sort_column = "price";
  laid_out.portfolio_sort_direction = "desc";
  laid_out.portfolio_panel_split_pct = 40;
  laid_out.portfolio_zoom_pct = 125;

  json stored = records::Codec<AppSettings>::to_value(laid_out);
  for (const auto key : layout_settings_keys()) {
    // This has to come before the assignment: operator[] on a JSON object inserts a missing key,
    // and the reader ignores unknown keys, so a misspelt name would be hard to trace.
    ASSERT_TRUE(stored.contains(std::string(key))) << "not a key of the record: '" << key << "'";
    stored[std::string(key)] = nullptr;
  }
  AppSettings expected = default_app_settings();
  expected.last_portfolio_path = "/data/a.db";
  EXPECT_EQ(records::from_value<AppSettings>(stored).value(), expected);
}

}  // namespace
}  // namespace zentrova::settings
