#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/csv_text.h"

namespace zentrova::io {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Full mappings of the root locale, including ones that lengthen the text, and bytes that are no
// UTF-8, which are copied as they are.
TEST(CsvText, CaseMappingTable) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Buy SELL", "buy sell", "BUY SELL"},
      {"Stra\xc3\x9f"
       "e",
       "stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul", "\xc4\xb0STANBUL"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82", "\xce\xa3\xce\x91\xce\xa3"},
      {"\xff"
       "Ab\x80",
       "\xff"
       "ab\x80",
       "\xff"
       "AB\x80"},
      // U+0390 upper-cases to three characters of six bytes: the text triples, a thousand times over.
      {repeat("\xce\x90", 1000), repeat("\xce\x90", 1000), repeat("\xce\x99\xcc\x88\xcc\x81", 1000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_to_lower(c.text), c.lower) << c.text.substr(0, 40);
    EXPECT_EQ(unicode_to_upper(c.text), c.upper) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zentrova::io
