#pragma once
// JSON text parsed into a tree that remembers where each value stands, so record readers can report
// " at line L column C" exactly where the fault is. Object members keep their text order and duplicates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zentrova::records {

enum class Kind { null, boolean, number_unsigned, number_integer, number_float, string, array, object };

struct TextNode {
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<TextNode> elements;   // array elements, or object member values
  std::vector<std::string> keys;    // object member keys (parallel to elements)
  std::vector<std::size_t> key_ends;// offset just after each key's closing quote
  std::size_t start = 0;            // offset of the value's first byte
  std::size_t end = 0;              // offset just after the value's last byte
};

// A failure located in a text: the message and the byte index the position is computed from
// (line = 1 + newlines before it, column = bytes between the last newline and it).
struct TextError {
  std::string message;
  std::size_t index = 0;
};

// Objects and arrays nested this deep are refused ("recursion limit exceeded"); one less still reads.
inline constexpr int kMaxJsonDepth = 128;

// Parses RFC 8259 JSON text (UTF-8, only whitespace after the value).
std::expected<TextNode, TextError> parse_json_text(std::string_view text);

// " at line L column C" for an index into text.
std::string position_suffix(std::string_view text, std::size_t index);

}  // namespace zentrova::records
