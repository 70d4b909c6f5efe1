#include "extract/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii.h"

namespace zentrova::extract {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    if (is_digit(c)) {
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
    if (i == s.size() || !is_digit(s[i])) return false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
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
  const bool german = number_format.size() >= 2 && ascii_iequals(number_format.substr(0, 2), "de");
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (german) {
      if (c == '.') continue;
      text.push_back(c == ',' ? '.' : c);
    } else if (c != ',') {
      text.push_back(c);
    }
  }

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
