#include "io/csv_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>

namespace zentrova::io {
namespace {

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

std::string unicode_to_lower(std::string_view text) {
  return map_case(text,
                  [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink, icu::Edits* edits,
                     UErrorCode& status) { icu::CaseMap::utf8ToLower(locale, options, src, sink, edits, status); });
}

std::string unicode_to_upper(std::string_view text) {
  return map_case(text,
                  [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink, icu::Edits* edits,
                     UErrorCode& status) { icu::CaseMap::utf8ToUpper(locale, options, src, sink, edits, status); });
}

namespace {

constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// True when the text after its leading apostrophes begins with a character that starts a formula.
bool formula_shaped(std::string_view text) {
  const std::size_t first = text.find_first_not_of('\'');
  return first != std::string_view::npos && kFormulaStarts.find(text[first]) != std::string_view::npos;
}

}  // namespace

bool is_decimal_number(std::string_view s) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

std::string guarded_csv_text(std::string_view text) {
  if (!formula_shaped(text) || is_decimal_number(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out += '\'';
  out.append(text);
  return out;
}

std::string_view unguarded_csv_text(std::string_view cell) {
  if (cell.starts_with('\'') && formula_shaped(cell)) cell.remove_prefix(1);
  return cell;
}

}  // namespace zentrova::io
