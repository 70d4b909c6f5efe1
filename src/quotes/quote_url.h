#pragma once
// Quote URL templates and the number formats of quote servers: the two small conversions that every
// quote download shares. Both are stateless and may run on any thread at the same time.
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::quotes {

// Percent-encodes the UTF-8 bytes of a text as one URI component: the ASCII letters, the digits and
// "-", ".", "_", "~" stay; every other byte becomes "%" and two upper-case hexadecimal digits
// ("EUR/USD" -> "EUR%2FUSD", "ä" -> "%C3%A4"). Never fails.
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// Fills a quote server's URL template for a symbol. Every occurrence of "{symbol}" becomes the
// percent-encoded symbol; then every "{day}", "{month}" (two digits), "{year}" (plain decimal),
// "{hour}" (00-23) and "{minute}" (two digits) becomes that part of the current local date and time,
// all taken from one reading of zentrova::clock() in zentrova::local_zone() (UTC when no zone is
// known). Placeholders are exact, case-sensitive texts; everything else in the template, other texts
// in braces included, stays as written. The template is not validated: never fails.
[[nodiscard]] std::string build_quote_url(std::string_view url_template, std::string_view symbol);

// Reads a price text under a server's number format. A format whose first two letters are "de" (any
// case) takes the German convention: full stops are dropped, then commas become decimal points. Every
// other format (the empty one included) takes the English convention: commas are dropped. The rest must
// be, as a whole: an optional sign, digits with at most one decimal point and at least one digit,
// optionally an exponent (e/E, optional sign, digits). No white space is allowed; callers trim first.
// The value is rounded to the nearest double; a magnitude too small becomes zero.
// Absent: a text of any other form, and every text whose value is not finite ("nan", "inf",
// "Infinity", a magnitude too large such as "1e400") -- a price is always a finite number.
[[nodiscard]] std::optional<double> parse_number(std::string_view value, std::string_view number_format);

}  // namespace zentrova::quotes
