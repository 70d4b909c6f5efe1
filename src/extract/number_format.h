#pragma once
// The number formats of quote servers. Stateless; any thread.
#include <optional>
#include <string_view>

namespace zentrova::extract {

// Reads a price text under a server's number format. The offered formats, matched without regard to
// (ASCII) case, name their separators:
//   en-US, en-GB, ja-JP              decimal ".", grouping ","
//   de-DE, it-IT, es-ES, pt-BR       decimal ",", grouping "."
//   fr-FR                            decimal ",", grouping U+0020, U+00A0 and U+202F (UTF-8)
// Any other format whose first two letters are "de" (any case) reads as de-DE; every other one (the
// empty one included) reads as en-US.
// Every grouping character is dropped and the decimal separator becomes ".". The rest must be, as a
// whole: an optional sign, digits with at most one decimal point and at least one digit, optionally an
// exponent (e/E, optional sign, digits). No other character is allowed (white space that is not a
// grouping character of the format included; callers trim first). The value is rounded to the nearest
// double; a magnitude too small becomes zero.
// Absent: a text of any other form, and every text whose value is not finite ("nan", "inf",
// "Infinity", a magnitude too large such as "1e400") -- a price is always a finite number.
[[nodiscard]] std::optional<double> parse_number(std::string_view value, std::string_view number_format);

}  // namespace zentrova::extract
