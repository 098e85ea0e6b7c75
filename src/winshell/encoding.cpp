/*
 * Turns UTF-8 text into UTF-16 bytes and bytes into Base64. The two functions are independent and
 * keep no state; encodePSCommand feeds the output of the first into the second.
 */
#include "winshell/encoding.h"

#include <cstdint>

#include "base/utf8.h"

namespace kestrune {

namespace {

void appendUnit(std::string& out, std::uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string utf16LittleEndian(std::string_view utf8) {
  std::string out;
  // Two bytes out per byte in is the upper bound, reached by ASCII and by malformed bytes.
  out.reserve(utf8.size() * 2);
  while (!utf8.empty()) {
    std::size_t length = json::validUtf8Length(utf8);
    if (length == 0) {
      appendUnit(out, 0xFFFD);
      // Drops a single byte, so decoding picks up again at the next well-formed character.
      utf8.remove_prefix(1);
      continue;
    }
    char32_t cp = json::codePointOf(utf8, length);
    utf8.remove_prefix(length);
    if (cp < 0x10000) {
      appendUnit(out, static_cast<std::uint16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
      cp -= 0x10000;
      appendUnit(out, static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      appendUnit(out, static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    }
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) {
    // Through unsigned char first: where char is signed, a byte from 0x80 up would otherwise set
    // the high bits of group.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two characters, the spare bits zero: "M" becomes "TQ==". Two bytes fill three:
  // "Ma" becomes "TWE=".
  if (rest == 1) {
    std::uint32_t group = byte(i) << 16;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

}  // namespace kestrune
