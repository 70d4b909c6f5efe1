#include "extract/css_select.h"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "extract/html_fast_parse.h"

namespace zentrova::extract {

namespace css_detail {

enum class SimpleKind {
  kUniversal,
  kType,
  kId,
  kClass,
  kAttribute,
  kFirstChild,
  kLastChild,
  kOnlyChild,
  kFirstOfType,
  kLastOfType,
  kOnlyOfType,
  kNthChild,
  kNthLastChild,
  kNthOfType,
  kNthLastOfType,
  kNot,
  kEmpty,
  kRoot,
};

enum class AttributeOp { kExists, kEquals, kIncludes, kDashMatch, kPrefix, kSuffix, kSubstring };

struct Simple {
  SimpleKind kind = SimpleKind::kUniversal;
  std::string name;   // type and attribute names in ASCII lower case; ids and classes as written
  std::string value;  // attribute value
  AttributeOp op = AttributeOp::kExists;
  bool ignore_case = false;
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // a type name that gumbo knows
  std::int64_t a = 0, b = 0;         // an+b
  std::vector<Simple> negated;       // :not(): exactly one
};

enum class Combinator { kDescendant, kChild, kNextSibling, kLaterSibling };

struct Compound {
  std::vector<Simple> simples;
  Combinator to_left = Combinator::kDescendant;  // joins this compound to the next one leftwards
};

// One complex selector, its compounds stored right to left: compounds[0] is the subject.
struct Complex {
  std::vector<Compound> compounds;
};

struct SelectorList {
  std::vector<Complex> alternatives;
};

}  // namespace css_detail

namespace {

using namespace css_detail;

// A complex selector longer than this is refused; matching recurses once per compound.
constexpr std::size_t kMaxCompounds = 256;
// Integers in an+b saturate here; no sibling list is that long.
constexpr std::int64_t kMaxNthInteger = 1'000'000'000;

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || ascii_digit(c) || c == '-'; }

// Recursive-descent reader of the selector grammar, working on bytes. Every method that can fail
// returns false after recording the first fault in m_error.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : m_s(text) {}

  Result<SelectorList> parse() {
    SelectorList list;
    if (!skip_space()) return fail(m_error);
    if (at_end()) return fail("empty selector");
    for (;;) {
      Complex complex;
      if (!parse_complex(complex)) return fail(m_error);
      list.alternatives.push_back(std::move(complex));
      if (at_end()) break;
      ++m_i;  // the comma that parse_complex stopped at
      if (!skip_space()) return fail(m_error);
    }
    return list;
  }

 private:
  bool at_end() const { return m_i >= m_s.size(); }
  char peek(std::size_t ahead = 0) const { return m_i + ahead < m_s.size() ? m_s[m_i + ahead] : '\0'; }
  bool has(std::size_t ahead) const { return m_i + ahead < m_s.size(); }

  bool error(std::string_view what) {
    if (m_error.empty()) m_error = fmt::format("{} at offset {}", what, m_i);
    return false;
  }
  bool unexpected() {
    if (at_end()) return error("unexpected end of selector");
    const auto c = static_cast<unsigned char>(peek());
    if (c >= 0x21 && c <= 0x7E) return error(fmt::format("unexpected character '{}'", static_cast<char>(c)));
    return error(fmt::format("unexpected byte 0x{:02X}", c));
  }

  // Skips one comment when one starts here; false only for a comment without its end.
  bool skip_comment(bool& skipped) {
    skipped = false;
    if (peek() != '/' || peek(1) != '*') return true;
    const std::size_t end = m_s.find("*/", m_i + 2);
    if (end == std::string_view::npos) return error("unterminated comment");
    m_i = end + 2;
    skipped = true;
    return true;
  }
  bool skip_comments() {
    for (bool skipped = true; skipped;) {
      if (!skip_comment(skipped)) return false;
    }
    return true;
  }
  // Skips white space and comments; `saw_space` tells whether real white space was among them.
  bool skip_space(bool* saw_space = nullptr) {
    for (;;) {
      if (!at_end() && is_css_space(peek())) {
        if (saw_space) *saw_space = true;
        ++m_i;
        continue;
      }
      bool skipped = false;
      if (!skip_comment(skipped)) return false;
      if (!skipped) return true;
    }
  }

  bool valid_escape_at(std::size_t at) const {
    return at < m_s.size() && m_s[at] == '\\' &&
           (at + 1 >= m_s.size() || (m_s[at + 1] != '\n' && m_s[at + 1] != '\r' && m_s[at + 1] != '\f'));
  }
  bool starts_identifier() const {
    if (at_end()) return false;
    const char c = peek();
    if (c == '-') {
      return (has(1) && (is_name_start(peek(1)) || peek(1) == '-')) || valid_escape_at(m_i + 1);
    }
    return is_name_start(c) || valid_escape_at(m_i);
  }

  // At a backslash that starts a valid escape: appends the escaped code point.
  void consume_escape(std::string& out) {
    ++m_i;
    if (at_end()) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(peek())) {
      char32_t cp = 0;
      for (int n = 0; n < 6 && !at_end() && is_hex(peek()); ++n, ++m_i) {
        const char c = peek();
        cp = cp * 16 + static_cast<char32_t>(ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
      }
      if (peek() == '\r' && peek(1) == '\n') {
        m_i += 2;
      } else if (!at_end() && is_css_space(peek())) {
        ++m_i;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
      append_utf8(out, cp);
      return;
    }
    // Any other character stands for itself; a multi-byte character is taken whole.
    out.push_back(m_s[m_i++]);
    while (!at_end() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80) out.push_back(m_s[m_i++]);
  }

  std::string consume_name() {
    std::string out;
    for (;;) {
      if (!at_end() && is_name_char(peek())) {
        out.push_back(m_s[m_i++]);
      } else if (valid_escape_at(m_i)) {
        consume_escape(out);
      } else {
        return out;
      }
    }
  }

  bool consume_identifier(std::string& out, std::string_view what) {
    if (!starts_identifier()) return error(fmt::format("expected {}", what));
    out = consume_name();
    return true;
  }

  bool consume_string(std::string& out) {
    const char quote = m_s[m_i++];
    for (;;) {
      if (at_end()) return error("unterminated string");
      const char c = peek();
      if (c == quote) {
        ++m_i;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') return error("line break in string");
      if (c == '\\') {
        if (!has(1)) {
          ++m_i;
          continue;
        }
        const char next = peek(1);
        if (next == '\n' || next == '\f') {
          m_i += 2;
        } else if (next == '\r') {
          m_i += (peek(2) == '\n') ? 3 : 2;
        } else {
          consume_escape(out);
        }
        continue;
      }
      out.push_back(c);
      ++m_i;
    }
  }

  bool refuse_namespace() {
    if (peek() == '|' && peek(1) != '=') return error("namespace prefixes are not supported");
    return true;
  }

  bool parse_complex(Complex& out) {
    std::vector<Compound> left_to_right;
    std::vector<Combinator> combinators;
    Compound first;
    if (!parse_compound(first)) return false;
    left_to_right.push_back(std::move(first));
    for (;;) {
      bool saw_space = false;
      if (!skip_space(&saw_space)) return false;
      if (at_end() || peek() == ',') break;
      Combinator combinator = Combinator::kDescendant;
      if (peek() == '>' || peek() == '+' || peek() == '~') {
        combinator = peek() == '>'   ? Combinator::kChild
                     : peek() == '+' ? Combinator::kNextSibling
                                     : Combinator::kLaterSibling;
        ++m_i;
        if (!skip_space()) return false;
      } else if (!saw_space) {
        return unexpected();
      }
      Compound next;
      if (!parse_compound(next)) return false;
      if (left_to_right.size() == kMaxCompounds) return error("selector is too long");
      left_to_right.push_back(std::move(next));
      combinators.push_back(combinator);
    }
    for (std::size_t k = left_to_right.size(); k-- > 0;) {
      Compound compound = std::move(left_to_right[k]);
      if (k > 0) compound.to_left = combinators[k - 1];
      out.compounds.push_back(std::move(compound));
    }
    return true;
  }

  bool parse_compound(Compound& out) {
    if (!skip_comments()) return false;
    const std::size_t start = m_i;
    if (peek() == '|') return error("namespace prefixes are not supported");
    if (peek() == '*') {
      ++m_i;
      if (!refuse_namespace()) return false;
      Simple universal;
      universal.kind = SimpleKind::kUniversal;
      out.simples.push_back(std::move(universal));
    } else if (starts_identifier()) {
      out.simples.push_back(type_selector(consume_name()));
      if (!refuse_namespace()) return false;
    }
    for (;;) {
      if (!skip_comments()) return false;
      if (at_end()) break;
      const char c = peek();
      if (c != '#' && c != '.' && c != '[' && c != ':') break;
      Simple simple;
      if (!parse_subclass(simple, /*inside_not=*/false)) return false;
      out.simples.push_back(std::move(simple));
    }
    if (m_i == start) return unexpected();
    return true;
  }

  static Simple type_selector(std::string name) {
    Simple simple;
    simple.kind = SimpleKind::kType;
    simple.name = ascii_lower(name);
    simple.tag = gumbo_tagn_enum(simple.name.data(), static_cast<unsigned>(simple.name.size()));
    return simple;
  }

  // #id, .class, [attribute] or :pseudo-class, at its first character.
  bool parse_subclass(Simple& out, bool inside_not) {
    switch (peek()) {
      case '#':
        ++m_i;
        out.kind = SimpleKind::kId;
        return consume_identifier(out.name, "an identifier after '#'");
      case '.':
        ++m_i;
        out.kind = SimpleKind::kClass;
        return consume_identifier(out.name, "a class name after '.'");
      case '[': return parse_attribute(out);
      case ':':
        if (peek(1) == ':') return error("pseudo-elements are not supported");
        ++m_i;
        return parse_pseudo_class(out, inside_not);
      default: return unexpected();
    }
  }

  bool parse_attribute(Simple& out) {
    ++m_i;
    out.kind = SimpleKind::kAttribute;
    if (!skip_space()) return false;
    if (peek() == '*' || peek() == '|') return error("namespace prefixes are not supported");
    std::string name;
    if (!consume_identifier(name, "an attribute name")) return false;
    out.name = ascii_lower(name);
    if (!refuse_namespace() || !skip_space()) return false;
    if (peek() == ']') {
      ++m_i;
      return true;
    }
    if (peek() == '=') {
      out.op = AttributeOp::kEquals;
      m_i += 1;
    } else if (peek(1) == '=' && std::strchr("~|^$*", peek()) != nullptr && peek() != '\0') {
      switch (peek()) {
        case '~': out.op = AttributeOp::kIncludes; break;
        case '|': out.op = AttributeOp::kDashMatch; break;
        case '^': out.op = AttributeOp::kPrefix; break;
        case '$': out.op = AttributeOp::kSuffix; break;
        default: out.op = AttributeOp::kSubstring; break;
      }
      m_i += 2;
    } else {
      return at_end() ? unexpected() : error("expected an attribute operator or ']'");
    }
    if (!skip_space()) return false;
    if (peek() == '"' || peek() == '\'') {
      if (!consume_string(out.value)) return false;
    } else if (!consume_identifier(out.value, "an attribute value")) {
      return false;
    }
    if (!skip_space()) return false;
    if (starts_identifier()) {
      const std::string flag = ascii_lower(consume_name());
      if (flag == "i") {
        out.ignore_case = true;
      } else if (flag != "s") {
        return error(fmt::format("unknown attribute selector flag '{}'", flag));
      }
      if (!skip_space()) return false;
    }
    if (peek() != ']' || at_end()) return error("expected ']'");
    ++m_i;
    return true;
  }

  bool parse_pseudo_class(Simple& out, bool inside_not) {
    std::string raw;
    if (!consume_identifier(raw, "a pseudo-class name")) return false;
    const std::string name = ascii_lower(raw);
    if (peek() == '(') {
      ++m_i;
      if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
        out.kind = name == "nth-child"        ? SimpleKind::kNthChild
                   : name == "nth-last-child" ? SimpleKind::kNthLastChild
                   : name == "nth-of-type"    ? SimpleKind::kNthOfType
                                              : SimpleKind::kNthLastOfType;
        if (!skip_space() || !parse_nth(out.a, out.b) || !skip_space()) return false;
      } else if (name == "not") {
        if (inside_not) return error("':not()' cannot be nested");
        out.kind = SimpleKind::kNot;
        if (!skip_space()) return false;
        Simple inner;
        if (!parse_negation_argument(inner)) return false;
        out.negated.push_back(std::move(inner));
        if (!skip_space()) return false;
      } else {
        return error(fmt::format("unsupported pseudo-class ':{}()'", name));
      }
      if (peek() != ')' || at_end()) return error("expected ')'");
      ++m_i;
      return true;
    }
    static constexpr struct {
      std::string_view name;
      SimpleKind kind;
    } kPlain[] = {
        {"first-child", SimpleKind::kFirstChild},
        {"last-child", SimpleKind::kLastChild},
        {"only-child", SimpleKind::kOnlyChild},
        {"first-of-type", SimpleKind::kFirstOfType},
        {"last-of-type", SimpleKind::kLastOfType},
        {"only-of-type", SimpleKind::kOnlyOfType},
        {"empty", SimpleKind::kEmpty},
        {"root", SimpleKind::kRoot},
    };
    for (const auto& p : kPlain) {
      if (p.name == name) {
        out.kind = p.kind;
        return true;
      }
    }
    if (name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
      return error("pseudo-elements are not supported");
    }
    return error(fmt::format("unsupported pseudo-class ':{}'", name));
  }

  bool parse_negation_argument(Simple& out) {
    if (peek() == '|') return error("namespace prefixes are not supported");
    if (peek() == '*') {
      ++m_i;
      out.kind = SimpleKind::kUniversal;
      return refuse_namespace();
    }
    if (starts_identifier()) {
      out = type_selector(consume_name());
      return refuse_namespace();
    }
    if (at_end() || std::strchr("#.[:", peek()) == nullptr) return error("expected a simple selector in ':not()'");
    return parse_subclass(out, /*inside_not=*/true);
  }

  // Saturating unsigned decimal integer; false when no digit is here.
  bool consume_integer(std::int64_t& out) {
    if (at_end() || !ascii_digit(peek())) return false;
    out = 0;
    while (!at_end() && ascii_digit(peek())) {
      out = std::min(out * 10 + (peek() - '0'), kMaxNthInteger);
      ++m_i;
    }
    return true;
  }

  bool keyword_here(std::string_view word) const {
    if (m_s.size() - m_i < word.size() || !ascii_iequals(m_s.substr(m_i, word.size()), word)) return false;
    const std::size_t after = m_i + word.size();
    return after >= m_s.size() || !(is_name_char(m_s[after]) || m_s[after] == '\\');
  }

  // an+b, odd or even (the argument of the :nth-* pseudo-classes).
  bool parse_nth(std::int64_t& a, std::int64_t& b) {
    if (keyword_here("odd")) {
      m_i += 3;
      a = 2, b = 1;
      return true;
    }
    if (keyword_here("even")) {
      m_i += 4;
      a = 2, b = 0;
      return true;
    }
    std::int64_t sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++m_i;
    }
    std::int64_t number = 0;
    const bool has_number = consume_integer(number);
    if (peek() != 'n' && peek() != 'N') {
      if (!has_number) return error("expected an+b, 'odd' or 'even'");
      a = 0, b = sign * number;
      return true;
    }
    ++m_i;
    a = sign * (has_number ? number : 1);
    b = 0;
    const std::size_t before_space = m_i;
    if (!skip_space()) return false;
    if (peek() == '+' || peek() == '-') {
      const std::int64_t b_sign = peek() == '-' ? -1 : 1;
      ++m_i;
      if (!skip_space()) return false;
      std::int64_t b_number = 0;
      if (!consume_integer(b_number)) return error("expected an integer after the sign of an+b");
      b = b_sign * b_number;
    } else {
      m_i = before_space;
      if (is_name_char(peek()) || peek() == '\\') return unexpected();
    }
    return true;
  }

  std::string_view m_s;
  std::size_t m_i = 0;
  std::string m_error;
};

// ---- the tree -------------------------------------------------------------------------------------

bool is_element(const GumboNode* n) {
  return n != nullptr && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}

// The child list of a node; a template's contents are not its children.
const GumboVector* children_of(const GumboNode* n) {
  if (n == nullptr) return nullptr;
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT) return &n->v.element.children;
  return nullptr;
}

const GumboNode* child_at(const GumboVector* list, std::size_t i) { return static_cast<const GumboNode*>(list->data[i]); }

// The position of a node in its parent's child list; npos when it is not found there.
std::size_t index_in_parent(const GumboNode* n, const GumboVector* siblings) {
  const std::size_t hint = n->index_within_parent;
  if (hint < siblings->length && child_at(siblings, hint) == n) return hint;
  for (std::size_t i = 0; i < siblings->length; ++i) {
    if (child_at(siblings, i) == n) return i;
  }
  return static_cast<std::size_t>(-1);
}

const GumboNode* parent_element(const GumboNode* n) {
  const GumboNode* parent = n->parent;
  return (parent != nullptr && parent->type == GUMBO_NODE_ELEMENT) ? parent : nullptr;
}

const GumboNode* previous_element_sibling(const GumboNode* n) {
  const GumboVector* siblings = children_of(n->parent);
  if (siblings == nullptr) return nullptr;
  const std::size_t at = index_in_parent(n, siblings);
  if (at == static_cast<std::size_t>(-1)) return nullptr;
  for (std::size_t i = at; i-- > 0;) {
    if (is_element(child_at(siblings, i))) return child_at(siblings, i);
  }
  return nullptr;
}

// The name of an element gumbo does not know, as written in its start tag.
std::string_view unknown_tag_name(const GumboElement& e) {
  const std::string_view tag(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
  if (tag.empty() || tag.front() != '<') return {};
  std::size_t begin = 1;
  if (begin < tag.size() && tag[begin] == '/') ++begin;
  std::size_t end = begin;
  while (end < tag.size() && !is_css_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  return tag.substr(begin, end - begin);
}

bool same_type(const GumboNode* x, const GumboNode* y) {
  const GumboElement& a = x->v.element;
  const GumboElement& b = y->v.element;
  if (a.tag != b.tag || a.tag_namespace != b.tag_namespace) return false;
  return a.tag != GUMBO_TAG_UNKNOWN || ascii_iequals(unknown_tag_name(a), unknown_tag_name(b));
}

const GumboAttribute* find_attribute(const GumboNode* n, std::string_view lower_name) {
  const GumboVector& attributes = n->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (attribute->name != nullptr && ascii_iequals(attribute->name, lower_name)) return attribute;
  }
  return nullptr;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool list_contains(std::string_view list, std::string_view word, bool ignore_case) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_html_space(list[i])) ++i;
    std::size_t end = i;
    while (end < list.size() && !is_html_space(list[end])) ++end;
    const std::string_view item = list.substr(i, end - i);
    if (!item.empty() && (ignore_case ? ascii_iequals(item, word) : item == word)) return true;
    i = end;
  }
  return false;
}

bool attribute_matches(const Simple& s, std::string_view value) {
  const std::string_view want = s.value;
  const auto eq = [&](std::string_view x, std::string_view y) { return s.ignore_case ? ascii_iequals(x, y) : x == y; };
  switch (s.op) {
    case AttributeOp::kExists: return true;
    case AttributeOp::kEquals: return eq(value, want);
    case AttributeOp::kIncludes:
      if (want.empty() || std::any_of(want.begin(), want.end(), is_html_space)) return false;
      return list_contains(value, want, s.ignore_case);
    case AttributeOp::kDashMatch:
      return eq(value, want) ||
             (value.size() > want.size() && value[want.size()] == '-' && eq(value.substr(0, want.size()), want));
    case AttributeOp::kPrefix: return !want.empty() && value.size() >= want.size() && eq(value.substr(0, want.size()), want);
    case AttributeOp::kSuffix:
      return !want.empty() && value.size() >= want.size() && eq(value.substr(value.size() - want.size()), want);
    case AttributeOp::kSubstring:
      if (want.empty()) return false;
      if (!s.ignore_case) return value.find(want) != std::string_view::npos;
      for (std::size_t i = 0; i + want.size() <= value.size(); ++i) {
        if (ascii_iequals(value.substr(i, want.size()), want)) return true;
      }
      return false;
  }
  return false;
}

// 1-based position of an element among its element siblings (only those of its type when `of_type`),
// counted from the start or from the end. 0 when the element has no parent.
std::int64_t sibling_position(const GumboNode* n, bool of_type, bool from_end) {
  const GumboVector* siblings = children_of(n->parent);
  if (siblings == nullptr) return 0;
  const std::size_t at = index_in_parent(n, siblings);
  if (at == static_cast<std::size_t>(-1)) return 0;
  std::int64_t position = 1;
  const auto count = [&](std::size_t i) {
    const GumboNode* sibling = child_at(siblings, i);
    if (is_element(sibling) && (!of_type || same_type(sibling, n))) ++position;
  };
  if (from_end) {
    for (std::size_t i = at + 1; i < siblings->length; ++i) count(i);
  } else {
    for (std::size_t i = 0; i < at; ++i) count(i);
  }
  return position;
}

// The four sibling positions of an element.
struct SiblingPositions {
  std::int64_t index = 0, index_from_end = 0, of_type = 0, of_type_from_end = 0;
};

// What one selection learns about the tree as it goes, so that no question is answered twice on a
// large page:
// - the sibling positions of every child of a parent with many children, found in one pass over
//   them (counting a child's siblings anew for each child cost the square of their number);
// - the outcome of a long walk over ancestors or earlier siblings, kept for every node it passed, so
//   that the next walk through those nodes stops there (every element walking up to the root cost
//   the square of the depth).
// Short walks and small families never touch the tables: typical pages pay nothing.
class MatchCache {
 public:
  static constexpr std::size_t kManySiblings = 32;
  static constexpr std::size_t kLongWalk = 16;

  std::int64_t position(const GumboNode* n, bool of_type, bool from_end) {
    const GumboVector* siblings = children_of(n->parent);
    if (siblings == nullptr || siblings->length <= kManySiblings) return sibling_position(n, of_type, from_end);
    auto it = m_positions.find(n);
    if (it == m_positions.end()) {
      index_children(siblings);
      it = m_positions.find(n);
      if (it == m_positions.end()) return 0;
    }
    const SiblingPositions& p = it->second;
    return of_type ? (from_end ? p.of_type_from_end : p.of_type) : (from_end ? p.index_from_end : p.index);
  }

  struct WalkKey {
    const void* complex;
    std::size_t k;
    const GumboNode* node;
    bool operator==(const WalkKey&) const = default;
  };
  struct WalkKeyHash {
    std::size_t operator()(const WalkKey& key) const {
      std::size_t h = std::hash<const void*>{}(key.complex);
      h = h * 31 + key.k;
      return h * 31 + std::hash<const GumboNode*>{}(key.node);
    }
  };
  std::unordered_map<WalkKey, int, WalkKeyHash> walks;  // the walk's outcome (an Outcome)

 private:
  // Key of an element's type: its tag, or its name as written when the parser does not know it.
  static std::string type_key(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    std::string key = std::to_string(static_cast<int>(e.tag_namespace)) + ":" + std::to_string(static_cast<int>(e.tag));
    if (e.tag == GUMBO_TAG_UNKNOWN) key += ":" + ascii_lower(unknown_tag_name(e));
    return key;
  }

  void index_children(const GumboVector* siblings) {
    std::vector<const GumboNode*> elements;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < siblings->length; ++i) {
      const GumboNode* child = child_at(siblings, i);
      if (!is_element(child)) continue;
      elements.push_back(child);
      keys.push_back(type_key(child));
    }
    std::unordered_map<std::string, std::int64_t> seen;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto& p = m_positions[elements[i]];
      p.index = static_cast<std::int64_t>(i) + 1;
      p.of_type = ++seen[keys[i]];
    }
    seen.clear();
    for (std::size_t i = elements.size(); i-- > 0;) {
      auto& p = m_positions[elements[i]];
      p.index_from_end = static_cast<std::int64_t>(elements.size() - i);
      p.of_type_from_end = ++seen[keys[i]];
    }
  }

  std::unordered_map<const GumboNode*, SiblingPositions> m_positions;
};

bool nth_matches(std::int64_t a, std::int64_t b, std::int64_t position) {
  if (position <= 0) return false;
  if (a == 0) return position == b;
  const std::int64_t diff = position - b;
  return diff % a == 0 && diff / a >= 0;
}

bool is_empty(const GumboNode* n) {
  const GumboVector* children = children_of(n);
  if (children == nullptr) return true;
  for (std::size_t i = 0; i < children->length; ++i) {
    const GumboNode* child = child_at(children, i);
    if (child->type != GUMBO_NODE_COMMENT) return false;
  }
  return true;
}

bool simple_matches(const Simple& s, const GumboNode* n, MatchCache& cache) {
  const GumboElement& e = n->v.element;
  switch (s.kind) {
    case SimpleKind::kUniversal: return true;
    case SimpleKind::kType:
      if (s.tag != GUMBO_TAG_UNKNOWN) return e.tag == s.tag;
      return e.tag == GUMBO_TAG_UNKNOWN && ascii_iequals(unknown_tag_name(e), s.name);
    case SimpleKind::kId: {
      const GumboAttribute* id = find_attribute(n, "id");
      return id != nullptr && id->value != nullptr && s.name == id->value;
    }
    case SimpleKind::kClass: {
      const GumboAttribute* cls = find_attribute(n, "class");
      return cls != nullptr && cls->value != nullptr && list_contains(cls->value, s.name, false);
    }
    case SimpleKind::kAttribute: {
      const GumboAttribute* attribute = find_attribute(n, s.name);
      return attribute != nullptr && attribute_matches(s, attribute->value ? attribute->value : "");
    }
    case SimpleKind::kFirstChild: return cache.position(n, false, false) == 1;
    case SimpleKind::kLastChild: return cache.position(n, false, true) == 1;
    case SimpleKind::kOnlyChild: return cache.position(n, false, false) == 1 && cache.position(n, false, true) == 1;
    case SimpleKind::kFirstOfType: return cache.position(n, true, false) == 1;
    case SimpleKind::kLastOfType: return cache.position(n, true, true) == 1;
    case SimpleKind::kOnlyOfType: return cache.position(n, true, false) == 1 && cache.position(n, true, true) == 1;
    case SimpleKind::kNthChild: return nth_matches(s.a, s.b, cache.position(n, false, false));
    case SimpleKind::kNthLastChild: return nth_matches(s.a, s.b, cache.position(n, false, true));
    case SimpleKind::kNthOfType: return nth_matches(s.a, s.b, cache.position(n, true, false));
    case SimpleKind::kNthLastOfType: return nth_matches(s.a, s.b, cache.position(n, true, true));
    case SimpleKind::kNot: return !simple_matches(s.negated.front(), n, cache);
    case SimpleKind::kEmpty: return is_empty(n);
    case SimpleKind::kRoot: return n->parent != nullptr && n->parent->type == GUMBO_NODE_DOCUMENT;
  }
  return false;
}

bool compound_matches(const Compound& c, const GumboNode* n, MatchCache& cache) {
  for (const Simple& s : c.simples) {
    if (!simple_matches(s, n, cache)) return false;
  }
  return true;
}

// Outcomes of matching the compounds from k leftwards. A failure tells the caller how far back its
// search may usefully go, which keeps descendant and sibling chains from backtracking exponentially.
enum class Outcome { kMatched, kRetryLaterSibling, kRetryDescendant, kNoMatchAnywhere };

const GumboNode* next_candidate(const GumboNode* n, Combinator combinator) {
  return (combinator == Combinator::kChild || combinator == Combinator::kDescendant) ? parent_element(n)
                                                                                     : previous_element_sibling(n);
}

Outcome match_from(const Complex& complex, std::size_t k, const GumboNode* n, MatchCache& cache) {
  const Compound& compound = complex.compounds[k];
  if (!compound_matches(compound, n, cache)) return Outcome::kRetryLaterSibling;
  if (k + 1 == complex.compounds.size()) return Outcome::kMatched;
  const Combinator combinator = compound.to_left;
  const bool sibling = combinator == Combinator::kNextSibling || combinator == Combinator::kLaterSibling;
  const Outcome none_left = sibling ? Outcome::kRetryDescendant : Outcome::kNoMatchAnywhere;
  // The outcome of a walk depends only on where it stands: every node a walk passes ends it the same
  // way. Long walks are remembered for each node they passed (see MatchCache).
  std::vector<const GumboNode*> passed;
  const auto finish = [&](Outcome outcome) {
    if (passed.size() > MatchCache::kLongWalk) {
      for (const GumboNode* p : passed) cache.walks.emplace(MatchCache::WalkKey{&complex, k, p}, static_cast<int>(outcome));
    }
    return outcome;
  };
  for (const GumboNode* candidate = next_candidate(n, combinator);; candidate = next_candidate(candidate, combinator)) {
    if (candidate == nullptr) return finish(none_left);
    if (passed.size() >= MatchCache::kLongWalk) {
      if (auto it = cache.walks.find(MatchCache::WalkKey{&complex, k, candidate}); it != cache.walks.end()) {
        return finish(static_cast<Outcome>(it->second));
      }
    }
    passed.push_back(candidate);
    const Outcome outcome = match_from(complex, k + 1, candidate, cache);
    if (outcome == Outcome::kMatched || outcome == Outcome::kNoMatchAnywhere) return finish(outcome);
    if (combinator == Combinator::kNextSibling) return outcome;
    if (combinator == Combinator::kChild) return Outcome::kRetryDescendant;
    if (combinator == Combinator::kLaterSibling && outcome == Outcome::kRetryDescendant) return finish(outcome);
  }
}

bool list_matches(const SelectorList& list, const GumboNode* n, MatchCache& cache) {
  for (const Complex& complex : list.alternatives) {
    if (match_from(complex, 0, n, cache) == Outcome::kMatched) return true;
  }
  return false;
}

// Visits `scope` (when it is an element) and the elements inside it in document order until `visit`
// returns false. Iterative: page trees can be deeper than the stack allows.
template <class Visit>
void for_each_element(const GumboNode* scope, Visit&& visit) {
  std::vector<const GumboNode*> stack;
  const auto push_children = [&stack](const GumboNode* n) {
    const GumboVector* children = children_of(n);
    if (children == nullptr) return;
    for (std::size_t i = children->length; i-- > 0;) {
      if (is_element(child_at(children, i))) stack.push_back(child_at(children, i));
    }
  };
  if (is_element(scope)) {
    stack.push_back(scope);
  } else {
    push_children(scope);
  }
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!visit(n)) return;
    push_children(n);
  }
}

}  // namespace

Result<Selector> compile_selector(std::string_view text) {
  auto list = SelectorParser(text).parse();
  if (!list) return fail(list.error());
  return Selector(std::make_shared<const SelectorList>(std::move(*list)));
}

bool matches(const Selector& selector, const GumboNode* node) {
  MatchCache cache;
  return is_element(node) && list_matches(selector.list(), node, cache);
}

std::vector<const GumboNode*> select_all(const Selector& selector, const GumboNode* scope) {
  std::vector<const GumboNode*> found;
  MatchCache cache;
  for_each_element(scope, [&](const GumboNode* n) {
    if (list_matches(selector.list(), n, cache)) found.push_back(n);
    return true;
  });
  return found;
}

const GumboNode* select_first(const Selector& selector, const GumboNode* scope) {
  const GumboNode* found = nullptr;
  MatchCache cache;
  for_each_element(scope, [&](const GumboNode* n) {
    if (!list_matches(selector.list(), n, cache)) return true;
    found = n;
    return false;
  });
  return found;
}

std::string element_text(const GumboNode* element) {
  if (!is_element(element)) return {};
  std::string joined;
  bool first = true;
  std::vector<const GumboNode*> stack;
  const auto push_children = [&stack](const GumboNode* n) {
    const GumboVector* children = children_of(n);
    if (children == nullptr) return;
    for (std::size_t i = children->length; i-- > 0;) stack.push_back(child_at(children, i));
  };
  push_children(element);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (!first) joined.push_back(' ');
        first = false;
        if (n->v.text.text != nullptr) joined.append(n->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT: push_children(n); break;
      default: break;
    }
  }
  const std::string_view trimmed = trim_white_space(joined);
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

// Thrown by the arena inside the fast parser when a limit stops the parse.
struct ParseStopped {};

// Whether an element of the tree below `root` lies inside more than `limit` elements (itself
// counted; a template's contents count as its children). Walks without recursion and stops at the
// first element past the limit.
bool tree_deeper_than(const GumboNode* root, std::size_t limit) {
  std::vector<std::pair<const GumboNode*, std::size_t>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const GumboVector* children = nullptr;
    std::size_t below = depth;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      if (++below > limit) return true;
      children = &node->v.element.children;
    }
    if (children == nullptr) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child != nullptr) pending.emplace_back(child, below);
    }
  }
  return false;
}

// Memory of one parse, handed out from large blocks and given back all at once when the document
// goes. The parser makes a great many small allocations (nodes, attributes, growing text buffers);
// taking them from a block is several times cheaper than the general allocator. What the parser
// frees early stays in its block until the end, so a block holds at most what one parse wrote.
//
// With limits, the arena is also where a parse is stopped: every allocation counts against the
// tree budget, and every 1024th looks at the cancel flag and the deadline. Both parsers allocate at
// least once per element or text, so a stop request is seen within a bounded amount of work. The
// fast parser is left by an exception; gumbo (C, with no way to stop it) by a jump back to
// `run_gumbo`, which is sound because every byte gumbo holds lives in this arena.
//
// The nesting depth is measured on the tree the parser is building, not guessed from the text: gumbo
// builds its tree in place from the start (its first allocation is its output record, which points
// to the document node), so the arena walks that tree whenever the memory taken has grown by a
// quarter (at least 64 KiB) since the last walk, and stops the parse at an element deeper than the
// limit. A finished tree is walked once more (`deeper_than_limit`), so no tree deeper than the limit
// is ever handed out; the walks together cost a few times the size of the final tree.
class ParseArena {
 public:
  ParseArena() = default;
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  void* allocate(std::size_t size) {
    const std::size_t requested = size;
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (m_limits != nullptr) check(size);
    void* out = nullptr;
    if (size > kBlockSize / 4) {
      m_large.emplace_back(new std::byte[size]);
      out = m_large.back().get();
    } else {
      if (m_used + size > kBlockSize || m_blocks.empty()) {
        m_blocks.emplace_back(new std::byte[kBlockSize]);
        m_used = 0;
      }
      out = m_blocks.back().get() + m_used;
      m_used += size;
    }
    if (m_in_gumbo) note_gumbo_allocation(out, requested);
    return out;
  }

  static void* allocate_for(void* self, std::size_t size) { return static_cast<ParseArena*>(self)->allocate(size); }
  static void release(void*, void*) {}

  void set_limits(const ParseLimits* limits) { m_limits = limits; }
  const std::string& stop_error() const { return m_stop_error; }

  // gumbo's parse of `text`, or nullptr when a limit stopped it (stop_error tells which).
  GumboOutput* run_gumbo(GumboOptions* options, std::string_view text) {
    m_in_gumbo = true;
    m_gumbo_output = nullptr;
    m_gumbo_allocations = 0;
    GumboOutput* volatile out = nullptr;
    if (setjmp(m_stop_point) == 0) out = gumbo_parse_with_options(options, text.data(), text.size());
    m_in_gumbo = false;
    m_gumbo_output = nullptr;
    return out;
  }

  // True (with stop_error set) when an element of the finished tree below `root` lies deeper than the
  // limits allow.
  bool deeper_than_limit(const GumboNode* root) {
    if (m_limits == nullptr || root == nullptr || !tree_deeper_than(root, m_limits->max_depth)) return false;
    m_stop_error = nesting_too_deep_error(m_limits->max_depth);
    return true;
  }

 private:
  static constexpr std::size_t kFirstWalk = std::size_t{64} << 10;

  void check(std::size_t size) {
    m_total += size;
    if (m_total > m_limits->max_tree_bytes) {
      m_stop_error = page_too_large_error(m_limits->max_tree_bytes);
    } else if ((++m_calls & 1023) == 0) {
      m_stop_error = stop_reason(*m_limits);
    }
    if (m_stop_error.empty() && m_in_gumbo && m_total >= m_next_walk) {
      m_next_walk = m_total + std::max(kFirstWalk, m_total / 4);
      if (m_gumbo_output != nullptr && m_gumbo_output->document != nullptr &&
          tree_deeper_than(m_gumbo_output->document, m_limits->max_depth)) {
        m_stop_error = nesting_too_deep_error(m_limits->max_depth);
      }
    }
    if (!m_stop_error.empty()) stop();
  }

  // Notes gumbo's output record (its first allocation), cleared so that its document pointer reads
  // null until gumbo has set it.
  void note_gumbo_allocation(void* block, std::size_t size) {
    if (m_gumbo_allocations++ == 0 && size == sizeof(GumboOutput)) {
      std::memset(block, 0, size);
      m_gumbo_output = static_cast<GumboOutput*>(block);
    }
  }

  // Leaves the parse. No object with a destructor may live in the frames between here and
  // run_gumbo's setjmp: the jump skips them.
  [[noreturn]] void stop() {
    m_limits = nullptr;
    if (m_in_gumbo) std::longjmp(m_stop_point, 1);
    throw ParseStopped{};
  }

  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kBlockSize = std::size_t{256} << 10;
  std::vector<std::unique_ptr<std::byte[]>> m_blocks;
  std::vector<std::unique_ptr<std::byte[]>> m_large;
  std::size_t m_used = 0;
  const ParseLimits* m_limits = nullptr;
  std::size_t m_total = 0;
  std::size_t m_calls = 0;
  std::size_t m_next_walk = kFirstWalk;
  bool m_in_gumbo = false;
  GumboOutput* m_gumbo_output = nullptr;
  std::size_t m_gumbo_allocations = 0;
  std::jmp_buf m_stop_point{};
  std::string m_stop_error;
};

struct HtmlDocument::Parsed {
  std::string owned;      // the copy of the text, when the document holds one
  std::string_view text;  // the text the tree points into
  ParseArena arena;
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  GumboOutput fast_output{};  // the tree of the fast path, when it took the text
  // The arena frees everything at once; the tree is not walked to be freed node by node.

  // Parses `text`; false when a limit stopped the parse (arena.stop_error() tells which).
  bool parse() {
    try {
      if (auto tree = fast_parse_html(text, &ParseArena::allocate_for, &arena)) {
        fast_output.document = tree->document;
        fast_output.root = tree->root;
        output = &fast_output;
        return !arena.deeper_than_limit(output->document);
      }
    } catch (const ParseStopped&) {
      return false;
    }
    // Parse errors are never read; recording them costs memory that grows with the square of the
    // nesting depth on hostile pages.
    options.max_errors = 0;
    options.allocator = &ParseArena::allocate_for;
    options.deallocator = &ParseArena::release;
    options.userdata = &arena;
    output = arena.run_gumbo(&options, text);
    return output != nullptr && !arena.deeper_than_limit(output->document);
  }
};

HtmlDocument::HtmlDocument(std::string_view html) : m_parsed(std::make_unique<Parsed>()) {
  m_parsed->owned.assign(html);
  m_parsed->text = m_parsed->owned;
  (void)m_parsed->parse();
}

HtmlDocument::HtmlDocument(std::unique_ptr<Parsed> parsed) : m_parsed(std::move(parsed)) {}

Result<HtmlDocument> HtmlDocument::parse(std::string_view html, const ParseLimits& limits) {
  if (const std::string_view reason = stop_reason(limits); !reason.empty()) return fail(std::string(reason));
  auto parsed = std::make_unique<Parsed>();
  parsed->text = html;
  parsed->arena.set_limits(&limits);
  const bool done = parsed->parse();
  parsed->arena.set_limits(nullptr);
  if (!done) return fail(parsed->arena.stop_error());
  return HtmlDocument(std::move(parsed));
}

HtmlDocument::~HtmlDocument() = default;
HtmlDocument::HtmlDocument(HtmlDocument&& other) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&& other) noexcept = default;

const GumboNode* HtmlDocument::document() const {
  return (m_parsed && m_parsed->output) ? m_parsed->output->document : nullptr;
}

const GumboNode* HtmlDocument::root_element() const {
  return (m_parsed && m_parsed->output) ? m_parsed->output->root : nullptr;
}

}  // namespace zentrova::extract
