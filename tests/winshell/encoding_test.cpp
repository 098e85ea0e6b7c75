/*
 * Pins the two conversions behind an -EncodedCommand argument: UTF-8 text to UTF-16LE bytes, and
 * bytes to Base64 text. Both are compared with outputs written out by hand, so a matching mistake
 * in encoder and decoder cannot hide. Base64 is also read back through the separate decoder in
 * ps_reader.h, for lengths that leave each possible remainder.
 */
#include "winshell/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(Utf16LittleEndian, CodeUnitsLowByteFirstWithSurrogatePairsAndReplacementPerBadByte) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string bytes;
  };
  // The s suffix keeps NUL bytes that a plain literal would be cut at. U+1F600 shows the pair
  // arithmetic: less 0x10000 it is 0xF600, giving D83D and DE00, each stored low byte first.
  // Malformed input costs one U+FFFD (FD FF) per byte, not one per broken sequence.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "A'z", "A\0'\0z\0"s},
      {"two-byte", "é", "\xE9\0"s},
      {"Chinese", "桌面", "\x4C\x68\x62\x97"},
      {"last before surrogates", "\xED\x9F\xBF", "\xFF\xD7"},
      {"U+FFFF", "\xEF\xBF\xBF", "\xFF\xFF"},
      {"typographic apostrophe", "’", "\x19\x20"},
      {"U+1F600", "😀", "\x3D\xD8\x00\xDE"s},
      {"U+10000", "\xF0\x90\x80\x80", "\x00\xD8\x00\xDC"s},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"},
      {"stray byte", "a\xFF" "b", "a\0\xFD\xFF" "b\0"s},
      {"lone continuation", "\x80", "\xFD\xFF"},
      {"truncated, one per byte", "\xE6\xA1", "\xFD\xFF\xFD\xFF"},
      {"overlong slash", "\xC0\xAF", "\xFD\xFF\xFD\xFF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xFD\xFF\xFD\xFF\xFD\xFF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF"},
      {"truncated before a good character", "\xE6\xA1中", "\xFD\xFF\xFD\xFF\x2D\x4E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16LittleEndian(c.utf8), c.bytes);
  }
}

TEST(Base64Encode, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      // The test vectors of RFC 4648.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The last two letters of the alphabet, and bytes with the high bit set.
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
      {"\0"s, "AA=="},
      {"\0\0\0"s, "AAAA"},
      {"\x3E\xFF\xBF", "Pv+/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
  }
}

TEST(Base64Encode, EveryByteValueRoundTripsOnOneLine) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Bytes in, characters out: four for every three bytes begun.
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 0},     {37, 52},   {74, 100}, {111, 148},
                                                       {148, 200}, {185, 248}, {222, 296}, {256, 344}};
  // 37 bytes begin 13 groups of three, hence 52 characters, and 256 begin 86, hence 344. The
  // longer results would show a line break if the encoder wrapped its output as MIME encoders do.
  for (const auto& [length, encoded] : sizes) {
    std::string part = bytes.substr(0, length);
    std::string text = base64Encode(part);
    EXPECT_EQ(text.size(), encoded) << length;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(testing::decodeBase64(text), part);
  }
}

}  // namespace
}  // namespace kestrune
