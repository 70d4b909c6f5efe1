#include "extract/jsonpath.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"

namespace zentrova::extract {
namespace jsonpath_detail {

using json = nlohmann::json;
using NodeList = std::vector<const json*>;

// Largest magnitude of an index or slice bound (I-JSON exact integers).
constexpr std::int64_t kMaxExactInt = 9007199254740991;
// Deepest nesting of logical expressions and function calls a query may have. Keeps the compiler's and
// the evaluator's recursion bounded for hostile input.
constexpr int kMaxNesting = 64;
// Deepest group nesting accepted in a match()/search() pattern.
constexpr int kMaxRegexNesting = 100;
// Patterns taken from the document are compiled once per evaluation and distinct text; this many are
// kept, of at most this many matcher instructions together (beyond them a pattern is compiled each
// time it is met, and pays for it from the budget).
constexpr std::size_t kRegexCacheSize = 1024;
constexpr std::size_t kRegexCacheInstructions = std::size_t{1} << 16;
// The size of a pattern's matcher, estimated while it is translated: a character costs its bytes in
// the translation, a Unicode category (a class of hundreds of ranges) about what it costs compiled,
// and a repetition {n,m} multiplies what it repeats. A pattern above the limit is no I-Regexp this
// evaluator runs: compiling "\p{L}{500}" alone takes the matcher library a couple of seconds.
constexpr std::size_t kCategoryWeight = 1024;
constexpr std::size_t kMaxRegexWeight = 5000;
// The matcher library's memory for one compiled pattern (its own refusal, behind the estimate). A
// pattern of the query gets room for its fast matcher's states, without which the library falls back
// to its slow one (a search for "[ab]{900}c" over 4 MiB: 0.03 s against 45 s); the up to
// kRegexCacheSize patterns taken from a document get less, and so keep their memory bounded.
constexpr std::int64_t kQueryRegexMaxMem = std::int64_t{8} << 20;
constexpr std::int64_t kDocumentRegexMaxMem = std::int64_t{1} << 20;
// The matcher's slow path costs up to one step per byte of subject and instruction of pattern, and one
// call cannot be interrupted: a subject longer than this many steps allow for its pattern is not
// matched (the evaluation fails with kSubjectTooLong), so that one call ends within about a second and
// the cancel flag and the deadline are looked at again soon. Steps also cost the node budget, one
// unit per kStepsPerUnit when that is more than the bytes scanned cost.
constexpr std::size_t kMaxMatchSteps = std::size_t{1} << 28;
constexpr std::size_t kStepsPerUnit = 4096;
// Scanning this many bytes of text (a string's length, a match, a comparison) costs one unit of the
// evaluation's node budget, so long strings met many times exhaust it.
constexpr std::size_t kBytesPerUnit = 64;
// The cancel flag and the deadline are looked at after this many units of work.
constexpr std::size_t kUnitsBetweenChecks = 256;

// ---------------------------------------------------------------------------------------------------
// Compiled form

struct Expr;
struct FunctionCall;

struct SliceBounds {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::int64_t step = 1;
};

enum class SelectorKind { Name, Wildcard, Index, Slice, Filter };

struct Selector {
  SelectorKind kind = SelectorKind::Wildcard;
  std::string name;
  std::int64_t index = 0;
  SliceBounds slice;
  std::unique_ptr<Expr> filter;
};

struct Segment {
  bool descendant = false;
  bool padded = false;  // white space inside its brackets
  std::vector<Selector> selectors;
};

struct Query {
  bool absolute = true;  // "$" (else "@")
  std::vector<Segment> segments;

  // True when the query is written as a singular query: child segments of one name or index each,
  // without white space inside brackets. With `allow_padding`, only the shape counts.
  bool singular(bool allow_padding = false) const {
    return std::all_of(segments.begin(), segments.end(), [&](const Segment& s) {
      return !s.descendant && s.selectors.size() == 1 && (allow_padding || !s.padded) &&
             (s.selectors[0].kind == SelectorKind::Name || s.selectors[0].kind == SelectorKind::Index);
    });
  }
};

enum class FunctionId { Length, Count, Match, Search, Value };
enum class FunctionType { Value, Logical, Nodes };

// An operand of a comparison, a test, or a function argument (only there may it be a logical expression).
struct Operand {
  enum class Kind { Literal, Query, Function, Logical };
  Kind kind = Kind::Literal;
  std::size_t at = 0;  // byte offset in the expression, for messages
  json literal;
  Query query;
  std::unique_ptr<FunctionCall> call;
  std::unique_ptr<Expr> logical;
};

struct FunctionCall {
  FunctionId id = FunctionId::Length;
  std::vector<Operand> args;
  // match()/search() with a string literal pattern: compiled once; null when the pattern is invalid.
  bool has_static_regex = false;
  std::shared_ptr<const RE2> static_regex;
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

struct Expr {
  enum class Kind { Or, And, Not, Compare, Test };
  Kind kind = Kind::Test;
  std::vector<std::unique_ptr<Expr>> children;  // Or, And: the operands; Not: the one negated
  CompareOp op = CompareOp::Eq;
  std::unique_ptr<Operand> lhs;  // Compare, Test (a query or a function call)
  std::unique_ptr<Operand> rhs;  // Compare
};

struct FunctionSignature {
  std::string_view name;
  FunctionId id;
  FunctionType result;
  std::vector<FunctionType> params;
};

const std::vector<FunctionSignature>& functions() {
  static const std::vector<FunctionSignature> table = {
      {"length", FunctionId::Length, FunctionType::Value, {FunctionType::Value}},
      {"count", FunctionId::Count, FunctionType::Value, {FunctionType::Nodes}},
      {"match", FunctionId::Match, FunctionType::Logical, {FunctionType::Value, FunctionType::Value}},
      {"search", FunctionId::Search, FunctionType::Logical, {FunctionType::Value, FunctionType::Value}},
      {"value", FunctionId::Value, FunctionType::Value, {FunctionType::Nodes}},
  };
  return table;
}

const FunctionSignature& signature(FunctionId id) {
  for (const auto& f : functions()) {
    if (f.id == id) return f;
  }
  return functions().front();
}

// ---------------------------------------------------------------------------------------------------
// UTF-8

std::string fmt_hex(char32_t cp) {
  char buf[8];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  return std::string(buf, end);
}

// ---------------------------------------------------------------------------------------------------
// I-Regexp to RE2

// The ranges of unassigned code points (general category Cn), which RE2 has no class for. Derived once
// from RE2's own tables: every scalar value that no other category claims.
const std::string& unassigned_class_items(bool complement) {
  struct Items {
    std::string positive;
    std::string negative;
  };
  static const Items items = [] {
    std::string all;
    all.reserve(4400000);
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp == 0xD800) cp = 0xE000;
      append_utf8(all, cp);
    }
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 unassigned_run("([^\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Z}\\p{C}]+)", options);
    std::vector<std::pair<char32_t, char32_t>> ranges;
    re2::StringPiece input(all);
    re2::StringPiece run;
    while (RE2::FindAndConsume(&input, unassigned_run, &run)) {
      std::string_view text(run.data(), run.size());
      char32_t first = 0;
      char32_t last = 0;
      decode_utf8(text, 0, first);
      std::size_t tail = text.size() - 1;
      while (tail > 0 && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) --tail;
      decode_utf8(text, tail, last);
      ranges.emplace_back(first, last);
    }
    const auto item = [](char32_t lo, char32_t hi) {
      std::string s = "\\x{" + fmt_hex(lo) + "}";
      if (hi != lo) s += "-\\x{" + fmt_hex(hi) + "}";
      return s;
    };
    Items out;
    char32_t next = 0;
    for (const auto& [lo, hi] : ranges) {
      out.positive += item(lo, hi);
      if (lo > next) out.negative += item(next, lo - 1);
      next = hi + 1;
    }
    if (next <= 0x10FFFF) out.negative += item(next, 0x10FFFF);
    return out;
  }();
  return complement ? items.negative : items.positive;
}

class IRegexpTranslator {
 public:
  explicit IRegexpTranslator(std::string_view pattern) : m_s(pattern) {}

  // The equivalent RE2 pattern, or nothing when the text is not an I-Regexp.
  std::optional<std::string> run() {
    if (!regexp(0) || m_pos != m_s.size()) return std::nullopt;
    return std::move(m_out);
  }

 private:
  bool at_end() const { return m_pos >= m_s.size(); }
  int peek(std::size_t ahead = 0) const {
    return m_pos + ahead < m_s.size() ? static_cast<unsigned char>(m_s[m_pos + ahead]) : -1;
  }

  static std::string literal(char32_t cp) {
    if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
      return std::string(1, static_cast<char>(cp));
    }
    return "\\x{" + fmt_hex(cp) + "}";
  }

  bool regexp(int depth) {
    if (depth > kMaxRegexNesting) return false;
    if (!branch(depth)) return false;
    while (peek() == '|') {
      ++m_pos;
      m_out += '|';
      if (!branch(depth)) return false;
    }
    return true;
  }

  bool branch(int depth) {
    while (!at_end() && peek() != '|' && peek() != ')') {
      const std::size_t before = weight();
      if (!atom(depth)) return false;
      if (!quantifier(weight() - before) || weight() > kMaxRegexWeight) return false;
    }
    return true;
  }

  // The estimated size of the translation so far (see kMaxRegexWeight).
  // Read between atoms only, when every category's text is part of m_out.
  std::size_t weight() const { return m_out.size() - m_category_text + m_extra_weight; }

  bool atom(int depth) {
    switch (peek()) {
      case '(':
        ++m_pos;
        m_out += "(?:";
        if (!regexp(depth + 1) || peek() != ')') return false;
        ++m_pos;
        m_out += ')';
        return true;
      case '.':
        ++m_pos;
        m_out += "[^\\n\\r]";
        return true;
      case '[': return char_class();
      case '\\':
        if (peek(1) == 'p' || peek(1) == 'P') {
          std::string items;
          if (!category(items)) return false;
          m_out += '[' + items + ']';
          return true;
        } else {
          char32_t cp = 0;
          if (!single_char_escape(cp)) return false;
          m_out += literal(cp);
          return true;
        }
      case '^':
      case '$':
        m_out += static_cast<char>(peek());
        ++m_pos;
        return true;
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']': return false;
      default: {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(m_s, m_pos, cp);
        if (len == 0) return false;
        m_pos += len;
        m_out += literal(cp);
        return true;
      }
    }
  }

  // After an atom of `atom_weight`: its quantifier, if any, counted as that many more copies.
  bool quantifier(std::size_t atom_weight) {
    const int c = peek();
    if (c == '*' || c == '+' || c == '?') {
      m_out += static_cast<char>(c);
      ++m_pos;
      return true;
    }
    if (c != '{') return true;
    ++m_pos;
    std::string text = "{";
    if (!digits(text)) return false;
    std::size_t copies = count_of(text.substr(1));
    if (peek() == ',') {
      ++m_pos;
      text += ',';
      const std::size_t lower = copies;
      if (peek() == '}') {
        copies = lower + 1;
      } else {
        if (!digits(text)) return false;
        copies = count_of(text.substr(text.find(',') + 1));
      }
    }
    if (peek() != '}') return false;
    ++m_pos;
    m_out += text + '}';
    // Saturating: the limit is far below the product's range.
    if (copies > kMaxRegexWeight || (atom_weight > 0 && copies > kMaxRegexWeight / atom_weight)) {
      m_extra_weight += kMaxRegexWeight + 1;
    } else if (copies > 1) {
      m_extra_weight += atom_weight * (copies - 1);
    }
    return true;
  }

  // A repetition count, saturated above the weight limit.
  static std::size_t count_of(std::string_view digits) {
    std::size_t n = 0;
    for (char d : digits) {
      n = n * 10 + static_cast<std::size_t>(d - '0');
      if (n > kMaxRegexWeight) return kMaxRegexWeight + 1;
    }
    return n;
  }

  bool digits(std::string& text) {
    const std::size_t begin = m_pos;
    while (peek() >= '0' && peek() <= '9') text += static_cast<char>(m_s[m_pos++]);
    return m_pos > begin;
  }

  // At a backslash: one of the single-character escapes.
  bool single_char_escape(char32_t& cp) {
    ++m_pos;
    const int c = peek();
    switch (c) {
      case '(':
      case ')':
      case '*':
      case '+':
      case '-':
      case '.':
      case '?':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '{':
      case '|':
      case '}': cp = static_cast<char32_t>(c); break;
      case 'n': cp = U'\n'; break;
      case 'r': cp = U'\r'; break;
      case 't': cp = U'\t'; break;
      default: return false;
    }
    ++m_pos;
    return true;
  }

  // At "\p{" or "\P{": appends class items (usable inside or outside a bracket) for the category.
  bool category(std::string& items) {
    const bool complement = peek(1) == 'P';
    m_pos += 2;
    if (peek() != '{') return false;
    const std::size_t close = m_s.find('}', m_pos);
    if (close == std::string_view::npos) return false;
    const std::string_view name = m_s.substr(m_pos + 1, close - m_pos - 1);
    static constexpr std::string_view kCategories[] = {
        "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",  "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Pe",
        "Pf", "Pi", "Po", "Ps", "Z",  "Zl", "Zp", "Zs", "S",  "Sc", "Sk", "Sm", "So", "C",  "Cc", "Cf", "Cn", "Co"};
    if (std::find(std::begin(kCategories), std::end(kCategories), name) == std::end(kCategories)) return false;
    m_pos = close + 1;
    const std::size_t text_before = items.size();
    // RE2's "C" leaves out the unassigned code points, and it has no "Cn".
    if (name == "C") {
      items += complement ? "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Z}" : "\\p{C}" + unassigned_class_items(false);
    } else if (name == "Cn") {
      items += unassigned_class_items(complement);
    } else {
      items += (complement ? "\\P{" : "\\p{") + std::string(name) + '}';
    }
    // A category weighs kCategoryWeight, however long its text.
    m_extra_weight += kCategoryWeight;
    m_category_text += items.size() - text_before;
    return true;
  }

  // A character of a bracket expression, plain or escaped.
  bool class_char(char32_t& cp) {
    const int c = peek();
    if (c == '\\') return single_char_escape(cp);
    if (c < 0 || c == '-' || c == '[' || c == ']') return false;
    const std::size_t len = decode_utf8(m_s, m_pos, cp);
    if (len == 0) return false;
    m_pos += len;
    return true;
  }

  bool char_class() {
    ++m_pos;
    std::string items;
    const bool negated = peek() == '^';
    if (negated) ++m_pos;
    bool first = true;
    for (;;) {
      const int c = peek();
      if (c < 0) return false;
      if (c == ']') {
        if (first) return false;
        ++m_pos;
        break;
      }
      if (c == '-') {
        // Only as the first or the last character of the expression.
        if (!first && peek(1) != ']') return false;
        items += literal(U'-');
        ++m_pos;
        first = false;
        continue;
      }
      first = false;
      if (c == '\\' && (peek(1) == 'p' || peek(1) == 'P')) {
        if (!category(items)) return false;
        continue;
      }
      char32_t lo = 0;
      if (!class_char(lo)) return false;
      if (peek() == '-' && peek(1) >= 0 && peek(1) != ']') {
        ++m_pos;
        char32_t hi = 0;
        if (!class_char(hi) || hi < lo) return false;
        items += literal(lo) + '-' + literal(hi);
      } else {
        items += literal(lo);
      }
    }
    m_out += std::string("[") + (negated ? "^" : "") + items + ']';
    return true;
  }

  std::string_view m_s;
  std::size_t m_pos = 0;
  std::string m_out;
  std::size_t m_extra_weight = 0;
  std::size_t m_category_text = 0;
};

// A matcher for an I-Regexp (null when the pattern is not one, is larger than kMaxRegexWeight, or RE2
// cannot hold it). The same object serves match() (whole subject) and search() (any substring).
std::shared_ptr<const RE2> compile_iregexp(std::string_view pattern, std::int64_t max_mem) {
  auto translated = IRegexpTranslator(pattern).run();
  if (!translated) return nullptr;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_never_capture(true);
  options.set_max_mem(max_mem);
  auto re = std::make_shared<const RE2>(*translated, options);
  if (!re->ok()) return nullptr;
  return re;
}

// ---------------------------------------------------------------------------------------------------
// Parser

struct ParseFailure {
  std::size_t offset;
  std::string what;
};

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Recursive-descent compiler for the query grammar. Reports the first fault by throwing ParseFailure,
// which compile_json_path turns into the error text; nothing else throws out of it.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_s(text) {}

  Query parse() {
    for (std::size_t i = 0; i < m_s.size();) {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(m_s, i, cp);
      if (len == 0) fail_at(i, "invalid UTF-8");
      i += len;
    }
    if (m_s.empty()) unexpected();
    if (is_blank(peek())) fail_at(0, "leading white space");
    if (peek() != '$') fail_at(0, "query must begin with '$'");
    ++m_pos;
    Query query;
    query.absolute = true;
    parse_segments(query);
    if (!at_end()) {
      const std::size_t blank = m_pos;
      skip_blank();
      if (at_end()) fail_at(blank, "trailing white space");
      unexpected();
    }
    return query;
  }

 private:
  class NestingGuard {
   public:
    explicit NestingGuard(Parser& p) : m_p(p) {
      if (++m_p.m_depth > kMaxNesting) m_p.fail_at(m_p.m_pos, "nesting too deep");
    }
    ~NestingGuard() { --m_p.m_depth; }

   private:
    Parser& m_p;
  };

  [[noreturn]] void fail_at(std::size_t offset, std::string what) { throw ParseFailure{offset, std::move(what)}; }
  [[noreturn]] void unexpected() { fail_at(m_pos, at_end() ? "unexpected end of expression" : "unexpected character"); }

  bool at_end() const { return m_pos >= m_s.size(); }
  int peek(std::size_t ahead = 0) const {
    return m_pos + ahead < m_s.size() ? static_cast<unsigned char>(m_s[m_pos + ahead]) : -1;
  }
  bool next_is(char c) const { return peek() == static_cast<unsigned char>(c); }
  bool next_is(std::string_view text) const { return m_s.substr(m_pos).starts_with(text); }
  void skip_blank() {
    while (is_blank(peek())) ++m_pos;
  }
  void expect(char c) {
    if (!next_is(c)) unexpected();
    ++m_pos;
  }

  bool name_char_at(bool first) const {
    const int c = peek();
    if (c < 0) return false;
    if (c >= 0x80) return true;  // every non-ASCII scalar value (input is validated UTF-8)
    return is_alpha(c) || c == '_' || (!first && is_digit(c));
  }

  // segments = *(S segment); leaves white space that no segment follows unread.
  void parse_segments(Query& query) {
    for (;;) {
      const std::size_t save = m_pos;
      skip_blank();
      if (!next_is('.') && !next_is('[')) {
        m_pos = save;
        return;
      }
      query.segments.push_back(parse_segment());
    }
  }

  Segment parse_segment() {
    Segment segment;
    if (next_is('[')) {
      parse_bracketed(segment);
      return segment;
    }
    ++m_pos;  // '.'
    if (next_is('.')) {
      ++m_pos;
      segment.descendant = true;
      if (next_is('[')) {
        parse_bracketed(segment);
        return segment;
      }
    }
    Selector selector;
    if (next_is('*')) {
      ++m_pos;
      selector.kind = SelectorKind::Wildcard;
    } else if (name_char_at(true)) {
      selector.kind = SelectorKind::Name;
      const std::size_t begin = m_pos;
      while (name_char_at(false)) ++m_pos;
      selector.name = std::string(m_s.substr(begin, m_pos - begin));
    } else {
      unexpected();
    }
    segment.selectors.push_back(std::move(selector));
    return segment;
  }

  void parse_bracketed(Segment& segment) {
    ++m_pos;  // '['
    std::size_t mark = m_pos;
    skip_blank();
    segment.padded = m_pos != mark;
    segment.selectors.push_back(parse_selector());
    for (;;) {
      mark = m_pos;
      skip_blank();
      segment.padded = segment.padded || m_pos != mark;
      if (next_is(']')) {
        ++m_pos;
        return;
      }
      expect(',');
      skip_blank();
      segment.selectors.push_back(parse_selector());
    }
  }

  Selector parse_selector() {
    Selector selector;
    const int c = peek();
    if (c == '\'' || c == '"') {
      selector.kind = SelectorKind::Name;
      selector.name = parse_string_literal();
    } else if (c == '*') {
      ++m_pos;
      selector.kind = SelectorKind::Wildcard;
    } else if (c == '?') {
      ++m_pos;
      skip_blank();
      selector.kind = SelectorKind::Filter;
      selector.filter = parse_logical(nullptr);
    } else if (c == '-' || c == ':' || is_digit(c)) {
      parse_index_or_slice(selector);
    } else {
      unexpected();
    }
    return selector;
  }

  void parse_index_or_slice(Selector& selector) {
    std::optional<std::int64_t> start;
    if (!next_is(':')) start = parse_int();
    const std::size_t save = m_pos;
    skip_blank();
    if (!next_is(':')) {
      m_pos = save;
      selector.kind = SelectorKind::Index;
      selector.index = *start;
      return;
    }
    ++m_pos;
    skip_blank();
    selector.kind = SelectorKind::Slice;
    selector.slice.start = start;
    if (next_is('-') || is_digit(peek())) {
      selector.slice.end = parse_int();
      skip_blank();
    }
    if (next_is(':')) {
      ++m_pos;
      skip_blank();
      if (next_is('-') || is_digit(peek())) selector.slice.step = parse_int();
    }
  }

  // int = "0" / ["-"] DIGIT1 *DIGIT, within ±(2^53-1).
  std::int64_t parse_int() {
    const std::size_t begin = m_pos;
    const bool negative = next_is('-');
    if (negative) ++m_pos;
    if (!is_digit(peek())) unexpected();
    if (next_is('0')) {
      ++m_pos;
      if (is_digit(peek())) fail_at(begin, "leading zero in integer");
      if (negative) fail_at(begin, "negative zero is not an integer");
      return 0;
    }
    std::int64_t value = 0;
    bool too_large = false;
    while (is_digit(peek())) {
      if (value > kMaxExactInt) {
        too_large = true;
      } else {
        value = value * 10 + (peek() - '0');
      }
      ++m_pos;
    }
    if (too_large || value > kMaxExactInt) fail_at(begin, "integer out of range");
    return negative ? -value : value;
  }

  std::string parse_string_literal() {
    const std::size_t begin = m_pos;
    const char quote = m_s[m_pos++];
    std::string out;
    for (;;) {
      if (at_end()) fail_at(begin, "unterminated string");
      const int c = peek();
      if (c == quote) {
        ++m_pos;
        return out;
      }
      if (c < 0x20) fail_at(m_pos, "control character in string");
      if (c == '\\') {
        parse_escape(quote, out);
      } else {
        out.push_back(m_s[m_pos++]);
      }
    }
  }

  void parse_escape(char quote, std::string& out) {
    const std::size_t begin = m_pos;
    ++m_pos;
    const int c = peek();
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case '\'':
      case '"':
        if (c != quote) fail_at(begin, "invalid escape sequence");
        out += static_cast<char>(c);
        break;
      case 'u': {
        ++m_pos;
        char32_t cp = parse_hex4(begin);
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(begin, "unpaired surrogate in escape sequence");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!next_is("\\u")) fail_at(begin, "unpaired surrogate in escape sequence");
          m_pos += 2;
          const char32_t low = parse_hex4(begin);
          if (low < 0xDC00 || low > 0xDFFF) fail_at(begin, "unpaired surrogate in escape sequence");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return;
      }
      default: fail_at(begin, "invalid escape sequence");
    }
    ++m_pos;
  }

  char32_t parse_hex4(std::size_t escape_begin) {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      int digit = 0;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail_at(escape_begin, "invalid escape sequence");
      }
      value = value * 16 + static_cast<char32_t>(digit);
      ++m_pos;
    }
    return value;
  }

  // logical-or-expr; `first`, when given, is an operand already read that begins the expression.
  std::unique_ptr<Expr> parse_logical(std::unique_ptr<Operand> first) {
    NestingGuard guard(*this);
    auto lhs = parse_and(std::move(first));
    std::vector<std::unique_ptr<Expr>> operands;
    for (;;) {
      const std::size_t save = m_pos;
      skip_blank();
      if (!next_is("||")) {
        m_pos = save;
        break;
      }
      m_pos += 2;
      skip_blank();
      if (operands.empty()) operands.push_back(std::move(lhs));
      operands.push_back(parse_and(nullptr));
    }
    if (operands.empty()) return lhs;
    auto expr = std::make_unique<Expr>();
    expr->kind = Expr::Kind::Or;
    expr->children = std::move(operands);
    return expr;
  }

  std::unique_ptr<Expr> parse_and(std::unique_ptr<Operand> first) {
    auto lhs = parse_basic(std::move(first));
    std::vector<std::unique_ptr<Expr>> operands;
    for (;;) {
      const std::size_t save = m_pos;
      skip_blank();
      if (!next_is("&&")) {
        m_pos = save;
        break;
      }
      m_pos += 2;
      skip_blank();
      if (operands.empty()) operands.push_back(std::move(lhs));
      operands.push_back(parse_basic(nullptr));
    }
    if (operands.empty()) return lhs;
    auto expr = std::make_unique<Expr>();
    expr->kind = Expr::Kind::And;
    expr->children = std::move(operands);
    return expr;
  }

  std::unique_ptr<Expr> parse_basic(std::unique_ptr<Operand> first) {
    if (!first) {
      if (next_is('!')) {
        ++m_pos;
        skip_blank();
        auto negated = std::make_unique<Expr>();
        negated->kind = Expr::Kind::Not;
        if (next_is('(')) {
          negated->children.push_back(parse_paren());
        } else {
          negated->children.push_back(make_test(parse_operand()));
        }
        return negated;
      }
      if (next_is('(')) return parse_paren();
      first = parse_operand();
    }
    const std::size_t save = m_pos;
    skip_blank();
    if (auto op = parse_compare_op()) {
      skip_blank();
      auto rhs = parse_operand();
      require_comparable(*first);
      require_comparable(*rhs);
      auto expr = std::make_unique<Expr>();
      expr->kind = Expr::Kind::Compare;
      expr->op = *op;
      expr->lhs = std::move(first);
      expr->rhs = std::move(rhs);
      return expr;
    }
    m_pos = save;
    return make_test(std::move(first));
  }

  std::unique_ptr<Expr> parse_paren() {
    ++m_pos;  // '('
    skip_blank();
    auto inner = parse_logical(nullptr);
    skip_blank();
    expect(')');
    return inner;
  }

  std::optional<CompareOp> parse_compare_op() {
    static constexpr std::pair<std::string_view, CompareOp> kOps[] = {{"==", CompareOp::Eq}, {"!=", CompareOp::Ne},
                                                                      {"<=", CompareOp::Le}, {">=", CompareOp::Ge},
                                                                      {"<", CompareOp::Lt},  {">", CompareOp::Gt}};
    for (const auto& [text, op] : kOps) {
      if (next_is(text)) {
        m_pos += text.size();
        return op;
      }
    }
    return std::nullopt;
  }

  // A test expression: an existence test of a query, or a function whose result is logical or a nodelist.
  std::unique_ptr<Expr> make_test(std::unique_ptr<Operand> operand) {
    switch (operand->kind) {
      case Operand::Kind::Query: break;
      case Operand::Kind::Function:
        if (signature(operand->call->id).result == FunctionType::Value) {
          fail_at(operand->at, "result of `" + std::string(signature(operand->call->id).name) + "` must be compared");
        }
        break;
      default: fail_at(operand->at, "literal must be compared");
    }
    auto expr = std::make_unique<Expr>();
    expr->kind = Expr::Kind::Test;
    expr->lhs = std::move(operand);
    return expr;
  }

  void require_comparable(const Operand& operand) {
    switch (operand.kind) {
      case Operand::Kind::Literal: return;
      case Operand::Kind::Query:
        if (!operand.query.singular())
          fail_at(operand.at, not_singular_message(operand.query, "query in a comparison must be singular"));
        return;
      case Operand::Kind::Function:
        if (signature(operand.call->id).result != FunctionType::Value) {
          fail_at(operand.at, "result of `" + std::string(signature(operand.call->id).name) + "` cannot be compared");
        }
        return;
      case Operand::Kind::Logical: fail_at(operand.at, "unexpected character");
    }
  }

  static std::string not_singular_message(const Query& query, std::string otherwise) {
    return query.singular(true) ? "white space inside the brackets of a singular query" : otherwise;
  }

  // A literal, a query ("@" or "$") or a function call.
  std::unique_ptr<Operand> parse_operand() {
    auto operand = std::make_unique<Operand>();
    operand->at = m_pos;
    const int c = peek();
    if (c == '@' || c == '$') {
      ++m_pos;
      operand->kind = Operand::Kind::Query;
      operand->query.absolute = c == '$';
      parse_segments(operand->query);
    } else if (c == '\'' || c == '"') {
      operand->kind = Operand::Kind::Literal;
      operand->literal = parse_string_literal();
    } else if (c == '-' || is_digit(c)) {
      operand->kind = Operand::Kind::Literal;
      operand->literal = parse_number();
    } else if (c >= 'a' && c <= 'z') {
      const std::size_t begin = m_pos;
      while ((peek() >= 'a' && peek() <= 'z') || is_digit(peek()) || peek() == '_') ++m_pos;
      const std::string_view word = m_s.substr(begin, m_pos - begin);
      if (next_is('(')) {
        operand->kind = Operand::Kind::Function;
        operand->call = parse_function(word, begin);
      } else if (word == "true" || word == "false" || word == "null") {
        operand->kind = Operand::Kind::Literal;
        operand->literal = word == "null" ? json(nullptr) : json(word == "true");
      } else {
        fail_at(begin, "unexpected character");
      }
    } else {
      unexpected();
    }
    return operand;
  }

  // number = (int / "-0") [ "." 1*DIGIT ] [ ("e" / "E") [ "-" / "+" ] 1*DIGIT ]
  json parse_number() {
    const std::size_t begin = m_pos;
    if (next_is('-')) ++m_pos;
    if (!is_digit(peek())) unexpected();
    if (next_is('0')) {
      ++m_pos;
      if (is_digit(peek())) fail_at(begin, "leading zero in number");
    } else {
      while (is_digit(peek())) ++m_pos;
    }
    bool integral = true;
    if (next_is('.')) {
      ++m_pos;
      if (!is_digit(peek())) unexpected();
      while (is_digit(peek())) ++m_pos;
      integral = false;
    }
    if (next_is('e') || next_is('E')) {
      ++m_pos;
      if (next_is('-') || next_is('+')) ++m_pos;
      if (!is_digit(peek())) unexpected();
      while (is_digit(peek())) ++m_pos;
      integral = false;
    }
    const std::string_view text = m_s.substr(begin, m_pos - begin);
    if (integral) {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) return json(value);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return json(out_of_range_number(text));
    return json(value);
  }

  // The value a decimal text too large or too small for a double stands for: ±infinity or ±0.
  static double out_of_range_number(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t exp_at = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, exp_at);
    long long exponent = 0;
    if (exp_at != std::string_view::npos) {
      std::string_view e = text.substr(exp_at + 1);
      const bool e_negative = e.starts_with('-');
      if (e.starts_with('-') || e.starts_with('+')) e.remove_prefix(1);
      for (char c : e) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
      if (e_negative) exponent = -exponent;
    }
    // Decimal magnitude of the first significant digit.
    const std::size_t dot = mantissa.find('.');
    const std::size_t int_len = dot == std::string_view::npos ? mantissa.size() : dot;
    const std::size_t first = mantissa.find_first_not_of("0.");
    long long magnitude = first < int_len ? static_cast<long long>(int_len - first)
                                          : -static_cast<long long>(first - int_len - 1);
    const double big = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -big : big;
  }

  std::unique_ptr<FunctionCall> parse_function(std::string_view name, std::size_t at) {
    NestingGuard guard(*this);
    const auto& table = functions();
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& f) { return f.name == name; });
    if (found == table.end()) fail_at(at, "unknown function `" + std::string(name) + "`");
    auto call = std::make_unique<FunctionCall>();
    call->id = found->id;
    ++m_pos;  // '('
    skip_blank();
    if (!next_is(')')) {
      for (;;) {
        call->args.push_back(parse_argument());
        skip_blank();
        if (next_is(')')) break;
        expect(',');
        skip_blank();
      }
    }
    ++m_pos;  // ')'
    const std::string fname(found->name);
    if (call->args.size() != found->params.size()) {
      fail_at(at, "function `" + fname + "` takes " + std::to_string(found->params.size()) +
                      (found->params.size() == 1 ? " argument" : " arguments"));
    }
    for (std::size_t i = 0; i < call->args.size(); ++i) check_argument(fname, found->params[i], call->args[i]);
    if ((call->id == FunctionId::Match || call->id == FunctionId::Search) && call->args[1].kind == Operand::Kind::Literal) {
      call->has_static_regex = true;
      if (call->args[1].literal.is_string()) {
        call->static_regex = compile_iregexp(call->args[1].literal.get_ref<const std::string&>(), kQueryRegexMaxMem);
      }
    }
    return call;
  }

  // function-argument = literal / filter-query / logical-expr / function-expr
  Operand parse_argument() {
    const std::size_t at = m_pos;
    std::unique_ptr<Operand> first;
    if (!next_is('!') && !next_is('(')) {
      first = parse_operand();
      const std::size_t save = m_pos;
      skip_blank();
      const bool alone = next_is(',') || next_is(')');
      m_pos = save;
      if (alone) return std::move(*first);
    }
    Operand logical;
    logical.kind = Operand::Kind::Logical;
    logical.at = at;
    logical.logical = parse_logical(std::move(first));
    return logical;
  }

  void check_argument(const std::string& fname, FunctionType param, const Operand& arg) {
    switch (param) {
      case FunctionType::Value: {
        const bool ok = arg.kind == Operand::Kind::Literal || (arg.kind == Operand::Kind::Query && arg.query.singular()) ||
                        (arg.kind == Operand::Kind::Function && signature(arg.call->id).result == FunctionType::Value);
        if (!ok) {
          fail_at(arg.at, arg.kind == Operand::Kind::Query
                              ? not_singular_message(arg.query, "function `" + fname + "` expects a single value here")
                              : "function `" + fname + "` expects a single value here");
        }
        return;
      }
      case FunctionType::Nodes: {
        const bool ok = arg.kind == Operand::Kind::Query ||
                        (arg.kind == Operand::Kind::Function && signature(arg.call->id).result == FunctionType::Nodes);
        if (!ok) fail_at(arg.at, "function `" + fname + "` expects a query here");
        return;
      }
      case FunctionType::Logical: {
        const bool ok = arg.kind == Operand::Kind::Logical || arg.kind == Operand::Kind::Query ||
                        (arg.kind == Operand::Kind::Function && signature(arg.call->id).result != FunctionType::Value);
        if (!ok) fail_at(arg.at, "function `" + fname + "` expects a logical expression here");
        return;
      }
    }
  }

  std::string_view m_s;
  std::size_t m_pos = 0;
  int m_depth = 0;
};

// ---------------------------------------------------------------------------------------------------
// Evaluation

// A value of a function argument or comparison: a node of the document or the query, a computed value,
// or Nothing.
class Value {
 public:
  static Value nothing() { return Value(); }
  static Value of(const json* node) {
    Value v;
    v.m_node = node;
    return v;
  }
  static Value computed(json value) {
    Value v;
    v.m_computed = std::move(value);
    return v;
  }
  const json* get() const { return m_computed ? &*m_computed : m_node; }

 private:
  const json* m_node = nullptr;
  std::optional<json> m_computed;
};

long double number_value(const json& n) {
  if (n.is_number_unsigned()) return static_cast<long double>(n.get<std::uint64_t>());
  if (n.is_number_integer()) return static_cast<long double>(n.get<std::int64_t>());
  return static_cast<long double>(n.get<double>());
}

// Thrown by the evaluator when a query has used up its node budget; caught in evaluate.
struct NodeLimitExceeded {};
// Thrown by the evaluator when the cancel flag is set or the deadline has passed; caught in evaluate.
struct EvaluationStopped {
  std::string_view reason;
};
// Thrown by the evaluator when a subject is too long for its pattern (kMaxMatchSteps); caught in evaluate.
struct SubjectTooLong {
  FunctionId function;
  std::size_t bytes;
  std::size_t limit;
};

// The work an evaluation may still do: units of the node budget, and the limits (cancel flag and
// deadline) looked at every kUnitsBetweenChecks units.
class Budget {
 public:
  Budget(std::size_t units, const ParseLimits* limits) : m_units(units), m_limits(limits) {}

  // Takes `n` units, or throws NodeLimitExceeded when fewer are left, or EvaluationStopped.
  void spend(std::size_t n = 1) {
    if (m_units < n) throw NodeLimitExceeded{};
    m_units -= n;
    if (m_limits == nullptr) return;
    m_since_check += n;
    if (m_since_check < kUnitsBetweenChecks) return;
    m_since_check = 0;
    check();
  }
  // The units of scanning `bytes` of text.
  void scan(std::size_t bytes) { spend(1 + bytes / kBytesPerUnit); }
  // Throws EvaluationStopped when the flag is set or the deadline has passed.
  void check() const {
    if (m_limits == nullptr) return;
    if (const std::string_view reason = stop_reason(*m_limits); !reason.empty()) throw EvaluationStopped{reason};
  }

 private:
  std::size_t m_units;
  const ParseLimits* m_limits;
  std::size_t m_since_check = 0;
};

// Equality of JSON values, numbers by value; walks arrays and objects without recursion. Every pair
// of values compared costs one unit of the budget, and strings their length.
bool values_equal(const json& a, const json& b, Budget& budget) {
  std::vector<std::pair<const json*, const json*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    budget.spend();
    if (x->is_string()) budget.scan(x->get_ref<const std::string&>().size());
    if (x->is_number() && y->is_number()) {
      if (!(number_value(*x) == number_value(*y))) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    if (x->is_object()) {
      if (x->size() != y->size()) return false;
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (i.key() != j.key()) return false;
        work.emplace_back(&*i, &*j);
      }
    } else if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) work.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

bool equal(const json* a, const json* b, Budget& budget) {
  if (!a || !b) return !a && !b;
  return values_equal(*a, *b, budget);
}

bool less(const json* a, const json* b, Budget& budget) {
  if (!a || !b) return false;
  if (a->is_number() && b->is_number()) return number_value(*a) < number_value(*b);
  if (a->is_string() && b->is_string()) {
    budget.scan(a->get_ref<const std::string&>().size());
    // UTF-8 byte order is code point order.
    return a->get_ref<const std::string&>() < b->get_ref<const std::string&>();
  }
  return false;
}

bool compare(CompareOp op, const json* a, const json* b, Budget& budget) {
  switch (op) {
    case CompareOp::Eq: return equal(a, b, budget);
    case CompareOp::Ne: return !equal(a, b, budget);
    case CompareOp::Lt: return less(a, b, budget);
    case CompareOp::Le: return less(a, b, budget) || equal(a, b, budget);
    case CompareOp::Gt: return less(b, a, budget);
    case CompareOp::Ge: return less(b, a, budget) || equal(a, b, budget);
  }
  return false;
}

class Evaluator {
 public:
  Evaluator(const json& root, std::size_t node_limit, const ParseLimits* limits)
      : m_root(root), m_budget(node_limit, limits) {}

  NodeList query(const Query& q, const json& current) {
    NodeList nodes{q.absolute ? &m_root : &current};
    for (const auto& segment : q.segments) {
      NodeList next;
      for (const json* node : nodes) {
        if (segment.descendant) {
          descend(segment, *node, next);
        } else {
          for (const auto& selector : segment.selectors) select(selector, *node, next);
        }
      }
      nodes = std::move(next);
      if (nodes.empty()) break;
    }
    return nodes;
  }

 private:
  // Every node selected, walked past or compared costs one unit of the query's budget, so both the
  // size of every nodelist and the time of the whole evaluation are bounded by it.
  void add(NodeList& out, const json* node) {
    m_budget.spend();
    out.push_back(node);
  }

  // Applies the segment's selectors to `node` and to each of its descendants, every node before its
  // descendants and children in order.
  void descend(const Segment& segment, const json& node, NodeList& out) {
    std::vector<const json*> pending{&node};
    while (!pending.empty()) {
      const json* current = pending.back();
      pending.pop_back();
      m_budget.spend();
      for (const auto& selector : segment.selectors) select(selector, *current, out);
      if (current->is_structured()) {
        for (auto it = current->rbegin(); it != current->rend(); ++it) pending.push_back(&*it);
      }
    }
  }

  void select(const Selector& selector, const json& node, NodeList& out) {
    switch (selector.kind) {
      case SelectorKind::Name:
        if (node.is_object()) {
          if (const auto it = node.find(selector.name); it != node.end()) add(out, &*it);
        }
        return;
      case SelectorKind::Wildcard:
        if (node.is_structured()) {
          for (const auto& child : node) add(out, &child);
        }
        return;
      case SelectorKind::Index:
        if (node.is_array()) {
          const auto size = static_cast<std::int64_t>(node.size());
          const std::int64_t i = selector.index < 0 ? size + selector.index : selector.index;
          if (i >= 0 && i < size) add(out, &node[static_cast<std::size_t>(i)]);
        }
        return;
      case SelectorKind::Slice:
        if (node.is_array()) slice(selector.slice, node, out);
        return;
      case SelectorKind::Filter:
        if (node.is_structured()) {
          for (const auto& child : node) {
            if (test(*selector.filter, child)) add(out, &child);
          }
        }
        return;
    }
  }

  void slice(const SliceBounds& bounds, const json& array, NodeList& out) {
    const auto len = static_cast<std::int64_t>(array.size());
    const std::int64_t step = bounds.step;
    if (step == 0) return;
    const auto normalize = [len](std::int64_t i) { return i >= 0 ? i : len + i; };
    if (step > 0) {
      const std::int64_t start = bounds.start ? normalize(*bounds.start) : 0;
      const std::int64_t end = bounds.end ? normalize(*bounds.end) : len;
      const std::int64_t lower = std::clamp<std::int64_t>(start, 0, len);
      const std::int64_t upper = std::clamp<std::int64_t>(end, 0, len);
      for (std::int64_t i = lower; i < upper; i += step) add(out, &array[static_cast<std::size_t>(i)]);
    } else {
      const std::int64_t start = bounds.start ? normalize(*bounds.start) : len - 1;
      const std::int64_t end = bounds.end ? normalize(*bounds.end) : -len - 1;
      const std::int64_t upper = std::clamp<std::int64_t>(start, -1, len - 1);
      const std::int64_t lower = std::clamp<std::int64_t>(end, -1, len - 1);
      for (std::int64_t i = upper; lower < i; i += step) add(out, &array[static_cast<std::size_t>(i)]);
    }
  }

  bool test(const Expr& expr, const json& current) {
    switch (expr.kind) {
      case Expr::Kind::Or:
        return std::any_of(expr.children.begin(), expr.children.end(),
                           [&](const auto& child) { return test(*child, current); });
      case Expr::Kind::And:
        return std::all_of(expr.children.begin(), expr.children.end(),
                           [&](const auto& child) { return test(*child, current); });
      case Expr::Kind::Not: return !test(*expr.children.front(), current);
      case Expr::Kind::Compare: {
        const Value lhs = value(*expr.lhs, current);
        const Value rhs = value(*expr.rhs, current);
        return compare(expr.op, lhs.get(), rhs.get(), m_budget);
      }
      case Expr::Kind::Test: return logical(*expr.lhs, current);
    }
    return false;
  }

  // The operand in a logical context: a query or a nodelist function is true when it selects anything.
  bool logical(const Operand& operand, const json& current) {
    switch (operand.kind) {
      case Operand::Kind::Query: return !query(operand.query, current).empty();
      case Operand::Kind::Function: return call_logical(*operand.call, current);
      case Operand::Kind::Logical: return test(*operand.logical, current);
      case Operand::Kind::Literal: return false;
    }
    return false;
  }

  // The operand in a value context (compile-time typing guarantees a singular query here).
  Value value(const Operand& operand, const json& current) {
    switch (operand.kind) {
      case Operand::Kind::Literal: return Value::of(&operand.literal);
      case Operand::Kind::Query: {
        const NodeList nodes = query(operand.query, current);
        return nodes.size() == 1 ? Value::of(nodes.front()) : Value::nothing();
      }
      case Operand::Kind::Function: return call_value(*operand.call, current);
      case Operand::Kind::Logical: return Value::nothing();
    }
    return Value::nothing();
  }

  NodeList nodes(const Operand& operand, const json& current) {
    if (operand.kind == Operand::Kind::Query) return query(operand.query, current);
    return {};
  }

  Value call_value(const FunctionCall& call, const json& current) {
    switch (call.id) {
      case FunctionId::Length: {
        const Value arg = value(call.args[0], current);
        const json* v = arg.get();
        if (!v) return Value::nothing();
        if (v->is_string()) return Value::computed(json(string_length(*v)));
        if (v->is_structured()) return Value::computed(json(v->size()));
        return Value::nothing();
      }
      case FunctionId::Count: return Value::computed(json(nodes(call.args[0], current).size()));
      case FunctionId::Value: {
        const NodeList found = nodes(call.args[0], current);
        return found.size() == 1 ? Value::of(found.front()) : Value::nothing();
      }
      case FunctionId::Match:
      case FunctionId::Search: return Value::nothing();
    }
    return Value::nothing();
  }

  bool call_logical(const FunctionCall& call, const json& current) {
    if (call.id != FunctionId::Match && call.id != FunctionId::Search) return false;
    const Value subject = value(call.args[0], current);
    if (!subject.get() || !subject.get()->is_string()) return false;
    const RE2* re = nullptr;
    if (call.has_static_regex) {
      re = call.static_regex.get();
    } else {
      const Value pattern = value(call.args[1], current);
      if (!pattern.get() || !pattern.get()->is_string()) return false;
      re = dynamic_regex(pattern.get()->get_ref<const std::string&>());
    }
    if (!re) return false;
    const std::string& text = subject.get()->get_ref<const std::string&>();
    const auto instructions = static_cast<std::size_t>(std::max(re->ProgramSize(), 1));
    const std::size_t limit = kMaxMatchSteps / instructions;
    if (text.size() > limit) throw SubjectTooLong{call.id, text.size(), limit};
    m_budget.scan(text.size());
    m_budget.spend(text.size() * instructions / kStepsPerUnit);
    m_budget.check();
    return call.id == FunctionId::Match ? RE2::FullMatch(text, *re) : RE2::PartialMatch(text, *re);
  }

  // The matcher for a pattern met in the document, compiled once per distinct text while the cache
  // has room. A compilation costs units by the pattern's length (its translation is bounded by
  // kMaxRegexWeight) and is preceded by a look at the limits.
  const RE2* dynamic_regex(const std::string& pattern) {
    if (const auto it = m_regexes.find(pattern); it != m_regexes.end()) return it->second.get();
    m_budget.check();
    m_budget.spend(1 + pattern.size());
    auto compiled = compile_iregexp(pattern, kDocumentRegexMaxMem);
    const std::size_t size = compiled ? static_cast<std::size_t>(compiled->ProgramSize()) : 0;
    if (m_regexes.size() < kRegexCacheSize && m_cached_instructions + size <= kRegexCacheInstructions) {
      m_cached_instructions += size;
      return m_regexes.emplace(pattern, std::move(compiled)).first->second.get();
    }
    m_uncached = std::move(compiled);
    return m_uncached.get();
  }

  // The length of a string in code points, counted once per node.
  std::size_t string_length(const json& text) {
    if (const auto it = m_lengths.find(&text); it != m_lengths.end()) return it->second;
    const std::string& bytes = text.get_ref<const std::string&>();
    m_budget.scan(bytes.size());
    const std::size_t length = utf8_length(bytes);
    m_lengths.emplace(&text, length);
    return length;
  }

  const json& m_root;
  Budget m_budget;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> m_regexes;
  std::size_t m_cached_instructions = 0;
  std::shared_ptr<const RE2> m_uncached;
  std::unordered_map<const json*, std::size_t> m_lengths;
};

}  // namespace jsonpath_detail

Result<JsonPath> compile_json_path(std::string_view expr) {
  using namespace jsonpath_detail;
  try {
    auto query = std::make_shared<const Query>(Parser(expr).parse());
    return JsonPath(std::string(expr), std::move(query));
  } catch (const ParseFailure& failure) {
    const std::size_t position = utf8_length(expr.substr(0, failure.offset)) + 1;
    return fail(failure.what + " at position " + std::to_string(position));
  }
}

Result<std::vector<const nlohmann::json*>> evaluate(const JsonPath& path, const nlohmann::json& root, std::size_t node_limit,
                                                    const ParseLimits* limits) {
  if (limits != nullptr) {
    if (const std::string_view reason = stop_reason(*limits); !reason.empty()) return fail(std::string(reason));
  }
  try {
    jsonpath_detail::Evaluator evaluator(root, node_limit, limits);
    return evaluator.query(*path.m_query, root);
  } catch (const jsonpath_detail::NodeLimitExceeded&) {
    return fail("query exceeds its limit of " + std::to_string(node_limit) + " nodes");
  } catch (const jsonpath_detail::EvaluationStopped& stop) {
    return fail(std::string(stop.reason));
  } catch (const jsonpath_detail::SubjectTooLong& subject) {
    const std::string name = subject.function == jsonpath_detail::FunctionId::Match ? "match" : "search";
    return fail(name + "() subject of " + std::to_string(subject.bytes) + " bytes exceeds the " +
                std::to_string(subject.limit) + " bytes its pattern may scan");
  }
}

}  // namespace zentrova::extract
