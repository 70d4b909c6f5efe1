#include "extract/page_limits.h"

#include <array>
#include <vector>

#include "base/ascii.h"

namespace zentrova::extract {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names) {
    if (ascii_iequals(name, n)) return true;
  }
  return false;
}

// Elements that never hold children, and elements that the next of their kind (or their parent's
// end) closes, so that a page of them unclosed stays shallow.
constexpr std::array<std::string_view, 35> kShallow = {
    "area",     "base", "basefont", "bgsound", "br",     "col",   "embed", "frame",   "hr",       "image", "img", "input",
    "keygen",   "link", "meta",     "param",   "source", "track", "wbr",   "p",       "li",       "dd",    "dt",  "option",
    "optgroup", "tr",   "td",       "th",      "thead",  "tbody", "tfoot", "caption", "colgroup", "rp",    "rt"};
// Elements whose content is text up to their own end tag.
constexpr std::array<std::string_view, 8> kRawText = {"script", "style",  "textarea", "title",
                                                      "xmp",    "iframe", "noembed",  "noframes"};

// The position of the first case-insensitive occurrence of "</" + name at or after `from`.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (ascii_iequals(html.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

// The end of the tag that begins at `at` (the position after its '>'), quoted attribute values
// skipped; html.size() when the tag runs to the end. `self_closing` tells whether it ended in "/>".
std::size_t tag_end(std::string_view html, std::size_t at, bool& self_closing) {
  bool after_equals = false;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') {
      self_closing = i > at && html[i - 1] == '/';
      return i + 1;
    }
    if (c == '=') {
      after_equals = true;
      continue;
    }
    if (after_equals && (c == '"' || c == '\'')) {
      const std::size_t close = html.find(c, i + 1);
      if (close == std::string_view::npos) return html.size();
      i = close;
    }
    if (!is_space(c)) after_equals = false;
  }
  self_closing = false;
  return html.size();
}

}  // namespace

std::string nesting_too_deep_error(std::size_t max_depth) {
  return "Page nests too deeply (more than " + std::to_string(max_depth) + " levels)";
}

std::string page_too_large_error(std::size_t max_tree_bytes) {
  return "Page too large to parse (its document needs more than " + std::to_string(max_tree_bytes >> 20) + " MiB)";
}

std::string_view stop_reason(const ParseLimits& limits) {
  if (limits.cancelled != nullptr && limits.cancelled->load(std::memory_order_relaxed)) return kExtractCancelled;
  if (limits.deadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= limits.deadline) {
    return kExtractTimedOut;
  }
  return {};
}

bool nests_deeper_than(std::string_view html, std::size_t max_depth) {
  std::vector<std::string_view> open;
  std::size_t foreign = 0;  // svg and math elements among `open`
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" are whole comments; any other ends at "-->" or "--!>".
      if (rest.substr(4).starts_with(">")) {
        i += 5;
        continue;
      }
      if (rest.substr(4).starts_with("->")) {
        i += 6;
        continue;
      }
      const std::size_t a = html.find("-->", i + 4);
      const std::size_t b = html.find("--!>", i + 4);
      if (a == std::string_view::npos && b == std::string_view::npos) break;
      i = a < b ? a + 3 : b + 4;
      continue;
    }
    const bool end = rest.size() > 2 && rest[1] == '/' && is_alpha(rest[2]);
    const std::size_t name_at = i + (end ? 2 : 1);
    if (name_at >= html.size() || !is_alpha(html[name_at])) {
      ++i;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' && html[name_end] != '/') {
      ++name_end;
    }
    const std::string_view name = html.substr(name_at, name_end - name_at);
    bool self_closing = false;
    i = tag_end(html, name_end, self_closing);
    if (end) {
      if (!open.empty() && ascii_iequals(open.back(), name)) {
        if (ascii_iequals(name, "svg") || ascii_iequals(name, "math")) --foreign;
        open.pop_back();
      }
      continue;
    }
    const bool foreign_root = ascii_iequals(name, "svg") || ascii_iequals(name, "math");
    if (one_of(name, kShallow) || (self_closing && (foreign > 0 || foreign_root))) continue;
    if (ascii_iequals(name, "plaintext")) break;
    if (one_of(name, kRawText)) {
      const std::size_t close = find_end_tag(html, name, i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (foreign_root) ++foreign;
    open.push_back(name);
    if (open.size() > max_depth) return true;
  }
  return false;
}

}  // namespace zentrova::extract
