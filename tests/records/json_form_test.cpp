/*
 * Pins how records are read from JSON and written back, down to the exact error text. Reading has
 * two entries: from_text reports where it stopped, as line and column, while from_value works on
 * an already parsed value and has no position to give, so several tables hold an expected error
 * for each. The write tests go through to_compact, to_pretty and to_value, and the last test
 * checks the interface text derived for the same records. The tests share nothing but constants,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/payload_records.h"
#include "records/portfolio_records.h"
#include "records/quote_records.h"
#include "records/server_records.h"
#include "records/sidecar_records.h"

namespace zentrova::records {
namespace {

// Holds just the four keys the reader insists on; the other members take their default or read as
// none. It is 61 characters long, so a case that adds a member before the closing brace has its
// comma at column 61, the base for the columns expected below.
const char* kMinimalServer = R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false})";

// Reads the same input from JSON text and from a parsed value; empty want_* means success.
struct ReadCase {
  // Must be well-formed JSON, since check_read_cases also hands it to nlohmann::json::parse, which
  // throws on bad syntax. Broken texts belong in TextSyntaxAndDepth, where from_text alone reads
  // them.
  const char* input;
  // Includes the position suffix; the value error below has none.
  const char* want_text_error;   // nullptr: reads
  const char* want_value_error;  // nullptr: reads
};

// Needs a void return because the ASSERT macros leave the function with a plain return. A failed
// ASSERT therefore skips the rest of the table, while a failed EXPECT goes on to the next case.
template <class T>
void check_read_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = from_text<T>(c.input);
    // error() is read only after ASSERT_FALSE has shown that there is one; in the other branch the
    // streamed t.error() is evaluated only when the expectation fails.
    if (c.want_text_error) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error(), c.want_text_error);
    } else {
      EXPECT_TRUE(t.has_value()) << t.error();
    }
    // The parsed value has its members sorted by key and a repeated key already merged into one,
    // and both can change which error comes out.
    auto v = from_value<T>(nlohmann::json::parse(c.input));
    if (c.want_value_error) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.want_value_error);
    } else {
      EXPECT_TRUE(v.has_value()) << v.error();
    }
  }
}

// Columns count from 1. With a null regex the comma is column 61, the key ends at 68, the colon is
// 69 and null fills 70 to 73, hence column 73. A missing field is noticed only at the closing
// brace of the object that lacks it, so the case without jsRendered fails at column 42, its last
// character.
TEST(RecordRead, QuoteServerObjectForm) {
  // The selector mode may be given as a word or as a map with that word as its single key, so its
  // errors differ from those of a plain text member: null is refused at its first letter, column
  // 77, and an empty map at its closing brace, column 78.
  check_read_cases<QuoteServer>({
      {kMinimalServer, nullptr, nullptr},
      // A default covers only an absent key.
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"selectorMode":null})",
       "expected value at line 1 column 77", "invalid type: null, expected string or map"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"regex":null})",
       "invalid type: null, expected a string at line 1 column 73", "invalid type: null, expected a string"},
      {R"({"Name":"x","url":"u","numberFormat":"en","jsRendered":false})", "missing field `name` at line 1 column 61",
       "missing field `name`"},
      {R"({"name":"x","url":"u","numberFormat":"en"})", "missing field `jsRendered` at line 1 column 42",
       "missing field `jsRendered`"},
      {R"({"numberFormat":"en","jsRendered":false})", "missing field `name` at line 1 column 40", "missing field `name`"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"selectorMode":"JSONPath"})",
       "unknown variant `JSONPath`, expected `html` or `jsonPath` at line 1 column 86",
       "unknown variant `JSONPath`, expected `html` or `jsonPath`"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"selectorMode":{"jsonPath":null}})", nullptr,
       nullptr},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"selectorMode":{}})",
       "expected value at line 1 column 78", "invalid value: map, expected map with a single key"},
      // Unknown members are skipped whatever they hold.
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"zz":{"a":[1,{"b":null}]},"q":null,"updated_at":"t"})",
       nullptr, nullptr},
      // Two wrong members: the text reports the first in the text, the value the first in byte order.
      {R"({"url":5,"name":true,"numberFormat":"en","jsRendered":false})",
       "invalid type: integer `5`, expected a string at line 1 column 8", "invalid type: boolean `true`, expected a string"},
      // A wrong kind wins over a missing key.
      {R"({"url":"u","jsRendered":"no"})", "invalid type: string \"no\", expected a boolean at line 1 column 28",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"jsonPath":{}})",
       "missing field `price` at line 1 column 74", "missing field `price`"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"jsonPath":"$.a"})",
       "invalid type: string \"$.a\", expected struct QuoteJsonPath at line 1 column 77",
       "invalid type: string \"$.a\", expected struct QuoteJsonPath"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"jsonPath":["$.p"]})",
       "invalid length 1, expected struct QuoteJsonPath with 5 elements at line 1 column 78",
       "invalid length 1, expected struct QuoteJsonPath with 5 elements"},
      {R"({"name":"x","url":"u","numberFormat":"en","jsRendered":false,"historical":{}})",
       "missing field `enabled` at line 1 column 76", "missing field `enabled`"},
      {R"("server")", "invalid type: string \"server\", expected struct QuoteServer at line 1 column 8",
       "invalid type: string \"server\", expected struct QuoteServer"},
  });
}

// A transaction's type and a template's frequency are words: a kind's name reads as that kind, any
// other text (letter case counts) is kept as it came and written back unchanged, with no kind. Only a
// value that is no string is refused.
TEST(RecordRead, KindWordsKeepAnyText) {
  // Each form has exactly one percent sign, the slot that the helper below fills.
  const std::string tx_form = R"({"id":"","item_id":"7","type":"%","date":"2024-01-01"})";
  const std::string plan_form = R"({"id":"","item_id":"7","type":"buy","frequency":"%","start_date":"2024-01-01"})";
  // Takes the form by value, so the original stays intact from one word to the next. The word goes
  // in without escaping and must hold no quote or backslash; a form without the slot would make
  // replace throw, as find returns npos.
  auto with = [](std::string form, std::string_view word) { return form.replace(form.find('%'), 1, word); };
  struct Case {
    // Tried in both records, so each row states what the word means to each: buy is a type but no
    // frequency, and weekly the reverse.
    std::string_view word;
    std::optional<TransactionType> type;
    std::optional<RecurringFrequency> frequency;
  };
  const Case cases[] = {
      {"buy", TransactionType::kBuy, std::nullopt},
      {"debit", TransactionType::kDebit, std::nullopt},
      {"weekly", std::nullopt, RecurringFrequency::kWeekly},
      {"yearly", std::nullopt, RecurringFrequency::kYearly},
      {"transfer", std::nullopt, std::nullopt},
      {"Buy", std::nullopt, std::nullopt},
      {"fortnightly", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto tx = from_text<Transaction>(with(tx_form, c.word));
    ASSERT_TRUE(tx) << tx.error();
    // The text must be there even where the kind is empty, else an unknown word such as transfer
    // would be lost when the record is saved.
    EXPECT_EQ(tx->type.text(), c.word);
    EXPECT_EQ(tx->type.kind(), c.type);
    EXPECT_EQ(to_value(*tx).at("type"), c.word);
    auto plan = from_value<RecurringTransaction>(nlohmann::json::parse(with(plan_form, c.word)));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->frequency.kind(), c.frequency);
    // Looks for the whole member with its quotes, so an empty word has to appear as an empty text
    // and not as null or a missing key.
    EXPECT_NE(to_compact(*plan).find("\"frequency\":\"" + std::string(c.word) + "\""), std::string::npos);
  }
  auto number = from_text<Transaction>(R"({"id":"","item_id":"7","type":3,"date":"2024-01-01"})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `3`, expected a string at line 1 column 31");
}

// A text is read key by key, so the second name is caught where it ends: the first member with its
// brace and comma takes 12 characters and the second key six more, column 18. A parsed object
// holds one value per key, and nlohmann::json keeps the later one, so from_value has nothing to
// refuse.
TEST(RecordRead, DuplicateKeyIsAnErrorOnlyInText) {
  const char* in = R"({"name":"a","name":"b","url":"u","numberFormat":"en","jsRendered":false})";
  auto t = from_text<QuoteServer>(in);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "duplicate field `name` at line 1 column 18");
  auto v = from_value<QuoteServer>(nlohmann::json::parse(in));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "b");
}

// A record may also come as an array in declaration order, where an optional member may be null
// but its place may not be missing unless it has a default. Four elements thus report length 5:
// the fifth, the selector mode, is filled in, and the sixth, the HTML selector, is not. Eleven
// pass because only the last place, updated_at, is absent.
TEST(RecordRead, QuoteServerPositionalLengths) {
  // Builds an array of the first n elements; the thirteenth has no member to go to, and a larger n
  // would read past the table.
  auto array_of = [](int n) {
    const char* elems[] = {R"("n")",  R"("u")", "null", "null",  R"("html")", "null",
                           R"("en")", R"("")",  "null", "false", "null",      R"("2024-01-01T00:00:00.000Z")",
                           "5"};
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(elems[i]);
    return s + "]";
  };
  struct Case {
    int n;
    const char* text_error;
    const char* value_error;
  };
  // A short text fails at its last element, before the bracket: ten elements end at column 49. The
  // text reader calls a thirteenth element trailing characters, at column 83, while the value
  // reader knows the size of the array and names it.
  const Case cases[] = {
      {4, "invalid length 5, expected struct QuoteServer with 12 elements at line 1 column 18",
       "invalid length 5, expected struct QuoteServer with 12 elements"},
      {10, "invalid length 10, expected struct QuoteServer with 12 elements at line 1 column 49",
       "invalid length 10, expected struct QuoteServer with 12 elements"},
      {11, nullptr, nullptr},
      {12, nullptr, nullptr},
      {13, "trailing characters at line 1 column 83", "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    std::string in = array_of(c.n);
    SCOPED_TRACE(in);
    auto t = from_text<QuoteServer>(in);
    auto v = from_value<QuoteServer>(nlohmann::json::parse(in));
    if (c.text_error) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), c.text_error);
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.value_error);
    } else {
      ASSERT_TRUE(t) << t.error();
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*t, *v);
      // The timestamp is the twelfth element, so it is set only when all twelve are given.
      EXPECT_EQ(t->updated_at.has_value(), c.n == 12);
    }
  }
}

// Counts refuse a sign or a fraction instead of rounding, while an f64 member takes an integer
// such as 12 but no number in quotes.
TEST(RecordRead, NumbersAndCounts) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The keys min and low name one member, so giving both is a duplicate, reported under low.
  const Case sidecar[] = {
      {R"({"bodyLength":-1,"rawBody":""})", "invalid value: integer `-1`, expected usize"},
      {R"({"bodyLength":1.5,"rawBody":""})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"bodyLength":0,"rawBody":"","price":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"bodyLength":0,"rawBody":"","low":1,"min":2})", "duplicate field `low`"},
      {R"({})", "missing field `bodyLength`"},
  };
  for (const auto& c : sidecar) {
    auto r = from_text<JsSidecarResponse>(c.input);
    ASSERT_FALSE(r) << c.input;
    // Cuts off the position, since this table is about the reason alone; without a position, find
    // returns npos and the whole text is compared.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error);
  }
  // Blanks and newlines after the record are accepted, but other text ahead of it, like the log
  // line below, makes the read fail.
  auto r = from_text<JsSidecarResponse>(R"({"bodyLength":3,"rawBody":"abc","price":12,"min":1,"max":2}  )"
                                        "\n\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r->price, 12.0);
  EXPECT_EQ(*r->low, 1.0);
  EXPECT_EQ(*r->high, 2.0);
  auto before = from_text<JsSidecarResponse>("log line\n{\"bodyLength\":0,\"rawBody\":\"\"}");
  EXPECT_FALSE(before);

  // The largest u64 must survive exactly, which it would not if it passed through a double. One
  // more no longer fits, reads as a floating point number and is refused as the wrong kind; its 20
  // digits end at column 46.
  auto big = from_value<CompactPortfolioResult>(
      nlohmann::json::parse(R"({"path":"p","beforeBytes":18446744073709551615,"afterBytes":0})"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->before_bytes, UINT64_MAX);
  auto over = from_text<CompactPortfolioResult>(R"({"path":"p","beforeBytes":18446744073709551616,"afterBytes":0})");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 46");
}

TEST(RecordRead, TextSyntaxAndDepth) {
  // Gives depth opening brackets and as many closing ones, so nested(2) is [[]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels read as JSON (and then fail as a record); 128 hit the limit.
  auto ok = from_text<std::vector<std::vector<double>>>(nested(127));
  ASSERT_FALSE(ok);
  // The read fails in any case, since the third level holds a list where a double belongs; what
  // matters is that depth is not the reason given.
  EXPECT_EQ(ok.error().find("recursion limit exceeded"), std::string::npos) << ok.error();
  auto deep = from_text<std::vector<std::vector<double>>>(nested(128));
  ASSERT_FALSE(deep);
  // The reader gives up at the 128th opening bracket, before it meets a closing one.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");

  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1.0] x", "trailing characters at line 1 column 7"},
      {"[1.0]\n\n", nullptr},
      {"[1.0,\n x]", "expected value at line 2 column 2"},
      {"\xEF\xBB\xBF[1.0]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = from_text<std::vector<double>>(c.input);
    if (c.error) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(RecordRead, ListIsAllOrNothing) {
  // The middle record lacks numberFormat and its neighbours are complete, yet the whole list is
  // refused; the message carries no index to tell which record it was.
  std::string in = std::string("[") + kMinimalServer + R"(,{"name":"y","url":"u","jsRendered":true},)" + kMinimalServer +
                   "]";
  auto r = from_value<std::vector<QuoteServer>>(nlohmann::json::parse(in));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `numberFormat`");
}

// Member names are matched by exact case, so Format does not count as format. In the document both
// lists may be absent, as an object or as an array, but a list that is given may not be null, and
// an array may hold no more than two.
TEST(RecordRead, ImportServerAndDocument) {
  struct Case {
    const char* input;
    const char* value_error;
  };
  const Case servers[] = {
      {"{}", "missing field `name`"},
      {R"({"name":"a"})", "missing field `numberFormat`"},
      {R"({"name":"a","numberFormat":"en","url":"u","Format":"json","interval":"1d","timeField":"t","priceField":"p"})",
       "missing field `format`"},
      {R"({"name":"a","numberFormat":"en","url":"u","format":"json","interval":"1d","timeField":"t","priceField":"p","symbolType":5})",
       "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 0, expected struct ImportServer with 15 elements"},
  };
  for (const auto& c : servers) {
    auto r = from_value<ImportServer>(nlohmann::json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.value_error);
  }
  struct DocCase {
    const char* input;
    const char* error;
  };
  const DocCase docs[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {R"({"settings":{"x":1},"importServers":[]})", nullptr},
      {R"({"importServers":null})", "invalid type: null, expected a sequence"},
      {"[[],[],[]]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : docs) {
    auto r = from_value<ServerConfigFile>(nlohmann::json::parse(c.input));
    if (c.error) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->quote_servers.empty() && r->import_servers.empty());
    }
  }
  // Empty lists are still written, each as [] beside its key.
  EXPECT_EQ(to_pretty(ServerConfigFile{}), "{\n  \"quoteServers\": [],\n  \"importServers\": []\n}");
}

// Absent columns become an empty list and an absent title or sheets stays unset, but null columns
// are refused, so whoever sends the payload must leave the key out or give a list.
TEST(RecordRead, ExportPayloadDefaults) {
  auto a = from_value<ExportPayload>(nlohmann::json::parse(R"({"rows":[]})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->columns.empty() && !a->title && !a->sheets);
  auto b = from_value<ExportPayload>(nlohmann::json::parse(R"({"columns":null})"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "invalid type: null, expected a sequence");
  auto c = from_value<ExportPayload>(nlohmann::json::parse(R"({"rows":[1]})"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "invalid type: integer `1`, expected a map");
  // The last place has no default here, so an array one short is refused, unlike a quote server's.
  auto d = from_value<SplitApplyPayload>(nlohmann::json::parse(R"(["1","q*2","a","b","c","d"])"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "invalid length 6, expected struct SplitApplyPayload with 7 elements");
}

TEST(RecordWrite, FloatsEscapesAndNulls) {
  // JSON has no text for NaN or infinity, so both become null and the difference between them is
  // lost.
  QtyAndCostResult q{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(to_compact(q), R"({"quantity":null,"costBasis":null})");
  struct Case {
    double v;
    const char* want;
  };
  // A whole number keeps its .0, and exponents carry no plus sign or padding zeros.
  // 0.30000000000000004 needs all 17 digits, as 0.3 is a different double.
  const Case floats[] = {{1, "1.0"},         {0, "0.0"},
                         {-0.0, "-0.0"},     {0.1, "0.1"},
                         {1.5, "1.5"},       {123456.789, "123456.789"},
                         {1e21, "1e21"},     {1e-7, "1e-7"},
                         {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : floats) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.want);
    // Shortest text that reads back as the same value.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v);
  }
  std::string s;
  // The length 15 counts the input's bytes. Quote, backslash and control characters below 0x20 are
  // escaped, in the short form where JSON has one; the slash, 0x7f and the valid pair C3 A9 pass
  // as they are, while the lone FF, which is not UTF-8, becomes U+FFFD, the bytes EF BF BD.
  append_json_string(s, std::string("a\"\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\xFF", 15));
  EXPECT_EQ(s, "\"a\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xEF\xBF\xBD\"");
}

TEST(RecordWrite, FormsAndRoundTrips) {
  auto server = from_text<QuoteServer>(kMinimalServer);
  ASSERT_TRUE(server);
  // An empty low and an unset open are different values: one is written as an empty text and the
  // other as null, and the round trip below must keep them apart.
  server->json_path = QuoteJsonPath{"$.p", std::nullopt, "", std::nullopt, std::nullopt};
  // Compact: declaration order; value: byte order.
  EXPECT_EQ(to_compact(*server),
            R"({"name":"x","url":"u","symbolSearchUrl":null,"info":null,"selectorMode":"html","htmlSelector":null,)"
            R"("numberFormat":"en","regex":"","jsonPath":{"price":"$.p","open":null,"low":"","high":null,"volume":null},)"
            R"("jsRendered":false,"historical":null,"updatedAt":null})");
  // nlohmann::json keeps the members of an object sorted by key, so a value cannot hold the
  // declaration order.
  EXPECT_EQ(json_to_compact(to_value(*server)),
            R"({"historical":null,"htmlSelector":null,"info":null,"jsRendered":false,"jsonPath":{"high":null,"low":"",)"
            R"("open":null,"price":"$.p","volume":null},"name":"x","numberFormat":"en","regex":"","selectorMode":"html",)"
            R"("symbolSearchUrl":null,"updatedAt":null,"url":"u"})");
  // Every form reads back to an equal record; a copy shares nothing.
  for (const std::string& text : {to_compact(*server), to_pretty(*server), json_to_pretty(to_value(*server))}) {
    auto back = from_text<QuoteServer>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *server);
  }
  QuoteServer copy = *server;
  // Had the two records shared the path, the original would now hold $.q as well.
  copy.json_path->price = "$.q";
  EXPECT_EQ(server->json_path->price, "$.p");
  EXPECT_NE(copy, *server);

  // The five empty braces are price, open, low, high and volume, written as null and not left out.
  QuoteResultOut cancelled{"ABC", {}, {}, {}, {}, {}, "2024-01-01T00:00:00.000Z", "Cancelled", "7"};
  EXPECT_EQ(to_compact(QuoteProgressOut{"7", cancelled}),
            R"({"itemId":"7","result":{"symbol":"ABC","price":null,"open":null,"low":null,"high":null,"volume":null,)"
            R"("timestamp":"2024-01-01T00:00:00.000Z","error":"Cancelled","itemId":"7"}})");
  CompactPortfolioMenuPayload c{CompactStatus::cancelled, {}, {}, {}, "Portfolio compaction was canceled."};
  EXPECT_EQ(
      to_compact(c),
      R"({"status":"cancelled","path":null,"beforeBytes":null,"afterBytes":null,"message":"Portfolio compaction was canceled."})");
  EXPECT_EQ(to_pretty(std::vector<double>{}), "[]");

  // The unknown extra is dropped on reading, and optional members that were absent, such as note,
  // appear as null when written.
  auto item = from_value<InvestmentItem>(nlohmann::json::parse(
      R"({"id":"","symbol":"S","name":"N","category":"stock","color":null,"currencyConversionEnabled":false,"isSystem":false,"extra":[1]})"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(
      to_compact(*item),
      R"({"id":"","symbol":"S","name":"N","category":"stock","color":null,"note":null,"serverId":null,)"
      R"("importServerId":null,"importSymbol":null,"currencyConversionEnabled":false,"currencyConversionItemId":null,"isSystem":false})");
  // Text is not turned into a number: quantity is refused although its content would parse as 5.
  auto tx = from_value<Transaction>(
      nlohmann::json::parse(R"({"id":"1","item_id":"3","type":"buy","date":"2024-03-05","quantity":"5"})"));
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error(), "invalid type: string \"5\", expected f64");

  JsSidecarRequest req{"http://h/q?s=A", std::nullopt, "", "en-US"};
  EXPECT_EQ(to_compact(req), R"({"url":"http://h/q?s=A","htmlSelector":null,"regex":"","numberFormat":"en-US"})");
}

// The interface of each form by the field marks: written, every key present (none is null); read, a
// key the reader may go without is `?:` (optional, defaulted, none by default), a required one stays,
// and a nested record is named in the same form. A form that reads as it is written is declared once.
TEST(RecordShape, FormsFollowTheFieldMarks) {
  // Collects the interfaces and unions that the shape calls below name, so each lookup depends on
  // a call before it; at() throws for a name not yet declared.
  Declarations decls;
  EXPECT_EQ(Codec<std::vector<QuoteServer>>::shape(decls, Form::read), "QuoteServerIn[]");
  EXPECT_EQ(Codec<std::optional<QuoteServer>>::shape(decls, Form::written), "QuoteServer | null");
  // The parentheses are needed because [] binds tighter than | in TypeScript: number | null[]
  // would mean a number or a list of nulls.
  EXPECT_EQ(Codec<std::vector<std::optional<double>>>::shape(decls, Form::written), "(number | null)[]");
  EXPECT_EQ(decls.interfaces().at("QuoteServer"),
            "{\n"
            "  name: string;\n"
            "  url: string;\n"
            "  symbolSearchUrl: string | null;\n"
            "  info: string | null;\n"
            "  selectorMode: QuoteSelectorMode;\n"
            "  htmlSelector: string | null;\n"
            "  numberFormat: string;\n"
            "  regex: string;\n"
            "  jsonPath: QuoteJsonPath | null;\n"
            "  jsRendered: boolean;\n"
            "  historical: HistoricalQuoteConfig | null;\n"
            "  updatedAt: string | null;\n"
            "}");
  // Eight of the twelve keys may be absent; the other four are those of kMinimalServer. Nested
  // records take their In name, since they too read differently from how they are written.
  EXPECT_EQ(decls.interfaces().at("QuoteServerIn"),
            "{\n"
            "  name: string;\n"
            "  url: string;\n"
            "  symbolSearchUrl?: string | null;\n"
            "  info?: string | null;\n"
            "  selectorMode?: QuoteSelectorMode;\n"
            "  htmlSelector?: string | null;\n"
            "  numberFormat: string;\n"
            "  regex?: string;\n"
            "  jsonPath?: QuoteJsonPathIn | null;\n"
            "  jsRendered: boolean;\n"
            "  historical?: HistoricalQuoteConfigIn | null;\n"
            "  updatedAt?: string | null;\n"
            "}");
  // No key of a portfolio repair target may be left out: one declaration serves both forms.
  EXPECT_EQ(Codec<PortfolioRepairTarget>::shape(decls, Form::read), "PortfolioRepairTarget");
  EXPECT_FALSE(decls.interfaces().contains("PortfolioRepairTargetIn"));
  // Texts are quoted as the page's formatter writes them: single quotes unless the text holds more of them.
  EXPECT_EQ(ts_string("it's a \\ path"), "\"it's a \\\\ path\"");
  EXPECT_EQ(ts_string("say \"hi\""), "'say \"hi\"'");
  // Four single quotes stand against two double ones, so the text goes into double quotes and only
  // the inner double ones are escaped.
  EXPECT_EQ(ts_string("'a' \"b\" 'c'"), "\"'a' \\\"b\\\" 'c'\"");
  // An enumeration is named by its union; a word of one is that union or another text.
  EXPECT_EQ(decls.unions().at("QuoteSelectorMode"), (std::vector<std::string>{"html", "jsonPath"}));
  // Asking for the shape also records the union, so this call has to come before the lookup that
  // follows.
  EXPECT_EQ(Codec<Word<RecurringFrequency>>::shape(decls, Form::written), "RecurringFrequency | OtherWord");
  EXPECT_EQ(decls.unions().at("RecurringFrequency"), (std::vector<std::string>{"weekly", "monthly", "yearly"}));
}

}  // namespace
}  // namespace zentrova::records
