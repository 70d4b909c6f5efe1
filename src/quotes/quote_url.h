#pragma once
// Quote URL templates: the conversion every quote download shares. Stateless; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::quotes {

// Percent-encodes the UTF-8 bytes of a text as one URI component: the ASCII letters, the digits and
// "-", ".", "_", "~" stay; every other byte becomes "%" and two upper-case hexadecimal digits
// ("EUR/USD" -> "EUR%2FUSD", "ä" -> "%C3%A4"). Never fails.
[[nodiscard]] std::string percent_encode_component(std::string_view text);

// Replaces every occurrence of `placeholder` in `text` by `value`, left to right; a value is never
// searched again (it may hold the placeholder itself).
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value);

// Fills a quote server's URL template for a symbol. Every occurrence of "{symbol}" becomes the
// percent-encoded symbol; then every "{day}", "{month}" (two digits), "{year}" (plain decimal),
// "{hour}" (00-23) and "{minute}" (two digits) becomes that part of the current local date and time,
// all taken from one reading of zentrova::clock() in zentrova::local_zone() (UTC when no zone is
// known). Placeholders are exact, case-sensitive texts; everything else in the template, other texts
// in braces included, stays as written. The template is not validated: never fails.
[[nodiscard]] std::string build_quote_url(std::string_view url_template, std::string_view symbol);

}  // namespace zentrova::quotes
