// libFuzzer target: decodes the input as a picked CSV file (byte-order marks, UTF-16 in both orders,
// lossy UTF-8) and checks that the text is always well-formed UTF-8, that well-formed UTF-8 without a
// mark passes unchanged, and that UTF-16 never grows past three bytes per unit. Any crash, sanitizer
// report or mismatch is a fault.
// fuzz-link: io/csv_pick.cpp zentrova_base
// fuzz-runs: 20000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "io/csv_pick.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = zentrova::io::decode_csv_bytes(bytes);
  if (!zentrova::is_valid_utf8(decoded.text)) std::abort();
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!utf16 && zentrova::is_valid_utf8(bytes)) {
    if (decoded.label != "utf8") std::abort();
    if (!bytes.starts_with("\xEF\xBB\xBF") && decoded.text != bytes) std::abort();
  }
  if (utf16 && decoded.text.size() > (size / 2) * 3) std::abort();  // at most 3 bytes per UTF-16 unit
  return 0;
}
