/*
 * Turns JSON text into a tree in which each value knows the bytes it spans. parse_json_text runs
 * nlohmann's SAX parser over a CountingIterator, which writes the number of bytes read into a
 * shared counter. TreeBuilder reads that counter in its callbacks to find where a value ends, and
 * derives the start from whatever precedes it. Callbacks must therefore come in text order. A
 * failure is kept as a message and a byte index, which position_suffix turns into a line and
 * column.
 */
#include "records/json_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iterator>

namespace zentrova::records {
namespace {

// Iterator over the text that records how far the JSON lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char* begin, std::size_t* counter) : m_p(p), m_begin(begin), m_counter(counter) {}
  reference operator*() const { return *m_p; }
  CountingIterator& operator++() {
    ++m_p;
    // Copies share the counter through the pointer, so the count stays right although the parser
    // takes its iterators by value. The end iterator carries null and counts nothing.
    if (m_counter) *m_counter = static_cast<std::size_t>(m_p - m_begin);
    return *this;
  }
  CountingIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const CountingIterator& o) const { return m_p == o.m_p; }
  bool operator!=(const CountingIterator& o) const { return m_p != o.m_p; }

 private:
  const char* m_p = nullptr;
  const char* m_begin = nullptr;
  std::size_t* m_counter = nullptr;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the tree from the parser's callbacks; returning false from one stops the parse. The
// public members hold the outcome that parse_json_text reads afterwards.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed) : m_text(text), m_consumed(consumed) {}

  bool null() override { return scalar(Kind::null, m_pos()); }
  bool boolean(bool v) override {
    auto& n = add(Kind::boolean, m_pos());
    n.boolean = v;
    return finish_scalar();
  }
  bool number_integer(number_integer_t v) override {
    auto& n = add(Kind::number_integer, number_end());
    n.i = v;
    // A non-negative value is stored as unsigned, so -0 gets the same kind as 0.
    if (v >= 0) {
      n.kind = Kind::number_unsigned;
      n.u = static_cast<std::uint64_t>(v);
    }
    return finish_scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    auto& n = add(Kind::number_unsigned, number_end());
    n.u = v;
    return finish_scalar();
  }
  bool number_float(number_float_t v, const string_t&) override {
    auto end = number_end();
    if (!std::isfinite(v)) return error_at("number out of range", end);
    auto& n = add(Kind::number_float, end);
    n.f = v;
    return finish_scalar();
  }
  bool string(string_t& v) override {
    auto& n = add(Kind::string, m_pos());
    n.s = std::move(v);
    return finish_scalar();
  }
  // The interface demands this override, but JSON text has no binary values.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::object); }
  bool key(string_t& k) override {
    auto& parent = *m_stack.back();
    // Until its value is added, the object holds one key more than elements. A repeated key is
    // appended like any other.
    parent.keys.push_back(std::move(k));
    parent.key_ends.push_back(m_pos());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) override {
    if (m_error) return false;
    std::string what = ex.what();
    if (m_done) {
      // Something other than whitespace follows a complete value.
      std::size_t i = m_root.end;
      while (i < m_text.size() && is_ws(m_text[i])) ++i;
      // The index lies just past the offending byte, so its column counts from 1: in "1 x" the
      // root ends at 1, the blank is skipped to 2, and the index is 3.
      m_error = TextError{"trailing characters", std::min(i + 1, m_text.size())};
      return false;
    }
    std::size_t index = position > 0 ? position : 0;
    std::string message = "expected value";
    // The parser counts its read past the end as well: "[1," fails at position 4, beyond its size
    // of 3, and is reported at index 3.
    if (what.find("unexpected end of input") != std::string::npos || index > m_text.size()) {
      message = "EOF while parsing a value";
      index = m_text.size();
    } else if (what.find("expected ':'") != std::string::npos) {
      message = "expected `:`";
    } else if (what.find("expected ',' or '}'") != std::string::npos) {
      message = "expected `,` or `}`";
    } else if (what.find("expected ',' or ']'") != std::string::npos) {
      message = "expected `,` or `]`";
    } else if (what.find("expected string literal") != std::string::npos) {
      message = "key must be a string";
    } else if (what.find("control character") != std::string::npos) {
      message = "control character (\\u0000-\\u001F) found while parsing a string";
    } else if (what.find("escape") != std::string::npos) {
      message = "invalid escape";
    } else if (what.find("UTF-8") != std::string::npos || what.find("surrogate") != std::string::npos) {
      message = "invalid unicode code point";
    } else if (what.find("invalid number") != std::string::npos || what.find("invalid literal") != std::string::npos) {
      message = "expected value";
    }
    m_error = TextError{message, std::min(index, m_text.size())};
    return false;
  }

  std::optional<TextError> m_error;
  TextNode m_root;
  bool m_done = false;

 private:
  // Strings, literals and brackets end at the last byte read, so the count is their end offset.
  // Numbers need number_end().
  std::size_t m_pos() const { return *m_consumed; }

  // The lexer reads one byte past a number to find its end, unless the number ends the text.
  std::size_t number_end() const {
    // In "[1, 22]" the comma has been read when 1 is reported: the count is 3, byte 2 is no digit,
    // so the end is 2. For the text "22" the last byte is a digit and the count stands.
    std::size_t n = *m_consumed;
    if (n > 0 && n <= m_text.size() && !(m_text[n - 1] >= '0' && m_text[n - 1] <= '9')) return n - 1;
    return n;
  }

  bool error_at(std::string message, std::size_t index) {
    m_error = TextError{std::move(message), index};
    return false;
  }

  TextNode& add(Kind kind, std::size_t end) {
    TextNode* n;
    if (m_stack.empty()) {
      n = &m_root;
    } else {
      // Only the innermost open container grows, and none of its children is on the stack, so the
      // pointers in m_stack survive a reallocation here.
      m_stack.back()->elements.emplace_back();
      n = &m_stack.back()->elements.back();
    }
    n->kind = kind;
    n->end = end;
    n->start = value_start();
    return *n;
  }

  // Where the value being added begins: after the previous sibling (or the key, or the opening
  // bracket), one separator and blanks.
  std::size_t value_start() const {
    // In "[1, 22]" the first element starts at 0 + 1. For the second, the new node is already in
    // the list, so its sibling is the one before last: from end 2, past the comma and blank, to 4.
    std::size_t i = 0;
    if (!m_stack.empty()) {
      const TextNode& parent = *m_stack.back();
      if (parent.kind == Kind::object) i = parent.key_ends.back();
      else if (parent.elements.size() >= 2) i = parent.elements[parent.elements.size() - 2].end;
      else i = parent.start + 1;
    }
    while (i < m_text.size() && is_ws(m_text[i])) ++i;
    if (i < m_text.size() && (m_text[i] == ',' || m_text[i] == ':')) ++i;
    while (i < m_text.size() && is_ws(m_text[i])) ++i;
    return i;
  }

  bool scalar(Kind kind, std::size_t end) {
    add(kind, end);
    return finish_scalar();
  }

  bool finish_scalar() {
    if (m_stack.empty()) m_done = true;
    return true;
  }

  bool open(Kind kind) {
    std::size_t at = *m_consumed;  // just after the bracket
    // With 126 containers open another still fits (127 < 128); with 127 open it is refused.
    if (static_cast<int>(m_stack.size()) + 1 >= kMaxJsonDepth) {
      return error_at("recursion limit exceeded", at);
    }
    auto& n = add(kind, at);
    n.start = at - 1;
    // Provisional until close() sets the real end, from which the next sibling's start is found.
    n.end = at;
    m_stack.push_back(&n);
    return true;
  }

  bool close() {
    m_stack.back()->end = *m_consumed;
    m_stack.pop_back();
    if (m_stack.empty()) m_done = true;
    return true;
  }

  std::string_view m_text;
  const std::size_t* m_consumed;
  std::vector<TextNode*> m_stack;
};

}  // namespace

std::expected<TextNode, TextError> parse_json_text(std::string_view text) {
  // A byte-order mark is not JSON.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    // The library would skip the mark silently, so it is refused before parsing. Index 1 gives
    // column 1.
    return std::unexpected(TextError{"expected value", 1});
  }
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), text.data(), nullptr);
  bool ok = false;
  try {
    // The last two arguments make text after the value an error and refuse comments.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(TextError{"expected value", consumed});
  }
  if (builder.m_error) return std::unexpected(*builder.m_error);
  if (!ok) return std::unexpected(TextError{"expected value", consumed});
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.m_root);
}

std::string position_suffix(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace zentrova::records
