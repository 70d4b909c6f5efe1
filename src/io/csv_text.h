#pragma once
// Unicode text helpers of the CSV toolkit and the command line. Texts are UTF-8; a byte that does not
// start a valid UTF-8 sequence is kept as it is and never counts as white space or as a letter.
#include <string>
#include <string_view>

namespace zentrova::io {

// The text without Unicode White_Space characters at either end (U+0020, tabs, line ends, U+00A0,
// U+2003, U+3000 ...). Returns a view into the argument.
std::string_view trim_white_space(std::string_view text);

// Full Unicode case mapping, independent of any locale: one character may become several
// ("ß" upper-cases to "SS", "İ" lower-cases to "i" followed by U+0307).
std::string unicode_to_lower(std::string_view text);
std::string unicode_to_upper(std::string_view text);

}  // namespace zentrova::io
