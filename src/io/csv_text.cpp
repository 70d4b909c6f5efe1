#include "io/csv_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uvernum.h>

#include <cstdint>

#include "base/lazy_library.h"

// ICU's C functions carry the library's version in their names (ucasemap_open is ucasemap_open_72):
// the header's own renaming gives the name to look up.
#define ZENTROVA_ICU_TEXT_OF(x) #x
#define ZENTROVA_ICU_NAME(x) ZENTROVA_ICU_TEXT_OF(x)

namespace zentrova::io {
namespace {

// libicuuc is opened on the first case mapping (imports, CSV headers), not at program start.
constinit LazyLibrary g_icu("libicuuc.so." ZENTROVA_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));

using MapUtf8 = decltype(&ucasemap_utf8ToLower);

// The root locale's case map ("": the language-independent full mappings), made once.
const UCaseMap* root_case_map() {
  static const UCaseMap* const map = [] {
    static const auto open_map = reinterpret_cast<decltype(&ucasemap_open)>(g_icu.symbol(ZENTROVA_ICU_NAME(ucasemap_open)));
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* made = open_map("", 0, &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  return map;
}

// The text mapped by `map`; ill-formed bytes are copied. The text as it came when ICU cannot map it.
std::string map_case(std::string_view text, MapUtf8 map) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
  const UCaseMap* csm = root_case_map();
  if (csm == nullptr) return std::string(text);
  const auto length = static_cast<std::int32_t>(text.size());
  // A case mapping at most triples a UTF-8 text; the second pass takes the length ICU asks for.
  std::string out(text.size() * 3 + 16, '\0');
  for (int pass = 0; pass < 2; ++pass) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written = map(csm, out.data(), static_cast<std::int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
      out.assign(static_cast<std::size_t>(written) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || written < 0) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string unicode_to_lower(std::string_view text) {
  static const auto lower = reinterpret_cast<MapUtf8>(g_icu.symbol(ZENTROVA_ICU_NAME(ucasemap_utf8ToLower)));
  return map_case(text, lower);
}

std::string unicode_to_upper(std::string_view text) {
  static const auto upper = reinterpret_cast<MapUtf8>(g_icu.symbol(ZENTROVA_ICU_NAME(ucasemap_utf8ToUpper)));
  return map_case(text, upper);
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
