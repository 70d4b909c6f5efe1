/*
 * Turns a quote server's URL template and a symbol into the address to download. build_quote_url
 * takes one reading from local_now and then runs replace_placeholder over the template once per
 * placeholder, the encoded symbol first. percent_encode_component leaves the work to libcurl and
 * falls back to a byte loop of its own when libcurl cannot serve.
 */
#include "quotes/quote_url.h"

#include <curl/curl.h>
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/clock.h"

namespace zentrova::quotes {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// Used only when libcurl cannot encode (out of memory, or a text longer than an int can count).
std::string percent_encode_fallback(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned, since a negative char would index outside kHex. 0xC3 gives 12 and
  // 3, hence "%C3".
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

struct LocalParts {
  int year = 1970;
  unsigned month = 1, day = 1;
  long hour = 0, minute = 0;
};

LocalParts local_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(zentrova::clock().now());
  const date::time_zone* zone = local_zone();
  // Without a zone the UTC seconds are relabelled as local seconds, so the parts below are UTC.
  const auto local = zone ? zone->to_local(now) : date::local_seconds{now.time_since_epoch()};
  const auto day = floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> tod{local - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<long>(tod.hours().count()), static_cast<long>(tod.minutes().count())};
}


}  // namespace

std::string percent_encode_component(std::string_view text) {
  // libcurl measures a zero length with strlen, so the empty text never reaches it.
  if (text.empty()) return {};
  // A third of INT_MAX leaves room for an output three times as long and keeps the cast to int
  // exact.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) {
    return percent_encode_fallback(text);
  }
  char* encoded = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (encoded == nullptr) return percent_encode_fallback(text);
  std::string out(encoded);
  // The buffer belongs to libcurl and goes back through curl_free, after its text has been copied.
  curl_free(encoded);
  return out;
}

void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    // Stepping over the inserted value keeps a value that holds the placeholder from being
    // replaced without end.
    at += value.size();
  }
}

std::string build_quote_url(std::string_view url_template, std::string_view symbol) {
  const LocalParts now = local_now();
  std::string url(url_template);
  // Encoding turns braces into %7B and %7D, so a symbol "{day}" becomes "%7Bday%7D" and the
  // replacements below pass over it.
  replace_placeholder(url, "{symbol}", percent_encode_component(symbol));
  replace_placeholder(url, "{day}", fmt::format("{:02}", now.day));
  replace_placeholder(url, "{month}", fmt::format("{:02}", now.month));
  replace_placeholder(url, "{year}", fmt::format("{}", now.year));
  replace_placeholder(url, "{hour}", fmt::format("{:02}", now.hour));
  replace_placeholder(url, "{minute}", fmt::format("{:02}", now.minute));
  return url;
}

}  // namespace zentrova::quotes
