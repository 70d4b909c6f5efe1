#include "quotes/quote_url.h"

#include <curl/curl.h>
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/clock.h"

namespace zentrova::quotes {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Used only when libcurl cannot encode (out of memory, or a text longer than an int can count).
std::string percent_encode_fallback(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

struct LocalParts {
  int year = 1970;
  unsigned month = 1, day = 1;
  long hour = 0, minute = 0;
};

LocalParts local_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(zentrova::clock().now());
  const date::time_zone* zone = local_zone();
  const auto local = zone ? zone->to_local(now) : date::local_seconds{now.time_since_epoch()};
  const auto day = floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> tod{local - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<long>(tod.hours().count()), static_cast<long>(tod.minutes().count())};
}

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

std::string percent_encode_component(std::string_view text) {
  // libcurl measures a zero length with strlen, so the empty text never reaches it.
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) {
    return percent_encode_fallback(text);
  }
  char* encoded = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (encoded == nullptr) return percent_encode_fallback(text);
  std::string out(encoded);
  curl_free(encoded);
  return out;
}

std::string build_quote_url(std::string_view url_template, std::string_view symbol) {
  const LocalParts now = local_now();
  std::string url(url_template);
  replace_all(url, "{symbol}", percent_encode_component(symbol));
  replace_all(url, "{day}", fmt::format("{:02}", now.day));
  replace_all(url, "{month}", fmt::format("{:02}", now.month));
  replace_all(url, "{year}", fmt::format("{}", now.year));
  replace_all(url, "{hour}", fmt::format("{:02}", now.hour));
  replace_all(url, "{minute}", fmt::format("{:02}", now.minute));
  return url;
}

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

}  // namespace zentrova::quotes
