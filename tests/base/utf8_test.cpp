#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrova {
namespace {

// Outside bytes (paths, downloaded bodies whatever charset the server declared, files) become text
// this way: valid UTF-8 stays as it is, every maximal ill-formed subpart becomes one U+FFFD.
TEST(Utf8, ValidityAndLossyDecoding) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ASCII text longer than eight bytes", true, "plain ASCII text longer than eight bytes"},
      {"K\xC3\xA4se \xE2\x82\xAC", true, "K\xC3\xA4se \xE2\x82\xAC"},  // valid two- and three-byte sequences
      {"Kurs \xE2\x82\xAC 12,50 \xF0\x9F\x93\x88", true, "Kurs \xE2\x82\xAC 12,50 \xF0\x9F\x93\x88"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // a four-byte sequence alone
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"abcdefgh\xFFijk", false, "abcdefgh" + r + "ijk"},
      {"Preis: 12\xA4", false, "Preis: 12" + r},  // a single-byte charset's currency sign
      {"\xE9t\xE9", false, r + "t" + r},          // Latin-1 letters
      {"\xC0\xAF", false, r + r},                 // overlong form
      {"\xED\xA0\x80", false, r + r + r},         // encoded surrogate: every byte
      {"\xE2\x82", false, r},                     // cut short: one maximal subpart
      {"\xE2\x82x", false, r + "x"},
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"  12,50 \n", "12,50"},
      {"\xC2\xA0"
       "12"
       "\xC2\xA0",
       "12"},  // no-break space
      {"\xE2\x80\xAF"
       "1 2"
       "\xE3\x80\x80",
       "1 2"},  // narrow no-break space, ideographic space
      {"\xC2\x85"
       "x"
       "\xE2\x80\xA8",
       "x"},  // next line, line separator
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                       // zero-width space is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},  // a stray byte is not a no-break space
      {"x \xC2", "x \xC2"},        // truncated sequence at the end
      {"\xC3\xA4 ", "\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zentrova
