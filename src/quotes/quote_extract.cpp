/*
 * Finds the price and the optional open, low, high and volume in an answer and puts the outcome,
 * good or bad, into one record. The server's mode sends the body either through an optional CSS
 * selector and then a regular expression, or through a bounded JSON parse and one JSONPath per
 * field. An optional value that is missing or unreadable only leaves its field empty, while a
 * missing price sets the error. The sidecar's answer takes neither route; its fields are copied
 * and its numbers checked.
 */
#include "quotes/quote_extract.h"

#include <re2/re2.h>

#include <cmath>
#include <vector>

#include "extract/number_format.h"
#include "base/utf8.h"
#include "extract/bounded_json.h"
#include "extract/css_select.h"
#include "extract/jsonpath.h"
#include "quotes/quote_url.h"
#include "records/json_form.h"

namespace zentrova::quotes {
namespace {

using records::QuoteSelectorMode;
using records::TestServerResultOut;

constexpr std::string_view kInvalidSelector = "Invalid CSS selector";
constexpr std::string_view kSelectorNotFound = "Selector not found";
constexpr std::string_view kInvalidRegex = "Invalid regex";
constexpr std::string_view kRegexNoMatch = "Regex no match";
constexpr std::string_view kNumberParseFailed = "Number parse failed";
constexpr std::string_view kJsonPathMissing = "JSONPath configuration is missing";
constexpr std::string_view kInvalidJsonResponse = "Invalid JSON response";
constexpr std::string_view kJsonPathMatched = "JSONPath matched";
constexpr std::string_view kSidecarNoPrice = "jsRendered sidecar did not return a price";

std::optional<double> finite_or_absent(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> read_number(std::optional<std::string_view> text, std::string_view number_format) {
  if (!text) return std::nullopt;
  return extract::parse_number(*text, number_format);
}

// A "(?<" opens a named group only when a name follows; this test keeps lookbehinds such as "(?<="
// and "(?<!" out of the rewrite.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The regular-expression half of the HTML extraction, over `input`.
void extract_by_pattern(std::string_view input, const records::QuoteServer& server, TestServerResultOut& out) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(quote_pattern_for_re2(server.regex), options);
  if (!re.ok()) {
    out.error = std::string(kInvalidRegex);
    return;
  }
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(input.data(), input.size()), 0, input.size(), RE2::UNANCHORED, sub.data(),
                static_cast<int>(sub.size()))) {
    out.error = std::string(kRegexNoMatch);
    return;
  }
  const auto& names = re.NamedCapturingGroups();
  // A group's trimmed text when it exists in the pattern and took part in the match.
  auto group = [&](int index) -> std::optional<std::string_view> {
    if (index < 0 || index > groups) return std::nullopt;
    const auto& piece = sub[static_cast<std::size_t>(index)];
    // A group that took no part in the match has a null pointer, while one that matched empty text
    // has a pointer and size 0. Only the first counts as absent, so an empty "low" isn't replaced
    // by "min".
    if (piece.data() == nullptr) return std::nullopt;
    return trim_white_space(std::string_view(piece.data(), piece.size()));
  };
  auto named = [&](const char* name) -> std::optional<std::string_view> {
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return group(it->second);
  };
  auto first_of = [](std::optional<std::string_view> a, std::optional<std::string_view> b) { return a ? a : b; };

  // The price text is the first of these that took part in the match: the group "price", the group
  // "close", group 1, the whole match. Named groups are numbered too, so a pattern whose only
  // group is "open" has its price read from that group as well. Group 0 is set after a match, so
  // the text is present below.
  std::optional<std::string_view> price_text = named("price");
  if (!price_text) price_text = named("close");
  if (!price_text && groups >= 1) price_text = group(1);
  if (!price_text) price_text = group(0);

  out.raw = std::string(*price_text);
  out.price = read_number(price_text, server.number_format);
  out.open = read_number(named("open"), server.number_format);
  out.low = read_number(first_of(named("low"), named("min")), server.number_format);
  out.high = read_number(first_of(named("high"), named("max")), server.number_format);
  out.volume = read_number(named("volume"), server.number_format);
  // The raw text is already stored, so a failed conversion still shows what was matched. The other
  // fields can be empty without an error.
  if (!out.price) out.error = std::string(kNumberParseFailed);
}

void stopped(TestServerResultOut& out, std::string error) {
  out.selector_error = error;
  out.error = std::move(error);
}

void extract_html(const records::QuoteServer& server, const extract::ParseLimits& limits, TestServerResultOut& out) {
  const std::string_view body = out.raw_body;
  if (!server.html_selector) {
    extract_by_pattern(body, server, out);
    return;
  }
  auto selector = extract::compile_selector(*server.html_selector);
  if (!selector) {
    out.selector_error = std::string(kInvalidSelector);
    out.error = std::string(kInvalidSelector);
    return;
  }
  auto document = extract::HtmlDocument::parse(body, limits);
  if (!document) {
    stopped(out, document.error());
    return;
  }
  // The node belongs to the parsed tree, so `document` has to stay alive until the element's text
  // is taken.
  const GumboNode* element = extract::select_first(*selector, document->document());
  if (element == nullptr) {
    out.selector_error = std::string(kSelectorNotFound);
    out.error = std::string(kSelectorNotFound);
    return;
  }
  out.selector_result = extract::element_text(element);
  // The matched groups are views into selector_result, so the pattern step must not assign that
  // field while it runs.
  extract_by_pattern(*out.selector_result, server, out);
}

void extract_json(const records::QuoteServer& server, const extract::ParseLimits& limits, TestServerResultOut& out) {
  if (!server.json_path) {
    out.error = std::string(kJsonPathMissing);
    return;
  }
  auto read = extract::read_json_bounded(out.raw_body, limits);
  if (!read) {
    using Kind = extract::JsonReadError::Kind;
    switch (read.error().kind) {
      case Kind::Invalid:
        // Malformed JSON is the one case here with two texts: the parser's detail as selector
        // error and a fixed text as error. The other cases write one text to both.
        out.selector_error = "Invalid JSON: " + read.error().message;
        out.error = std::string(kInvalidJsonResponse);
        return;
      case Kind::TooLarge:
        return stopped(out, "Answer too large to parse (its document needs more than " +
                                std::to_string(limits.max_tree_bytes >> 20) + " MiB)");
      case Kind::TooDeep:
        return stopped(out, "Answer nests too deeply (more than " + std::to_string(limits.max_depth) + " levels)");
      case Kind::Stopped: return stopped(out, read.error().message);
    }
  }
  const nlohmann::json& document = *read;
  auto fields = extract_json_path_fields(document, server.number_format, *server.json_path, &limits);
  if (!fields) {
    out.selector_error = fields.error();
    out.error = fields.error();
    return;
  }
  out.price = fields->price;
  out.selector_result = std::string(kJsonPathMatched);
  // The raw text is written from the number, not copied from the answer, so a JSON value of 1.50
  // shows as 1.5.
  out.raw = plain_decimal(fields->price);
  out.open = fields->open;
  out.low = fields->low;
  out.high = fields->high;
  out.volume = fields->volume;
}

}  // namespace

// A single pass that tracks only whether it is inside a character class. For example,
// "(?<price>\d+)" becomes "(?s)(?P<price>\d+)".
std::string quote_pattern_for_re2(std::string_view regex) {
  std::string out = "(?s)";
  out.reserve(regex.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < regex.size(); ++i) {
    char c = regex[i];
    // Copying the escaped character together with its backslash keeps "\(" and "\[" from opening
    // anything and "\]" from closing a class. A lone backslash at the end is copied as it is, and
    // RE2 then refuses the pattern.
    if (c == '\\') {
      out.push_back(c);
      if (i + 1 < regex.size()) out.push_back(regex[++i]);
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      // A ']' right after '[' or '[^' is a member of the class, not its end.
      if (i + 1 < regex.size() && regex[i + 1] == '^') out.push_back(regex[++i]);
      if (i + 1 < regex.size() && regex[i + 1] == ']') out.push_back(regex[++i]);
      continue;
    }
    // A group already written "(?P<" fails this test and is copied unchanged. So is a lookbehind,
    // and as RE2 has none, the extraction then reports an invalid regex.
    if (c == '(' && i + 3 < regex.size() && regex[i + 1] == '?' && regex[i + 2] == '<' && is_name_start(regex[i + 3])) {
      out += "(?P<";
      // Two steps here and one by the loop pass over "(?<" and land on the first letter of the
      // name.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string plain_decimal(double value) {
  std::string text = records::display_f64(value);
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// The whole text is compared, so a stop error has to be handed on without a prefix, or the callers
// would take it for an ordinary failure.
bool is_stop_error(std::string_view error) {
  return error == extract::kExtractCancelled || error == extract::kExtractTimedOut;
}

Result<std::optional<double>> extract_json_path_field(const nlohmann::json& document, std::string_view number_format,
                                                      std::string_view path, bool required,
                                                      const extract::ParseLimits* limits) {
  if (trim_white_space(path).empty()) {
    if (required) return fail("Required price JSONPath is empty");
    return std::optional<double>{};
  }
  auto compiled = extract::compile_json_path(path);
  if (!compiled) return fail("Invalid JSONPath: " + compiled.error());
  auto evaluated = extract::evaluate(*compiled, document, extract::kJsonPathNodeLimit, limits);
  if (!evaluated) {
    if (is_stop_error(evaluated.error())) return fail(evaluated.error());
    return fail("JSONPath " + evaluated.error());
  }
  const auto& nodes = *evaluated;
  // An optional path that matches nothing yields an empty value, while a required one goes on to
  // the next check and fails with "found 0". Two or more matches fail for both kinds, since no
  // choice is made among them.
  if (nodes.empty() && !required) return std::optional<double>{};
  if (nodes.size() != 1)
    return fail("JSONPath must resolve to exactly one value (found " + std::to_string(nodes.size()) + ")");
  const nlohmann::json& value = *nodes.front();
  if (value.is_number()) {
    double v = value.get<double>();
    if (!std::isfinite(v)) return fail("JSONPath value is not a finite number");
    return std::optional<double>(v);
  }
  if (value.is_string()) {
    auto v = extract::parse_number(value.get_ref<const std::string&>(), number_format);
    if (!v) return fail("JSONPath value could not be converted to a number");
    return v;
  }
  return fail("JSONPath must resolve to a scalar number or numeric string");
}

Result<JsonPathFields> extract_json_path_fields(const nlohmann::json& document, std::string_view number_format,
                                                const records::QuoteJsonPath& paths, const extract::ParseLimits* limits) {
  auto price = extract_json_path_field(document, number_format, paths.price, true, limits);
  if (!price) return fail(price.error());
  JsonPathFields out;
  // The outer level tells success and the inner one holds the value. With `required` set, no
  // success comes back empty, so both can be dereferenced.
  out.price = **price;
  std::optional<std::string> stop;
  // Once a stop is recorded, the remaining paths are skipped. Other errors end here, so a bad low
  // path leaves low empty and the price stands.
  auto optional_field = [&](const std::optional<std::string>& path) -> std::optional<double> {
    if (!path || stop) return std::nullopt;
    auto v = extract_json_path_field(document, number_format, *path, false, limits);
    if (!v && is_stop_error(v.error())) stop = v.error();
    return v ? *v : std::nullopt;
  };
  out.open = optional_field(paths.open);
  out.low = optional_field(paths.low);
  out.high = optional_field(paths.high);
  out.volume = optional_field(paths.volume);
  // A stop also discards the price already read, so an interrupted run can't pass for an answer
  // that merely lacks optional values.
  if (stop) return fail(*stop);
  return out;
}

records::TestServerResultOut extract_quote_fields(std::string body, const records::QuoteServer& server) {
  return extract_quote_fields(std::move(body), server, ExtractControls{});
}

records::TestServerResultOut extract_quote_fields(std::string body, const records::QuoteServer& server,
                                                  const ExtractControls& controls) {
  extract::ParseLimits limits;
  // The deadline is computed once, so the parse and the later path evaluations draw on the same
  // budget instead of each getting a fresh one.
  limits.deadline = std::chrono::steady_clock::now() + controls.time_budget;
  limits.cancelled = controls.cancelled;
  limits.max_tree_bytes = controls.max_tree_bytes;
  TestServerResultOut out;
  // The size has to be read before the next line moves the body away.
  out.body_length = body.size();
  out.raw_body = std::move(body);
  if (server.selector_mode == QuoteSelectorMode::json_path) extract_json(server, limits, out);
  else extract_html(server, limits, out);
  return out;
}

records::TestServerResultOut map_sidecar_to_extraction(const records::JsSidecarResponse& response) {
  TestServerResultOut out;
  out.body_length = response.body_length.value;
  out.raw_body = response.raw_body;
  out.selector_result = response.selector_result;
  out.selector_error = response.selector_error;
  out.raw = response.raw;
  // A NaN or infinite price becomes absent here, which lets the last check give it an error unless
  // the sidecar sent its own.
  out.price = finite_or_absent(response.price);
  out.open = finite_or_absent(response.open);
  out.low = finite_or_absent(response.low);
  out.high = finite_or_absent(response.high);
  out.volume = finite_or_absent(response.volume);
  out.error = response.error;
  if (!out.error && !out.price) out.error = std::string(kSidecarNoPrice);
  return out;
}

}  // namespace zentrova::quotes
