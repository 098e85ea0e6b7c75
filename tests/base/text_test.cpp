/*
 * Checks three text helpers against tables of input and exact output: trimming a given set of
 * characters, lowering ASCII letters, and cutting to a byte limit with an ellipsis. The rows
 * concentrate on bytes outside ASCII, which must be neither changed nor split within a valid
 * character.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(TextHelpers, Trimmed) {
  struct Case {
    std::string text;
    std::string chars;
    std::string expected;
  };
  const std::string space(kASCIISpace);
  // The s suffix keeps the NUL inside a literal; without it the string would end there. The
  // literals are split before "a" because a hex escape would otherwise take that letter as one
  // more digit.
  const Case cases[] = {
      {"", space, ""},
      {" \t\r\n\v\f", space, ""},
      {"\t 2.1.296 (Claude Code)\r\n", space, "2.1.296 (Claude Code)"},
      {"a \t b", space, "a \t b"},                          // the inside stays
      {"\xE3\x80\x80" "a\xC2\xA0", space, "\xE3\x80\x80" "a\xC2\xA0"},  // U+3000, U+00A0: not ASCII
      {"\r\n host:8080\t", " \t", "\r\n host:8080"},         // only the characters given
      {" 0000755\0"s, " \0"s, "0000755"},
      {"\0\0 "s, " \0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmed(c.text, c.chars), c.expected);
  }
}

TEST(TextHelpers, LowerASCII) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS://Proxy.EXAMPLE:8080", "https://proxy.example:8080"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of A-Z stay
      {"C:\\USERS\\ÄÖ\\测试", "c:\\users\\ÄÖ\\测试"},  // no byte of a multi-byte character changes
      {"\xC3\x84\xC3\x96", "\xC3\x84\xC3\x96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowerASCII(c.text), c.expected);
  }
  EXPECT_EQ(lowerASCII('Q'), 'q');
  // A lone lead byte is negative where char is signed, and must still come back unchanged.
  EXPECT_EQ(lowerASCII('\xC3'), '\xC3');
}

TEST(TextHelpers, CutWithEllipsis) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t most;
    std::string expected;
  };
  // The limit counts bytes of the text and leaves out the ellipsis: "abcd" cut at 3 gives three
  // bytes plus the ellipsis. With "ab😀cd" and 5, the emoji would end at byte 6, so the cut moves
  // back to 2.
  const Case cases[] = {
      {"empty", "", 0, ""},
      {"exactly the limit", "abc", 3, "abc"},
      {"one byte over", "abcd", 3, "abc…"},
      {"nothing fits", "abcd", 0, "…"},
      {"three-byte characters, cut between them", "额额额", 6, "额额…"},
      {"three-byte characters, cut inside one", "额额额", 5, "额…"},
      {"the first character does not fit", "额额", 2, "…"},
      {"a four-byte character", "ab😀cd", 5, "ab…"},
      {"a boundary right at the limit", "ab额cd", 5, "ab额…"},
      {"stray continuation bytes count one each", "\x80\x80\x80x", 2, "\x80\x80…"},
      {"a cut-off sequence counts byte by byte", "a\xE9\x9Dzz", 3, "a\xE9\x9D…"},
      {"an overlong form counts byte by byte", "\xC0\x80zz", 1, "\xC0…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cutWithEllipsis(c.text, c.most), c.expected);
  }
}

}  // namespace
}  // namespace kestrune
