#include "extract/jsonpath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace zentrova::extract {
namespace {

using nlohmann::json;

json values_of(const std::vector<const json*>& nodes) {
  json out = json::array();
  for (const json* n : nodes) out.push_back(*n);
  return out;
}

// Compiles and evaluates; a compile failure fails the calling test.
json query(std::string_view expr, const json& doc) {
  auto path = compile_json_path(expr);
  EXPECT_TRUE(path.has_value()) << expr << ": " << (path ? "" : path.error());
  if (!path) return nullptr;
  auto nodes = evaluate(*path, doc);
  EXPECT_TRUE(nodes.has_value()) << expr << ": " << (nodes ? "" : nodes.error());
  return nodes ? values_of(*nodes) : json(nullptr);
}

// The compliance suite: every valid selector yields its nodelist (or one of the listed alternatives),
// every invalid selector is refused. A checkout without the suite skips it, except in continuous
// integration (the environment variable CI set), where a missing suite is a failure.
TEST(JsonPathCompliance, EveryCase) {
  const std::filesystem::path file = ZENTROVA_TESTDATA_DIR "/jsonpath-cts/cts.json";
  if (!std::filesystem::exists(file)) {
    const std::string where = "JSONPath compliance data not found: expected its cts.json at " + file.string() +
                              " (shared/testdata/jsonpath-cts/ beside the repository's folder; see the README's "
                              "gates section)";
    if (std::getenv("CI") != nullptr) FAIL() << where;
    GTEST_SKIP() << where;
  }
  std::ifstream in(file);
  const json suite = json::parse(in);
  const json& cases = suite.at("tests");
  ASSERT_FALSE(cases.empty());
  int failures = 0;
  for (const json& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    const std::string selector = c.at("selector").get<std::string>();
    auto path = compile_json_path(selector);
    if (c.value("invalid_selector", false)) {
      if (path.has_value()) {
        ++failures;
        ADD_FAILURE() << name << ": accepted invalid selector " << json(selector).dump();
      }
      continue;
    }
    if (!path.has_value()) {
      ++failures;
      ADD_FAILURE() << name << ": refused " << json(selector).dump() << ": " << path.error();
      continue;
    }
    const json got = values_of(evaluate(*path, c.at("document")).value());
    bool ok = false;
    if (c.contains("result")) {
      ok = got == c.at("result");
    } else {
      for (const json& alternative : c.at("results")) ok = ok || got == alternative;
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << name << ": " << json(selector).dump() << " gave " << got.dump();
    }
  }
  EXPECT_EQ(failures, 0);
}

// The shapes quote servers use.
TEST(JsonPath, QuoteServerShapes) {
  const json doc = json::parse(R"({
    "data": {"price": 101.5, "symbol": "ABC"},
    "quoteResponse": {"result": [
      {"symbol": "ABC", "regularMarketPrice": 12.34, "volume": 1000},
      {"symbol": "XYZ", "regularMarketPrice": 56.78, "volume": 0}
    ]},
    "a b": 7,
    "rows": [{"sym": "X", "px": "1,234.5"}, {"sym": "Y", "px": "9"}]
  })");
  struct Case {
    const char* expr;
    const char* want;
  };
  const Case cases[] = {
      {"$.data.price", "[101.5]"},
      {"$.quoteResponse.result[0].regularMarketPrice", "[12.34]"},
      {"$.quoteResponse.result[-1].regularMarketPrice", "[56.78]"},
      {"$['a b']", "[7]"},
      {"$[\"data\"]['symbol']", "[\"ABC\"]"},
      {"$.quoteResponse.result[?@.symbol == 'XYZ'].regularMarketPrice", "[56.78]"},
      {"$.quoteResponse.result[?@.volume > 0 && @.regularMarketPrice < 20].symbol", "[\"ABC\"]"},
      {"$.rows[?@.px == '9'].sym", "[\"Y\"]"},
      {"$..regularMarketPrice", "[12.34, 56.78]"},
      {"$.quoteResponse.result[*].symbol", "[\"ABC\", \"XYZ\"]"},
      {"$.data.missing", "[]"},
      {"$.data.price.deeper", "[]"},
      {"$.quoteResponse.result[5]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(query(c.expr, doc), json::parse(c.want)) << c.expr;
}

// Refusals name the fault and its 1-based character position.
TEST(JsonPath, ErrorMessages) {
  struct Case {
    const char* expr;
    const char* message;
  };
  const Case cases[] = {
      {"", "unexpected end of expression at position 1"},
      {" $.a", "leading white space at position 1"},
      {"$.a ", "trailing white space at position 4"},
      {"a.b", "query must begin with '$' at position 1"},
      {"$.a b", "unexpected character at position 5"},
      {"$.\xC3\xA4x y", "unexpected character at position 6"},  // counts characters, not bytes
      {"$.a[", "unexpected end of expression at position 5"},
      {"$[01]", "leading zero in integer at position 3"},
      {"$[-0]", "negative zero is not an integer at position 3"},
      {"$[-01]", "leading zero in integer at position 3"},
      {"$[9007199254740992]", "integer out of range at position 3"},
      {"$['abc", "unterminated string at position 3"},
      {"$['\\x41']", "invalid escape sequence at position 4"},
      {"$['\\uD800']", "unpaired surrogate in escape sequence at position 4"},
      {"$.a\xFF", "invalid UTF-8 at position 4"},
      {"$[?@.a == 1 == 2]", "unexpected character at position 13"},
      {"$[?@.* == 1]", "query in a comparison must be singular at position 4"},
      {"$[?length(@.a)]", "result of `length` must be compared at position 4"},
      {"$[?match(@.a, 'x') == true]", "result of `match` cannot be compared at position 4"},
      {"$[?count(1) > 0]", "function `count` expects a query here at position 10"},
      {"$[?length(@.*) > 0]", "function `length` expects a single value here at position 11"},
      {"$[?value() == 1]", "function `value` takes 1 argument at position 4"},
      {"$[?nope(@) == 1]", "unknown function `nope` at position 4"},
      {"$[?true]", "literal must be compared at position 4"},
  };
  for (const auto& c : cases) {
    const auto path = compile_json_path(c.expr);
    ASSERT_FALSE(path.has_value()) << c.expr;
    EXPECT_EQ(path.error(), c.message) << c.expr;
  }
}

// Comparisons and value arguments take singular queries as written: white space may separate their
// segments but not pad their brackets; existence tests take any query.
TEST(JsonPath, SingularQueryWhiteSpace) {
  const json doc = json::parse(R"([{"a b": 1, "a": 1}, {"a b": 2}])");
  EXPECT_EQ(query("$[?@ ['a b'] == 1]", doc), json::parse(R"([{"a b": 1, "a": 1}])"));
  EXPECT_EQ(query("$[?@[ 'a' ]]", doc), json::parse(R"([{"a b": 1, "a": 1}])"));
  EXPECT_EQ(query("$[?@[ 'a b', 'a' ]]", doc).size(), 2u);
  struct Case {
    const char* expr;
    const char* message;
  };
  const Case cases[] = {
      {"$[?@[ 'a' ] == 1]", "white space inside the brackets of a singular query at position 4"},
      {"$[?1 == $[0 ].a]", "white space inside the brackets of a singular query at position 9"},
      {"$[?length(@[0\t]) == 1]", "white space inside the brackets of a singular query at position 11"},
  };
  for (const auto& c : cases) {
    const auto path = compile_json_path(c.expr);
    ASSERT_FALSE(path.has_value()) << c.expr;
    EXPECT_EQ(path.error(), c.message) << c.expr;
  }
}

// Hostile nesting is refused with a message, not by exhausting the stack.
TEST(JsonPath, NestingLimit) {
  const auto nested = [](int depth) {
    return "$[?" + std::string(static_cast<std::size_t>(depth), '(') + "@.a" +
           std::string(static_cast<std::size_t>(depth), ')') + "]";
  };
  EXPECT_TRUE(compile_json_path(nested(20)).has_value());
  const auto deep = compile_json_path(nested(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().starts_with("nesting too deep at position ")) << deep.error();

  std::string calls = "$[?";
  for (int i = 0; i < 100000; ++i) calls += "length(";
  EXPECT_FALSE(compile_json_path(calls).has_value());
}

// Very deep documents are walked and compared without recursion.
TEST(JsonPath, DeepDocument) {
  constexpr int kDepth = 200000;
  const std::string deep = std::string(kDepth, '[') + "1" + std::string(kDepth, ']');
  const json doc = json::parse("[" + deep + "," + deep + "]");
  auto all = compile_json_path("$..*");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(evaluate(*all, doc).value().size(), 2u * kDepth + 2);
  auto same = compile_json_path("$[?@ == $[0]]");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(evaluate(*same, doc).value().size(), 2u);
}

// Queries whose nodelists grow exponentially with the document stop at the node limit with an error
// instead of exhausting memory or time; the same query over a document that stays within the limit
// still answers in full.
TEST(JsonPath, NodeLimit) {
  json small = json::array();
  for (int i = 0; i < 20; ++i) small.push_back(json{{"a", json::array({1, 2, json{{"b", i}}})}, {"c", "x"}});
  const json chain = json::parse(std::string(290, '[') + std::string(290, ']'));  // 580 bytes
  const json deep_doc = json::parse(std::string(3000, '[') + std::string(3000, ']'));
  struct Case {
    const char* query;
    const json* doc;
  } const cases[] = {
      {"$..*..*..*..*", &chain},             // each descendant segment multiplies the nodelist
      {"$..*..*..*..*..*..*..*..*", &chain},  // far beyond memory without the limit
      {"$..*..[0]", &deep_doc},               // few results, but quadratic in the nesting depth
      {"$..[?@..[?@..[0]]]", &deep_doc},     // nested filter queries: cubic in the depth
      {"$..[?@ == $]", &deep_doc},            // comparisons walk whole subtrees
  };
  for (const auto& c : cases) {
    auto path = compile_json_path(c.query);
    ASSERT_TRUE(path.has_value()) << c.query;
    auto nodes = evaluate(*path, *c.doc);
    ASSERT_FALSE(nodes.has_value()) << c.query << " gave " << nodes->size() << " nodes";
    EXPECT_EQ(nodes.error(), "query exceeds its limit of 1000000 nodes") << c.query;
  }
  // Below the limit the result is complete: one "..*" over the small document.
  auto once = compile_json_path("$..*");
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(evaluate(*once, small).value().size(), 20u * 7);
  // A smaller limit applies exactly: 141 nodes walked (the root and its 140 descendants) plus 140
  // selected.
  EXPECT_TRUE(evaluate(*once, small, 281).has_value());
  EXPECT_FALSE(evaluate(*once, small, 280).has_value());
}

// match() and search() take I-Regexp: patterns translate faithfully, and text that is no I-Regexp
// makes the function false (so its negation true).
TEST(JsonPath, RegexFunctions) {
  struct Case {
    const char* subject;
    const char* pattern;
    bool match;
    bool search;
  };
  const Case cases[] = {
      {"abc", "a.c", true, true},
      {"a\nc", "a.c", false, false},
      {"a\rc", "a.c", false, false},
      {"xabcx", "abc", false, true},
      {"ab", "a|ab", true, true},  // match() anchors the whole alternation
      {"a.c", "a\\.c", true, true},
      {"a$c", "a[$]c", true, true},
      {"a^c", "a[x^]c", true, true},
      {"a-c", "a[-x]c", true, true},
      {"a-c", "a[x-]c", true, true},
      {"\xC3\x89t\xC3\xA9", "\\p{Lu}\\p{Ll}+", true, true},
      {"123", "\\P{L}{3}", true, true},
      {"aaa", "a{2,3}", true, true},
      {"aaaa", "a{2,3}", false, true},
      {"aa", "a{2,}", true, true},
      {"\xCD\xB8", "\\p{Cn}", true, true},   // U+0378, unassigned
      {"\xCD\xB8", "\\p{C}", true, true},
      {"\x01", "\\p{C}", true, true},
      {"a", "\\P{C}", true, true},
      {"\xCD\xB8", "\\P{C}", false, false},
      {"a", "[^\\p{Cn}]", true, true},
      {"a", "\\P{Cn}", true, true},
      {"\xCD\xB8", "\\P{Cn}", false, false},
      {"\xCD\xB8", "[^\\p{C}]", false, false},
      // Not I-Regexp: false for both functions.
      {"aa", "a**", false, false},
      {"1", "\\d", false, false},
      {"a", "[]", false, false},
      {"a", "(a", false, false},
      {"a", "a)", false, false},
      {"a", "[a-]b]", false, false},
      {"aa", "a{2,1}", false, false},
      {"a", "a{,2}", false, false},
      {"a", "\\p{Xx}", false, false},
      {"a", "(?i)a", false, false},
      {"a", "a*?", false, false},
      // Matchers too large to build quickly: refused before the matcher library sees them.
      {"a", "\\p{L}{500}", false, false},
      {"a", "(?:[\\p{L}\\p{N}]{30}){30}", false, false},
      {"aaaa", "\\p{L}{4}", true, true},
  };
  auto match = compile_json_path("$[?match(@.s, @.p)]");
  auto search = compile_json_path("$[?search(@.s, @.p)]");
  auto not_match = compile_json_path("$[?!match(@.s, @.p)]");
  ASSERT_TRUE(match && search && not_match);
  for (const auto& c : cases) {
    const json doc = json::array({{{"s", c.subject}, {"p", c.pattern}}});
    EXPECT_EQ(evaluate(*match, doc).value().size(), c.match ? 1u : 0u) << c.pattern << " on " << c.subject;
    EXPECT_EQ(evaluate(*not_match, doc).value().size(), c.match ? 0u : 1u) << c.pattern << " on " << c.subject;
    EXPECT_EQ(evaluate(*search, doc).value().size(), c.search ? 1u : 0u) << c.pattern << " on " << c.subject;
  }
}

// A pattern that backtracking engines take exponential time on; linear-time matching answers at once.
TEST(JsonPath, PathologicalPatternOnLargeSubject) {
  const json doc = json::array({std::string(200 * 1024, 'a') + "!"});
  EXPECT_EQ(query("$[?match(@, '(a|aa)+b')]", doc), json::array());
  EXPECT_EQ(query("$[?search(@, '(a+)+!')]", doc).size(), 1u);
  EXPECT_EQ(query("$[?match(@, '(a*)*(b|!)')]", doc).size(), 1u);
}

// An array whose elements each bring a pattern of their own that is slow to compile (a repeated
// Unicode category just inside the size bound); without a stop its evaluation takes minutes.
json distinct_patterns(int n) {
  json doc = {{"a", json::array()}};
  for (int i = 0; i < n; ++i) {
    doc["a"].push_back({{"s", "abcd"}, {"p", "\\p{L}{4}" + std::to_string(i)}});
  }
  return doc;
}

// The cancel flag and the deadline stop an evaluation before it starts and in the middle of a filter,
// with exactly their texts; a set flag ends it no matter how much work was left.
TEST(JsonPath, LimitsStopTheEvaluation) {
  using namespace std::chrono_literals;
  const json doc = distinct_patterns(20000);
  auto path = compile_json_path("$.a[?match(@.s,@.p)].s");
  ASSERT_TRUE(path.has_value());

  std::atomic<bool> set{true};
  ParseLimits cancelled;
  cancelled.cancelled = &set;
  ParseLimits late;
  late.deadline = std::chrono::steady_clock::now() - 1ms;
  for (const auto& [limits, error] :
       {std::pair{&cancelled, "Cancelled"}, {&late, "Extraction stopped: the page took longer than its time limit"}}) {
    auto r = evaluate(*path, doc, kJsonPathNodeLimit, limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error);
  }

  std::atomic<bool> flag{false};
  ParseLimits running;
  running.cancelled = &flag;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    flag = true;
  });
  auto r = evaluate(*path, doc, kJsonPathNodeLimit, &running);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cancelled");

  ParseLimits short_budget;
  short_budget.deadline = std::chrono::steady_clock::now() + 100ms;
  r = evaluate(*path, doc, kJsonPathNodeLimit, &short_budget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Extraction stopped: the page took longer than its time limit");

  // Under open limits an honest query answers as without them.
  ParseLimits open;
  auto honest = compile_json_path("$.a[0].s");
  ASSERT_TRUE(honest.has_value());
  EXPECT_EQ(values_of(evaluate(*honest, doc, kJsonPathNodeLimit, &open).value()), json::array({"abcd"}));
}

// Texts cost by their length: a long string met once per element is measured once (its length is
// kept per node), while scanning it again and again spends the node budget instead of minutes.
TEST(JsonPath, LongTextsCostByTheirLength) {
  json doc = {{"big", std::string(1 << 20, 'x')}, {"a", json::array()}};
  for (int i = 0; i < 2000; ++i) doc["a"].push_back(i);
  auto length = compile_json_path("$.a[?length($.big) > 1]");
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(evaluate(*length, doc).value().size(), 2000u);

  for (const char* expr : {"$.a[?match($.big, 'x*')]", "$.a[?$.big == $.big]"}) {
    auto scan = compile_json_path(expr);
    ASSERT_TRUE(scan.has_value()) << expr;
    auto r = evaluate(*scan, doc);
    ASSERT_FALSE(r.has_value()) << expr;
    EXPECT_EQ(r.error(), "query exceeds its limit of 1000000 nodes") << expr;
  }
}

// One match cannot be interrupted, so its subject is bounded by its pattern's size: a large pattern over
// megabytes fails with a text at once (it ran for minutes, past the deadline and the cancel flag),
// while the same pattern over a shorter subject and a small pattern over megabytes still answer.
TEST(JsonPath, SubjectsAreBoundedByTheirPatternsSize) {
  const std::string long_text(std::size_t{4} << 20, 'a');
  const json doc = {{"a", json::array({{{"s", long_text}, {"i", 0}},
                                       {{"s", std::string(2000, 'a') + "c"}, {"i", 1}},
                                       {{"s", std::string(2000, 'b')}, {"i", 2}}})}};
  std::atomic<bool> never{false};
  ParseLimits limits;
  limits.cancelled = &never;
  auto large = compile_json_path("$.a[?search(@.s,'[ab]{900}c')].i");
  ASSERT_TRUE(large.has_value());
  const ParseLimits* const without = nullptr;
  for (const ParseLimits* with : {without, static_cast<const ParseLimits*>(&limits)}) {
    auto r = evaluate(*large, doc, kJsonPathNodeLimit, with);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), ::testing::MatchesRegex("search\\(\\) subject of 4194304 bytes exceeds the [0-9]+ bytes its "
                                                   "pattern may scan"));
  }
  auto full = compile_json_path("$.a[?match(@.s,'[ab]{900}c')].i");
  ASSERT_TRUE(full.has_value());
  EXPECT_THAT(evaluate(*full, doc).error(), ::testing::StartsWith("match() subject of 4194304 bytes exceeds the "));

  const json shorter = {{"a", json::array({doc["a"][1], doc["a"][2]})}};
  EXPECT_EQ(values_of(evaluate(*large, shorter, kJsonPathNodeLimit, &limits).value()), json::array({1}));
  auto small = compile_json_path("$.a[?match(@.s,'a+')].i");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(values_of(evaluate(*small, doc, kJsonPathNodeLimit, &limits).value()), json::array({0}));
}

}  // namespace
}  // namespace zentrova::extract
