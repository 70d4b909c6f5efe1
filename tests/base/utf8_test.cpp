#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrova {
namespace {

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
