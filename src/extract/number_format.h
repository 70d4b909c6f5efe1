#pragma once
// The number formats of quote servers. Stateless; any thread.
#include <optional>
#include <string_view>

namespace zentrova::extract {

// Reads a price text under a server's number format. A format whose first two letters are "de" (any
// case) takes the German convention: full stops are dropped, then commas become decimal points. Every
// other format (the empty one included) takes the English convention: commas are dropped. The rest must
// be, as a whole: an optional sign, digits with at most one decimal point and at least one digit,
// optionally an exponent (e/E, optional sign, digits). No white space is allowed; callers trim first.
// The value is rounded to the nearest double; a magnitude too small becomes zero.
// Absent: a text of any other form, and every text whose value is not finite ("nan", "inf",
// "Infinity", a magnitude too large such as "1e400") -- a price is always a finite number.
[[nodiscard]] std::optional<double> parse_number(std::string_view value, std::string_view number_format);

}  // namespace zentrova::extract
