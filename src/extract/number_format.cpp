#include "extract/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "base/ascii.h"

namespace zentrova::extract {
namespace {

// The separators of a number format; grouping characters are UTF-8 sequences.
struct Separators {
  char decimal;
  std::span<const std::string_view> grouping;
};

constexpr std::array<std::string_view, 1> kGroupingComma{","};
constexpr std::array<std::string_view, 1> kGroupingPoint{"."};
constexpr std::array<std::string_view, 3> kGroupingSpaces{" ", "\xC2\xA0", "\xE2\x80\xAF"};

constexpr Separators kPointDecimal{'.', kGroupingComma};
constexpr Separators kCommaDecimal{',', kGroupingPoint};
constexpr Separators kCommaDecimalSpaceGrouping{',', kGroupingSpaces};

struct NamedFormat {
  std::string_view name;
  const Separators* separators;
};

constexpr std::array<NamedFormat, 8> kOfferedFormats{{
    {"en-US", &kPointDecimal},
    {"en-GB", &kPointDecimal},
    {"ja-JP", &kPointDecimal},
    {"de-DE", &kCommaDecimal},
    {"it-IT", &kCommaDecimal},
    {"es-ES", &kCommaDecimal},
    {"pt-BR", &kCommaDecimal},
    {"fr-FR", &kCommaDecimalSpaceGrouping},
}};

const Separators& separators_of(std::string_view number_format) {
  for (const auto& f : kOfferedFormats) {
    if (ascii_iequals(number_format, f.name)) return *f.separators;
  }
  const bool german = number_format.size() >= 2 && ascii_iequals(number_format.substr(0, 2), "de");
  return german ? kCommaDecimal : kPointDecimal;
}

// The text with the grouping characters dropped and the decimal separator written as ".".
std::string normalized(std::string_view value, const Separators& separators) {
  std::string text;
  text.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::string_view rest = value.substr(i);
    bool grouping = false;
    for (std::string_view g : separators.grouping) {
      if (rest.starts_with(g)) {
        i += g.size();
        grouping = true;
        break;
      }
    }
    if (grouping) continue;
    text.push_back(value[i] == separators.decimal ? '.' : value[i]);
    ++i;
  }
  return text;
}

// Checks the decimal grammar (sign, digits with at most one point and at least one digit, optional
// exponent) over the whole text. On success `magnitude` is the decimal exponent of the first non-zero
// digit (saturated), which tells overflow from underflow when the conversion reports a range error.
bool check_decimal(std::string_view s, std::int64_t& magnitude) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool seen_point = false, seen_digit = false, seen_nonzero = false;
  std::int64_t lead = 0;  // digits before the point counted from the first non-zero one, or minus
                          // the zeros after the point before it
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (ascii_digit(c)) {
      seen_digit = true;
      if (c != '0') seen_nonzero = true;
      if (seen_nonzero && !seen_point && lead < (std::int64_t{1} << 40)) ++lead;
      if (!seen_nonzero && seen_point && lead > -(std::int64_t{1} << 40)) --lead;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return false;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !ascii_digit(s[i])) return false;
    for (; i < s.size() && ascii_digit(s[i]); ++i) {
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  magnitude = lead + exponent;
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view value, std::string_view number_format) {
  const std::string text = normalized(value, separators_of(number_format));

  // The words inf, infinity and nan belong to the number grammar, but a price must be finite: they
  // read as nothing, like any other text that does not give a finite number.
  std::int64_t magnitude = 0;
  if (!check_decimal(text, magnitude)) return std::nullopt;

  const bool negative = text.front() == '-';
  const std::size_t start = (text.front() == '+' || text.front() == '-') ? 1 : 0;
  double result = 0.0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), result);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::nullopt;  // too large: infinite
    result = 0.0;                            // too small: rounds to zero
  } else if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (negative) result = -result;
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace zentrova::extract
