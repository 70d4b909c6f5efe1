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

// The per-byte form (JSON text, repaired file names) beside the whole-subpart form above: one U+FFFD
// for every byte that starts no well-formed sequence, where to_utf8_lossy gives one per maximal
// ill-formed subpart. utf8_length counts the bytes that are not continuation bytes.
TEST(Utf8, PerByteLossyFormAndCodePointCount) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
    std::string per_byte;
    std::size_t length;
  };
  const Case cases[] = {
      {"empty", "", "", "", 0},
      {"ASCII longer than a word", "abcdefghij", "abcdefghij", "abcdefghij", 10},
      {"two, three and four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a" + r + "b", "a" + r + "b", 2},
      {"overlong two bytes", "\xC0\xAF", r + r, r + r, 1},
      {"surrogate", "\xED\xA0\x80", r + r + r, r + r + r, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r + r, 1},
      {"truncated three bytes", "a\xE2\x82", "a" + r, "a" + r + r, 2},
      {"truncated four bytes before ASCII", "\xF0\x9F\x98x", r + "x", r + r + r + "x", 2},
      {"byte that starts nothing", "\xFFz", r + "z", r + "z", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(to_utf8_lossy_per_byte(c.bytes), c.per_byte);
    EXPECT_EQ(utf8_length(c.bytes), c.length);
  }
}

}  // namespace
}  // namespace zentrova
