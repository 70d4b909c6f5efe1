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

// Appends the UTF-8 bytes of one code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace zentrova
