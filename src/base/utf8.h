#pragma once
// UTF-8 checks and the lossy decoding used wherever outside bytes (paths, downloaded bodies, files)
// become text.
#include <string>
#include <string_view>

namespace zentrova {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal ill-formed subpart becomes one U+FFFD; valid text is returned
// unchanged without a copy.
[[nodiscard]] std::string to_utf8_lossy(std::string bytes);

// `bytes` as UTF-8 text: every byte that does not begin a well-formed sequence becomes one U+FFFD
// (a truncated three-byte sequence gives two), as the JSON writer and the repaired-file names do.
[[nodiscard]] std::string to_utf8_lossy_per_byte(std::string_view bytes);

// The number of code points of UTF-8 text: the bytes that are not continuation bytes (10xxxxxx).
[[nodiscard]] std::size_t utf8_length(std::string_view text);

// Appends the UTF-8 bytes of one code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Decodes the scalar value at `pos` (< s.size()). Returns its length in bytes, or 0 for an
// ill-formed sequence (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp);

// True for the Unicode White_Space characters (tabs, line ends, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// A text without Unicode White_Space characters (decoded as UTF-8) at both ends, as a view into it.
// Bytes that are not valid UTF-8 are never taken for white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace zentrova
