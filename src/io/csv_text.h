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

}  // namespace zentrova::io
