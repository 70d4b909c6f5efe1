#include "io/csv_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cstdint>

namespace zentrova::io {
namespace {

template <class Map>
std::string map_case(std::string_view text, Map map) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // Root locale ("") gives the language-independent full mappings. Ill-formed bytes are copied.
  map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string unicode_to_lower(std::string_view text) {
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToLower(locale, options, src, sink, edits, status);
  });
}

std::string unicode_to_upper(std::string_view text) {
  return map_case(text, [](const char* locale, std::uint32_t options, icu::StringPiece src, icu::ByteSink& sink,
                           icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper(locale, options, src, sink, edits, status);
  });
}

}  // namespace zentrova::io
