#include "io/csv_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace zentrova::io {
namespace {

// Decodes the character that starts at byte i; returns its length, or 0 when the bytes there are not
// valid UTF-8. Looks at no more than one character's worth of bytes.
std::size_t next_code_point(std::string_view s, std::size_t i, UChar32& out) {
  const std::string_view w = s.substr(i, U8_MAX_LENGTH);
  std::int32_t pos = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(w.data()), pos, static_cast<std::int32_t>(w.size()), c);
  if (c < 0) return 0;
  out = c;
  return static_cast<std::size_t>(pos);
}

// Start of the character that ends right before byte `end`, or `end` when it is not valid UTF-8.
std::size_t previous_code_point(std::string_view s, std::size_t end, UChar32& out) {
  const std::size_t start = end > U8_MAX_LENGTH ? end - U8_MAX_LENGTH : 0;
  const std::string_view w = s.substr(start, end - start);
  std::int32_t pos = static_cast<std::int32_t>(w.size());
  UChar32 c;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(w.data()), 0, pos, c);
  if (c < 0) return end;
  out = c;
  return start + static_cast<std::size_t>(pos);
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // Root locale ("") gives the language-independent full mappings. Ill-formed bytes are copied.
  map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    UChar32 c = 0;
    std::size_t n = next_code_point(text, begin, c);
    if (n == 0 || !u_isUWhiteSpace(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    UChar32 c = 0;
    std::size_t start = previous_code_point(text, end, c);
    if (start == end || start < begin || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_to_lower(std::string_view text) {
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToLower(locale, options, src, sink, edits, status);
  });
}

std::string unicode_to_upper(std::string_view text) {
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper(locale, options, src, sink, edits, status);
  });
}

}  // namespace zentrova::io
