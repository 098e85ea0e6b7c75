// The two text encodings PowerShell's -EncodedCommand needs: UTF-16 in little-
// endian bytes and standard Base64. Portable, so the exact bytes sent can be
// tested without Windows.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The text as UTF-16 code units, two bytes each, low byte first; characters
// above U+FFFF become surrogate pairs. No byte-order mark, no terminating zero.
// Each byte that does not belong to well-formed UTF-8 becomes one U+FFFD.
std::string utf16LittleEndian(std::string_view utf8);

// RFC 4648 Base64 with the standard alphabet and "=" padding, on one line.
std::string base64Encode(std::string_view bytes);

}  // namespace kestrune
