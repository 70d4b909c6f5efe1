#pragma once
// Unicode text helpers of the CSV toolkit and the command line. Texts are UTF-8; a byte that does not
// start a valid UTF-8 sequence is kept as it is and never counts as white space or as a letter.
#include <string>
#include <string_view>

#include "base/utf8.h"  // trim_white_space

namespace zentrova::io {

// Full Unicode case mapping, independent of any locale: one character may become several
// ("ß" upper-cases to "SS", "İ" lower-cases to "i" followed by U+0307).
std::string unicode_to_lower(std::string_view text);
std::string unicode_to_upper(std::string_view text);

// An optional sign, digits with an optional fraction (at least one digit in all), an optional
// exponent with at least one digit: "-12.5", "+3", "1e-7"; not "1,5", ".", "1e".
bool is_decimal_number(std::string_view s);

// Spreadsheets run a cell that begins with "=", "+", "-", "@", a tab or a carriage return as a
// formula. Exports write such a text cell with one apostrophe before it (the spreadsheets' mark of a
// text), and imports take that apostrophe away again, so a text survives the round trip unchanged:
// - guarded_csv_text: the text with one apostrophe added when, after any apostrophes it already
//   begins with, it starts with one of those characters; a plain decimal number ("-12.5", "+3",
//   "1e-7") is a number, not a formula, and stays as it is;
// - unguarded_csv_text: the exact inverse, one leading apostrophe removed from a cell of that shape.
std::string guarded_csv_text(std::string_view text);
std::string_view unguarded_csv_text(std::string_view cell);

}  // namespace zentrova::io
