/*
 * Checks how the body of a quote server's answer becomes a price with optional open, low, high and
 * volume, or an error text. Small builders make a server in HTML or JSONPath mode, tables pair
 * bodies with expected fields, and extract_quote_fields runs on each pair without any network. In
 * HTML mode a selector narrows the page to a text and a pattern picks the numbers from it; in
 * JSONPath mode paths pick values from the parsed document. Further tests cover limits and
 * cancelling, the takeover of a sidecar's answer, the rewriting of patterns for RE2 and the
 * decimal output. The last test reads its cases from a vector file in the source tree.
 */
#include "quotes/quote_extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "records/json_form.h"

#include <nlohmann/json.hpp>

// Case tables leave trailing expectations out when they are absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zentrova::quotes {
namespace {

using records::QuoteJsonPath;
using records::QuoteSelectorMode;
using records::QuoteServer;
using records::TestServerResultOut;

// A selector of std::nullopt means that the pattern runs over the raw body. That differs from an
// empty selector string, which is refused as invalid CSS.
QuoteServer html_server(std::optional<std::string> selector, std::string regex, std::string number_format = "en-US") {
  QuoteServer s;
  s.name = "test";
  s.selector_mode = QuoteSelectorMode::html;
  s.html_selector = std::move(selector);
  s.regex = std::move(regex);
  s.number_format = std::move(number_format);
  return s;
}

// The paths may be std::nullopt to stand for a server in JSONPath mode that has no JSONPath block,
// which is an error of its own.
QuoteServer json_server(std::optional<QuoteJsonPath> paths, std::string number_format = "en-US") {
  QuoteServer s;
  s.name = "test";
  s.selector_mode = QuoteSelectorMode::json_path;
  s.json_path = std::move(paths);
  s.number_format = std::move(number_format);
  return s;
}

// The record as JSON text: one comparison shows every field at once when a case fails.
std::string text(const TestServerResultOut& r) { return records::to_compact(r); }

// The length has to be taken before the body is moved into the record, since a moved-from string
// no longer has a dependable size. Callers then set just the fields they expect beyond these two.
TestServerResultOut record(std::string body) {
  TestServerResultOut r;
  r.body_length = body.size();
  r.raw_body = std::move(body);
  return r;
}

// The table fills this struct by position, so the order of the members is part of every case. A
// new member belongs at the end, or each row has to be changed with it.
struct HtmlCase {
  const char* name;
  std::string body;
  std::optional<std::string> selector;
  std::string regex;
  std::string number_format;
  // Expected fields beyond bodyLength and rawBody.
  std::optional<std::string> selector_result;
  // A selector that is refused or finds nothing is expected here and in error with the same text.
  // A pattern failure sets error alone and keeps the selector's result.
  std::optional<std::string> selector_error;
  // The captured text before conversion, kept even when it is no number: "12 ,50" stays here while
  // price is absent and error says that the parse failed.
  std::optional<std::string> raw;
  std::optional<double> price, open, low, high, volume;
  std::optional<std::string> error;
};

// Compares the whole record as text, so a field that should have stayed empty fails a case just as
// a wrong value does.
TEST(ExtractQuoteFields, HtmlModeTable) {
  // The elements are built to tell readings apart. The bid has blanks around it that must be
  // trimmed, the data element's attribute 98.7 differs in form from its text 98,70, and two
  // paragraphs share class q so that the first one must win.
  const std::string page = R"(<html><body><div id="bid"> 1.234,56 </div><span class="cc-rates">Rate: 5.4321 BRL</span>)"
                           R"(<div class="last-price"><span class="v-tick-flash">101.25</span></div>)"
                           R"(<data value="98.7">98,70</data><p class="q">first 1</p><p class="q">second 2</p>)"
                           R"(<p id="split"><b>12</b><i>,50</i></p></body></html>)";
  // The number format decides what a dot or comma means: under de-DE "1.234,56" reads as 1234.56,
  // and under en-US "5.4321" reads as 5.4321. Expectations are counted by position, so a case that
  // expects an error after absent numbers must write out every {} between them.
  const HtmlCase cases[] = {
      // Selector forms of the built-in servers: id, class, descendant combinator, attribute selector.
      {"id selector, de-DE", page, "#bid", "(?<price>[\\d.,]+)", "de-DE", "1.234,56", {}, "1.234,56", 1234.56},
      {"class selector", page, ".cc-rates", "(?<price>[\\d.,]+)", "en-US", "Rate: 5.4321 BRL", {}, "5.4321", 5.4321},
      {"descendant combinator",
       page,
       ".last-price .v-tick-flash",
       "(?<price>[0-9.,]+)",
       "en-US",
       "101.25",
       {},
       "101.25",
       101.25},
      {"attribute selector", page, "data[value]", "(?<price>[\\d.,]+)", "de-DE", "98,70", {}, "98,70", 98.7},
      {"first of several matches", page, ".q", "(\\d+)", "en-US", "first 1", {}, "1", 1},
      // A price written across two child elements reaches the pattern with a space between the parts.
      {"text nodes joined by a space",
       page,
       "#split",
       "(?<price>.+)",
       "de-DE",
       "12 ,50",
       {},
       "12 ,50",
       {},
       {},
       {},
       {},
       {},
       "Number parse failed"},
      {"empty pattern matches the empty text",
       page,
       "#bid",
       "",
       "de-DE",
       "1.234,56",
       {},
       "",
       {},
       {},
       {},
       {},
       {},
       "Number parse failed"},
      {"selector refused",
       page,
       "div[",
       "(.*)",
       "en-US",
       {},
       "Invalid CSS selector",
       {},
       {},
       {},
       {},
       {},
       {},
       "Invalid CSS selector"},
      {"empty selector refused",
       page,
       "",
       "(.*)",
       "en-US",
       {},
       "Invalid CSS selector",
       {},
       {},
       {},
       {},
       {},
       {},
       "Invalid CSS selector"},
      {"selector without match",
       page,
       "#ask",
       "(.*)",
       "en-US",
       {},
       "Selector not found",
       {},
       {},
       {},
       {},
       {},
       {},
       "Selector not found"},
      {"pattern refused", page, "#bid", "(?<price>[", "en-US", "1.234,56", {}, {}, {}, {}, {}, {}, {}, "Invalid regex"},
      {"no match", page, "#bid", "USD (\\d+)", "en-US", "1.234,56", {}, {}, {}, {}, {}, {}, {}, "Regex no match"},
      // Without a selector the pattern runs over the raw body, which is how a pattern-only server reads JSON.
      {"pattern over raw JSON",
       R"({"last": "17.5", "vol": 900})",
       {},
       R"re("last": "(?<price>[^"]+)".*"vol": (?<volume>\d+))re",
       "en-US",
       {},
       {},
       "17.5",
       17.5,
       {},
       {},
       {},
       900},
      {"dot matches line breaks", "price\n42.5", {}, "price.(?<price>\\d+\\.\\d+)", "en-US", {}, {}, "42.5", 42.5},
      {"empty body without selector", "", {}, "(?<price>\\d+)", "en-US", {}, {}, {}, {}, {}, {}, {}, {}, "Regex no match"},
      {"empty body with selector",
       "",
       "#bid",
       "(.*)",
       "en-US",
       {},
       "Selector not found",
       {},
       {},
       {},
       {},
       {},
       {},
       "Selector not found"},
      // Non-finite texts are never prices.
      {"nan is not a price",
       "value: nan",
       {},
       "value: (?<price>\\w+)",
       "en-US",
       {},
       {},
       "nan",
       {},
       {},
       {},
       {},
       {},
       "Number parse failed"},
      {"inf is not a price",
       "value: -Infinity",
       {},
       "value: (?<price>\\S+)",
       "en-US",
       {},
       {},
       "-Infinity",
       {},
       {},
       {},
       {},
       {},
       "Number parse failed"},
      {"overflow is not a price",
       "value: 1e400",
       {},
       "value: (?<price>\\S+)",
       "en-US",
       {},
       {},
       "1e400",
       {},
       {},
       {},
       {},
       {},
       "Number parse failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto expected = record(c.body);
    expected.selector_result = c.selector_result;
    expected.selector_error = c.selector_error;
    expected.raw = c.raw;
    expected.price = c.price;
    expected.open = c.open;
    expected.low = c.low;
    expected.high = c.high;
    expected.volume = c.volume;
    expected.error = c.error;
    // Both sides go through the same JSON writer, so a mismatch prints two complete records. The
    // expected one starts with the body and its length, which must be filled even when the
    // extraction fails.
    EXPECT_EQ(text(extract_quote_fields(c.body, html_server(c.selector, c.regex, c.number_format))), text(expected));
  }
}

// Fixes which part of a match becomes the price: the group named price, else the one named close,
// else group 1, else the whole match. Open, low, high and volume come from named groups alone.
TEST(ExtractQuoteFields, GroupPrecedence) {
  struct Case {
    const char* name;
    std::string body;
    std::string regex;
    std::optional<double> price, open, low, high, volume;
    std::optional<std::string> raw;
  };
  // In "p=1 c=2" with groups other and close, close wins over group 1 and the price is 2. In "o=3
  // h=4" there is neither price nor close, so group 1, which is also open, gives 3 for both. Where
  // low and min are both captured, as 2 and 1, low keeps 2.
  const Case cases[] = {
      {"no groups: whole match", "at 12.5 now", "\\d+\\.\\d+", 12.5, {}, {}, {}, {}, "12.5"},
      {"price before close", "p=1 c=2", "p=(?<price>\\d) c=(?<close>\\d)", 1, {}, {}, {}, {}, "1"},
      {"close when price absent", "p=1 c=2", "p=(?<other>\\d) c=(?<close>\\d)", 2, {}, {}, {}, {}, "2"},
      {"group 1 is the open group", "o=3 h=4", "o=(?<open>\\d) h=(?<high>\\d)", 3, 3, {}, 4, {}, "3"},
      {"unnamed group 1", "x 7 y 8", "x (\\d) y (?<high>\\d)", 7, {}, {}, 8, {}, "7"},
      // The price group (group 1) did not take part: the whole match is the price text.
      {"price group that did not take part", "5", "(?:p=(?<price>\\d)|(?<volume>\\d))", 5, {}, {}, {}, 5, "5"},
      {"low and high from min and max",
       "lo 1 hi 9 p 5",
       "lo (?<min>\\d) hi (?<max>\\d) p (?<price>\\d)",
       5,
       {},
       1,
       9,
       {},
       "5"},
      {"low and high win over min and max",
       "1 2 3 4 5",
       "(?<min>\\d) (?<low>\\d) (?<max>\\d) (?<high>\\d) (?<price>\\d)",
       5,
       {},
       2,
       4,
       {},
       "5"},
      {"unreadable optional field is silent", "p 5 o x", "p (?<price>\\d) o (?<open>\\w)", 5, {}, {}, {}, {}, "5"},
      {"captured texts are trimmed", "[  6.5 ]", "\\[(?<price>[^\\]]+)\\]", 6.5, {}, {}, {}, {}, "6.5"},
      {"Perl-style names still compile", "p=4", "p=(?P<price>\\d)", 4, {}, {}, {}, {}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No selector is passed, which is why selector_result must stay absent in every case below,
    // although the pattern matched.
    auto r = extract_quote_fields(c.body, html_server(std::nullopt, c.regex));
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.price, c.price);
    EXPECT_EQ(r.open, c.open);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.volume, c.volume);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.selector_result, std::nullopt);
  }
}

TEST(ExtractQuoteFields, JsonPathModeTable) {
  // Holds one value of each kind a path can meet: number, numeric string, German number, null,
  // array, object, boolean, plain word and the text "nan". The volume has eleven digits, more than
  // a 32-bit integer can hold.
  const std::string body =
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":100,"open":"99.5","de":"1.234,5","low":null,"arr":[1,2],)"
      R"("obj":{},"flag":true,"word":"abc","nan":"nan","vol":12345678901}}]},"pair":[1.5,2.5]})";
  struct Case {
    const char* name;
    std::string body;
    std::optional<QuoteJsonPath> paths;
    std::string number_format;
    // In this mode raw is the number written out again and not the source text: "1.234,5" under
    // de-DE gives raw "1234.5". The HTML table expects the captured text instead.
    std::optional<std::string> selector_result, selector_error, raw;
    std::optional<double> price, open, low, high, volume;
    std::optional<std::string> error;
  };
  // The closing colon and blank matter: the loop below takes an expected text with that ending as
  // a beginning to match, and compares other texts in full.
  const std::string invalid_json_prefix = "Invalid JSON: ";
  // The paths stand in the order price, open, low, high, volume. In the first case low points to a
  // missing key and high to a word; both stay absent without an error, while the same failures on
  // the price path end the extraction with one.
  const Case cases[] = {
      {"built-in price path with optional fields",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.regularMarketPrice", "$.chart.result[0].meta.open",
                     "$.chart.result[0].meta.missing", "$.chart.result[0].meta.word", "$.chart.result[0].meta.vol"},
       "en-US",
       "JSONPath matched",
       {},
       "100",
       100,
       99.5,
       {},
       {},
       12345678901.0},
      {"de-DE numeric string",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.de"},
       "de-DE",
       "JSONPath matched",
       {},
       "1234.5",
       1234.5},
      {"path with surrounding spaces reaches the evaluator",
       body,
       QuoteJsonPath{" $.pair[0] "},
       "en-US",
       {},
       "Invalid JSONPath: ",
       {},
       {},
       {},
       {},
       {},
       {},
       "Invalid JSONPath: "},
      {"blank price path",
       body,
       QuoteJsonPath{"   "},
       "en-US",
       {},
       "Required price JSONPath is empty",
       {},
       {},
       {},
       {},
       {},
       {},
       "Required price JSONPath is empty"},
      {"two values",
       body,
       QuoteJsonPath{"$.pair[*]"},
       "en-US",
       {},
       "JSONPath must resolve to exactly one value (found 2)",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath must resolve to exactly one value (found 2)"},
      {"no value",
       body,
       QuoteJsonPath{"$.nothing"},
       "en-US",
       {},
       "JSONPath must resolve to exactly one value (found 0)",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath must resolve to exactly one value (found 0)"},
      {"null value",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.low"},
       "en-US",
       {},
       "JSONPath must resolve to a scalar number or numeric string",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath must resolve to a scalar number or numeric string"},
      {"array value",
       body,
       QuoteJsonPath{"$.pair"},
       "en-US",
       {},
       "JSONPath must resolve to a scalar number or numeric string",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath must resolve to a scalar number or numeric string"},
      {"boolean value",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.flag"},
       "en-US",
       {},
       "JSONPath must resolve to a scalar number or numeric string",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath must resolve to a scalar number or numeric string"},
      {"word",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.word"},
       "en-US",
       {},
       "JSONPath value could not be converted to a number",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath value could not be converted to a number"},
      {"nan string",
       body,
       QuoteJsonPath{"$.chart.result[0].meta.nan"},
       "en-US",
       {},
       "JSONPath value could not be converted to a number",
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath value could not be converted to a number"},
      {"no JSONPath block",
       body,
       std::nullopt,
       "en-US",
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       "JSONPath configuration is missing"},
      {"empty body",
       "",
       QuoteJsonPath{"$.a"},
       "en-US",
       {},
       invalid_json_prefix,
       {},
       {},
       {},
       {},
       {},
       {},
       "Invalid JSON response"},
      {"trailing text",
       "{\"a\":1} x",
       QuoteJsonPath{"$.a"},
       "en-US",
       {},
       invalid_json_prefix,
       {},
       {},
       {},
       {},
       {},
       {},
       "Invalid JSON response"},
      {"white space around the document",
       "\n {\"a\": 0.1}\n",
       QuoteJsonPath{"$.a"},
       "en-US",
       "JSONPath matched",
       {},
       "0.1",
       0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = extract_quote_fields(c.body, json_server(c.paths, c.number_format));
    EXPECT_EQ(r.body_length, c.body.size());
    EXPECT_EQ(r.raw_body, c.body);
    EXPECT_EQ(r.selector_result, c.selector_result);
    // Reader and evaluator messages are their own: compare the fixed beginning.
    if (c.selector_error && (c.selector_error->ends_with(": "))) {
      // The assertion guards the dereference on the next line: without a value, reading the text
      // would be undefined behaviour and not a plain test failure.
      ASSERT_TRUE(r.selector_error.has_value());
      // rfind with position 0 can match at the start only, so this is a test for a prefix. The
      // rest of the message belongs to the JSON or JSONPath library and may change with it.
      EXPECT_EQ(r.selector_error->rfind(*c.selector_error, 0), 0u) << *r.selector_error;
    } else {
      EXPECT_EQ(r.selector_error, c.selector_error);
    }
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.price, c.price);
    EXPECT_EQ(r.open, c.open);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.volume, c.volume);
    // The same prefix rule is applied to error on its own, since the two texts can differ: an
    // unreadable body gives a detailed selector_error but the fixed error "Invalid JSON response".
    if (c.error && c.error->ends_with(": ")) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->rfind(*c.error, 0), 0u) << *r.error;
    } else {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(ExtractQuoteFields, JsonNumbersTooLargeForADoubleAreNoPrice) {
  // The JSON reader refuses a number that would read as infinity; a string of it does not read either.
  auto r = extract_quote_fields(R"({"p": 1e400})", json_server(QuoteJsonPath{"$.p"}));
  EXPECT_EQ(r.price, std::nullopt);
  EXPECT_EQ(r.error, "Invalid JSON response");
  // The first path is the price, so the text "inf" decides the error here, while "1e400" is read
  // for the optional open field. The document itself is valid JSON this time, hence an error about
  // the value and not about the answer.
  r = extract_quote_fields(R"({"p": "1e400", "q": "inf"})", json_server(QuoteJsonPath{"$.q", "$.p"}));
  EXPECT_EQ(r.price, std::nullopt);
  EXPECT_EQ(r.error, "JSONPath value could not be converted to a number");
}

TEST(ExtractQuoteFields, ModeDecidesWhichBlockIsRead) {
  // The two keys hold different numbers so that the price alone tells which block was used: 7 can
  // come from the pattern, 5 from the path.
  const std::string body = R"({"p": 5, "q": "7"})";
  // A JSONPath block on an HTML-mode server is ignored: the pattern runs over the body.
  auto html = html_server(std::nullopt, R"re("q": "(?<price>\d+)")re");
  html.json_path = QuoteJsonPath{"$.p"};
  EXPECT_EQ(extract_quote_fields(body, html).price, 7);
  // A selector and a pattern on a JSONPath-mode server are ignored.
  auto json = json_server(QuoteJsonPath{"$.p"});
  json.html_selector = "#x";
  json.regex = "(?<price>7)";
  EXPECT_EQ(extract_quote_fields(body, json).price, 5);
}

TEST(ExtractQuoteFields, LinearTimeOnHostilePatternsAndLargePages) {
  // Catastrophic-backtracking patterns over 200 KB finish (RE2 runs in linear time).
  const std::string body(200 * 1024, 'a');
  // None of these can match a body made of the letter a alone: three need a b or c that is not
  // there, and one asks for an x after the end of the text. A backtracking engine would try a huge
  // number of splits before giving up. Refusing a pattern at compile time is accepted as well as
  // finding no match.
  for (const char* pattern : {"(?<price>(a+)+b)", "(a|aa)*c", "(?<price>(a*)*$x)", "(.*a){20}b"}) {
    SCOPED_TRACE(pattern);
    auto r = extract_quote_fields(body, html_server(std::nullopt, pattern));
    EXPECT_TRUE(r.error == "Regex no match" || r.error == "Invalid regex") << r.error.value_or("none");
  }
  // A deeply nested JSON document is refused or read, never a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = extract_quote_fields(deep, json_server(QuoteJsonPath{"$[0]"}));
  EXPECT_TRUE(r.error.has_value());
}

// Hostile answers end the extraction with a clear error and no price, in either mode; an honest
// answer under the same limits still gives its price.
TEST(ExtractQuoteFields, HostileAnswersStopAtTheirLimits) {
  // Already true before any case starts, so the cancelled cases do not depend on timing. The
  // controls hold its address, and it must therefore outlive the table.
  std::atomic<bool> cancel{true};
  // The price element sits below 80,000 open div elements. It would match the selector, so a
  // missing price is owed to the depth limit.
  std::string nested;
  for (int i = 0; i < 80000; ++i) nested += "<div>";
  nested += "<span id=p>12.5</span>";
  // Each entry takes 11 bytes, about 2.2 MB of text in all, which is well below the 8 MiB limit of
  // its case. The limit is on the parsed document, which needs far more memory than the text. The
  // final 1 closes the list without a trailing comma.
  std::string big_json = "[";
  for (int i = 0; i < 200000; ++i) big_json += "\"abcdefgh\",";
  big_json += "1]";
  const auto price_of = [](const char* path) { return json_server(QuoteJsonPath{path}); };
  // A pattern of its own per element, each slow to compile: minutes of filtering without a stop.
  nlohmann::json patterns = {{"a", nlohmann::json::array()}};
  // The running number makes each pattern text different, so a compiled pattern kept from one
  // element is of no use for the next.
  for (int i = 0; i < 20000; ++i) patterns["a"].push_back({{"s", "1"}, {"p", "\\p{L}{4}" + std::to_string(i)}});
  // Many small objects: read in time linear in the answer, far within the budget.
  std::string objects = "[";
  // Element 199999 holds 199999 % 7 + 1 = 3, the price the case expects. A reader that lost or
  // repeated elements would probably land on another number.
  for (int i = 0; i < 200000; ++i) objects += "{\"p\":" + std::to_string(i % 7 + 1) + "},";
  objects += "{}]";
  // Each case is meant to meet one limit. The node case nests 290 arrays, below the depth limit of
  // 1000, yet its query selects 289 nodes at the first step, 41,616 at the second and about four
  // million at the third, past the limit of 1,000,000. Controls left as {} use the defaults, so
  // the honest cases also show that these leave room for normal answers.
  struct Case {
    const char* name;
    std::string body;
    QuoteServer server;
    ExtractControls controls;
    std::optional<double> price;
    std::optional<std::string> error;
  } const cases[] = {
      {"honest page", "<p id=p>price 12.5</p>", html_server("#p", "(?<price>[\\d.]+)"), {}, 12.5, std::nullopt},
      {"honest answer", R"({"p":[1,{"q":12.5}]})", price_of("$.p[1].q"), {}, 12.5, std::nullopt},
      {"200,000 objects", objects, price_of("$[199999].p"), {}, 3, std::nullopt},
      {"80,000 nested elements",
       nested,
       html_server("#p", "(?<price>[\\d.]+)"),
       {},
       std::nullopt,
       "Page nests too deeply (more than 1000 levels)"},
      {"node explosion",
       std::string(290, '[') + std::string(290, ']'),
       price_of("$..*..*..*..*"),
       {},
       std::nullopt,
       "JSONPath query exceeds its limit of 1000000 nodes"},
      {"answer too large",
       big_json,
       price_of("$[0]"),
       {.max_tree_bytes = std::size_t{8} << 20},
       std::nullopt,
       "Answer too large to parse (its document needs more than 8 MiB)"},
      {"answer too deep",
       std::string(5000, '[') + std::string(5000, ']'),
       price_of("$[0]"),
       {},
       std::nullopt,
       "Answer nests too deeply (more than 1000 levels)"},
      {"cancelled page",
       "<p id=p>12.5</p>",
       html_server("#p", "(?<price>[\\d.]+)"),
       {.cancelled = &cancel},
       std::nullopt,
       "Cancelled"},
      {"cancelled answer", "[12.5]", price_of("$[0]"), {.cancelled = &cancel}, std::nullopt, "Cancelled"},
      {"query past the time budget",
       patterns.dump(),
       price_of("$.a[?match(@.s,@.p)].s"),
       {.time_budget = std::chrono::milliseconds(300)},
       std::nullopt,
       "Extraction stopped: the page took longer than its time limit"},
      {"no time left",
       "<p id=p>12.5</p>",
       html_server("#p", "(?<price>[\\d.]+)"),
       {.time_budget = std::chrono::nanoseconds(0)},
       std::nullopt,
       "Extraction stopped: the page took longer than its time limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = extract_quote_fields(c.body, c.server, c.controls);
    EXPECT_EQ(r.price, c.price);
    EXPECT_EQ(r.error, c.error);
    // A stop by a limit, the clock or a cancel is reported in both error fields with the same
    // text, whichever mode was running.
    if (c.error) {
      EXPECT_EQ(r.selector_error, c.error);
    }
    // The length of the body is reported even when the extraction was stopped before reading it.
    EXPECT_EQ(r.body_length, c.body.size());
  }
}

// The sidecar has already done the extraction, so the mapping copies its fields. What it adds is
// the rule that an answer without a price must carry an error.
TEST(MapSidecarToExtraction, TakesOverFieldsAndRequiresAPrice) {
  records::JsSidecarResponse with_price;
  with_price.body_length = records::Usize{12};
  with_price.raw_body = "<p>1,5</p>";
  with_price.selector_result = "1,5";
  with_price.raw = "1,5";
  with_price.price = 1.5;
  with_price.volume = 10;
  auto r = map_sidecar_to_extraction(with_price);
  EXPECT_EQ(r.body_length, 12u);
  EXPECT_EQ(r.raw_body, "<p>1,5</p>");
  EXPECT_EQ(r.selector_result, "1,5");
  EXPECT_EQ(r.raw, "1,5");
  EXPECT_EQ(r.price, 1.5);
  EXPECT_EQ(r.volume, 10);
  EXPECT_EQ(r.error, std::nullopt);

  // Neither price nor error is set, so the mapping supplies its own message. The sidecar's
  // selector_error must survive beside it, as it names the actual cause.
  records::JsSidecarResponse without_price;
  without_price.selector_error = "Selector not found";
  r = map_sidecar_to_extraction(without_price);
  EXPECT_EQ(r.error, "jsRendered sidecar did not return a price");
  EXPECT_EQ(r.selector_error, "Selector not found");

  // The price is missing here too, but an error sent by the sidecar takes precedence over the
  // generic message.
  records::JsSidecarResponse with_error;
  with_error.error = "boom";
  EXPECT_EQ(map_sidecar_to_extraction(with_error).error, "boom");
}

// Patterns may be written with (?<name>...), and the rewriting turns that into the (?P<name>...)
// form. It has to follow escapes and character classes to know whether a parenthesis opens a group
// at all.
TEST(QuotePatternForRe2, RewritesNamedGroupsOnly) {
  // The (?s) in front of each result lets a dot match line breaks, and even an empty pattern gets
  // it. A group already written with P must not receive a second one.
  const std::pair<const char*, const char*> cases[] = {
      {"(?<price>\\d+)", "(?s)(?P<price>\\d+)"},
      {"(?<a>x)(?<b_2>y)", "(?s)(?P<a>x)(?P<b_2>y)"},
      {"(?P<price>\\d+)", "(?s)(?P<price>\\d+)"},
      {"\\(?<price>", "(?s)\\(?<price>"},             // escaped parenthesis: literal text
      {"[(?<x>]", "(?s)[(?<x>]"},                       // inside a character class
      {"[]](?<x>1)", "(?s)[]](?P<x>1)"},                // ']' first in a class is a member
      {"(?<=a)b", "(?s)(?<=a)b"},                       // look-behind is not a name (and RE2 refuses it)
      {"", "(?s)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_pattern_for_re2(in), out) << in;
}

// Large and small values are the point: 1e21 and 1e-7 are commonly printed with an exponent and
// must come out as digits. 0.1 must not show the digits of its binary approximation.
TEST(PlainDecimal, ShortestWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {100, "100"},        {0.1, "0.1"}, {1234.5, "1234.5"}, {-0.001, "-0.001"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [v, t] : cases) EXPECT_EQ(plain_decimal(v), t);
}

// The cases the page-rendering sidecar's reader is checked against too: both readers agree.
TEST(ExtractQuoteFields, SharedHtmlVectors) {
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/html-extraction.json");
  // A missing file has to stop the test here with a clear failure; otherwise the parser would
  // throw on an empty stream.
  ASSERT_TRUE(in.good());
  const auto cases = nlohmann::json::parse(in).at("cases");
  // With an empty list the loop would check nothing and the test would pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    QuoteServer server;
    server.selector_mode = QuoteSelectorMode::html;
    // JSON null means no selector at all. An empty string is passed on as it is, because it is a
    // different case with its own error.
    if (!c.at("selector").is_null()) server.html_selector = c.at("selector").get<std::string>();
    server.regex = c.at("regex");
    server.number_format = c.at("numberFormat");
    const auto r = extract_quote_fields(c.at("html"), server);
    const auto& e = c.at("expect");
    // A key left out of "expect" becomes std::nullopt, so the field must be absent. Vectors
    // therefore have to list every field that the extraction fills, or the case fails.
    const auto text = [&](const char* key) {
      return e.contains(key) ? std::optional<std::string>(e.at(key)) : std::nullopt;
    };
    const auto number = [&](const char* key) {
      return e.contains(key) ? std::optional<double>(e.at(key).get<double>()) : std::nullopt;
    };
    EXPECT_EQ(r.selector_result, text("selectorResult"));
    EXPECT_EQ(r.selector_error, text("selectorError"));
    EXPECT_EQ(r.raw, text("raw"));
    EXPECT_EQ(r.error, text("error"));
    EXPECT_EQ(r.price, number("price"));
    EXPECT_EQ(r.open, number("open"));
    EXPECT_EQ(r.low, number("low"));
    EXPECT_EQ(r.high, number("high"));
    EXPECT_EQ(r.volume, number("volume"));
  }
}

}  // namespace
}  // namespace zentrova::quotes
