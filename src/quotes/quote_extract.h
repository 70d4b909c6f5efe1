#pragma once
// Reading a price (and where offered open, low, high and volume) out of a quote server's answer.
//
// extract_quote_fields applies the server's selector mode: an HTML page is searched with a CSS
// selector and a regular expression with named groups, a JSON answer with one JSONPath expression per
// field. map_sidecar_to_extraction turns the page-rendering sidecar's answer into the same record.
//
// Every outcome, failures included, is expressed in the returned TestServerResultOut; nothing is
// logged, stored or cached (each call parses the body and compiles its pattern afresh). A record
// without `error` always carries a finite `price`; in both modes of extract_quote_fields a record with
// a `price` carries no `error`. All functions are pure and may run on many threads at once.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "extract/page_limits.h"
#include "records/quote_records.h"
#include "records/server_records.h"
#include "records/sidecar_records.h"

namespace zentrova::quotes {

// Extracts from a body (taken over as `rawBody`; `bodyLength` is its size in bytes) by the server's
// `selectorMode`, `htmlSelector`, `regex`, `numberFormat` and `jsonPath`. The server's `url` and
// `jsRendered` are not read. Patterns run on RE2 (linear time: patterns and pages are untrusted).
[[nodiscard]] records::TestServerResultOut extract_quote_fields(std::string body, const records::QuoteServer& server);

// What bounds one extraction besides the page and the server.
struct ExtractControls {
  const std::atomic<bool>* cancelled = nullptr;  // set: the extraction stops with `error` "Cancelled"
  std::chrono::steady_clock::duration time_budget = extract::kExtractTimeBudget;
  std::size_t max_tree_bytes = extract::kMaxPageTreeBytes;
};

// extract_quote_fields under limits (the two-argument form uses the defaults, without a cancel
// flag). The time budget starts now. An HTML page is parsed under extract::ParseLimits; a JSON answer
// may nest at most extract::kMaxPageDepth deep and its document may take about `max_tree_bytes`.
// A page outside them, a passed deadline or a set cancel flag ends the extraction with the limit's
// text in `error` and `selectorError` (extract/page_limits.h; "Answer too large to parse (its
// document needs more than N MiB)" for JSON), and no price. JSONPath evaluations are bounded by
// extract::kJsonPathNodeLimit and run under the same deadline and cancel flag as the parse.
[[nodiscard]] records::TestServerResultOut extract_quote_fields(std::string body, const records::QuoteServer& server,
                                                                const ExtractControls& controls);

// The five values a JSONPath block yields.
struct JsonPathFields {
  double price = 0;
  std::optional<double> open;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> volume;
};

// Evaluates the price path as a required field and the other paths as optional ones against a
// parsed document. Error: the price path's error text; errors of the optional paths leave their field
// absent and are dropped, except that the limits' stop (cancel flag or deadline, with `limits`) during
// any path fails the whole with exactly stop_reason's text.
[[nodiscard]] Result<JsonPathFields> extract_json_path_fields(const nlohmann::json& document, std::string_view number_format,
                                                              const records::QuoteJsonPath& paths,
                                                              const extract::ParseLimits* limits = nullptr);

// One field of a JSONPath block: exactly one matched value that is a finite JSON number or a string
// that parse_number reads under the number format. An optional field yields nothing for a blank path
// or when nothing matched. Errors: "Required price JSONPath is empty", "Invalid JSONPath: " + the
// evaluator's message, "JSONPath value is not a finite number", "JSONPath value could not be converted
// to a number", "JSONPath must resolve to a scalar number or numeric string", "JSONPath must resolve to
// exactly one value (found N)"; with `limits`, their stop text unchanged ("Cancelled", the time-out).
[[nodiscard]] Result<std::optional<double>> extract_json_path_field(const nlohmann::json& document,
                                                                    std::string_view number_format, std::string_view path,
                                                                    bool required,
                                                                    const extract::ParseLimits* limits = nullptr);

// Whether an error text is the stop of extract::ParseLimits (the cancel flag or the deadline).
[[nodiscard]] bool is_stop_error(std::string_view error);

// The sidecar's answer as an extraction record: every field taken over, non-finite numbers dropped;
// an answer with neither `error` nor a price gets `error` "jsRendered sidecar did not return a price".
[[nodiscard]] records::TestServerResultOut map_sidecar_to_extraction(const records::JsSidecarResponse& response);

// The pattern as RE2 compiles it for a server's `regex`: "(?s)" first (a dot matches line breaks),
// and every named group written "(?<name>" rewritten to RE2's "(?P<name>" (escaped parentheses and
// parentheses inside character classes are left alone).
[[nodiscard]] std::string quote_pattern_for_re2(std::string_view regex);

// A finite number written in its shortest plain decimal form that reads back as the same value: no
// exponent, no trailing zeros, no trailing decimal point (100, 0.1, 1234.5, -0.001).
[[nodiscard]] std::string plain_decimal(double value);

}  // namespace zentrova::quotes
