#pragma once
// JSONPath queries (RFC 9535) over nlohmann::json: a strict compiler and an evaluator.
//
// The compiler accepts exactly the RFC 9535 query grammar: no white space before "$" or after the last
// segment, integers within ±(2^53-1) without leading zeros or "-0", string literals with every escape
// the grammar allows (surrogate pairs included), filters with comparisons, "&&", "||", "!", parentheses,
// existence tests, "@" and "$" queries, and the functions length(), count(), match(), search() and
// value(), each checked for well-typedness when the expression is compiled.
//
// match() and search() take I-Regexp patterns (RFC 9485) and run them on RE2, so matching time is
// linear in the subject, times the pattern's size at worst. One match cannot be interrupted, so a
// subject longer than its pattern's share of a fixed number of matcher steps (about 268 million: a
// second's work) fails the evaluation with "match() subject of N bytes exceeds the M bytes its pattern
// may scan" (or "search() ..."); a short pattern scans far more than any answer holds. A pattern that is not a valid I-Regexp makes the function false, and so does
// one whose matcher would be too large to build quickly (a repeated Unicode category such as
// "\\p{L}{500}"). Patterns taken from the document are compiled once per distinct text. A "^" or "$"
// outside a character class anchors at the start or end of the subject.
//
// Object members are visited in the byte order of their keys (the order nlohmann::json keeps them in).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "extract/page_limits.h"

namespace zentrova::extract {

namespace jsonpath_detail {
struct Query;
}

// A compiled query. Immutable; copies share the compiled form; safe to evaluate from several threads.
class JsonPath {
 public:
  // The expression text it was compiled from.
  const std::string& text() const { return m_text; }

 private:
  friend Result<JsonPath> compile_json_path(std::string_view expr);
  friend Result<std::vector<const nlohmann::json*>> evaluate(const JsonPath& path, const nlohmann::json& root,
                                                             std::size_t node_limit, const ParseLimits* limits);

  JsonPath(std::string text, std::shared_ptr<const jsonpath_detail::Query> query)
      : m_text(std::move(text)), m_query(std::move(query)) {}

  std::string m_text;
  std::shared_ptr<const jsonpath_detail::Query> m_query;
};

// Compiles an expression. The text is taken as written: surrounding white space is refused, so callers
// that accept padded input trim it first. Fails with a message that names the 1-based character
// position of the fault, e.g. "unexpected character at position 5".
[[nodiscard]] Result<JsonPath> compile_json_path(std::string_view expr);

// The nodes an evaluation may touch by default: enough for any answer a quote server gives, far
// below what would exhaust memory or time.
inline constexpr std::size_t kJsonPathNodeLimit = 1'000'000;

// The nodelist the query selects from `root`, in the RFC's order. The pointers point into `root` and
// stay valid as long as it is neither modified nor destroyed. Deeply nested documents are walked
// without recursion. Every node selected into a nodelist (the result or an intermediate one, filter
// queries included), walked past by a descendant segment or compared by a filter counts against
// `node_limit`, which bounds both memory and time ("$..*..*..*" over a small document grows
// exponentially); so do every 64 bytes of text scanned (a length, a match, a comparison) and each
// pattern compiled. Error: "query exceeds its limit of N nodes" once the limit is spent.
// With `limits`, the evaluation also stops when their cancel flag is set or their deadline passes,
// looked at before it starts, between nodes, inside filters, before each pattern is compiled and
// before each match;
// the error is then exactly stop_reason's text ("Cancelled" or the time-out text).
[[nodiscard]] Result<std::vector<const nlohmann::json*>> evaluate(const JsonPath& path, const nlohmann::json& root,
                                                                  std::size_t node_limit = kJsonPathNodeLimit,
                                                                  const ParseLimits* limits = nullptr);

}  // namespace zentrova::extract
