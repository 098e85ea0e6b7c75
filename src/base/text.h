// Small text helpers the rooms share: trimming, ASCII lower case, and UTF-8
// text cut to a length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline constexpr std::string_view kASCIISpace = " \t\r\n\v\f";

// The text without any of chars at either end; the inside is left alone.
std::string_view trimmed(std::string_view text, std::string_view chars = kASCIISpace);

// A-Z as a-z; every other byte as it is, so the bytes of a multi-byte UTF-8
// character are never changed.
char lowerASCII(char c);
std::string lowerASCII(std::string_view text);

// The text as it is when it has at most `most` bytes. Otherwise its longest
// beginning of whole characters that has at most `most` bytes, followed by
// "…" (not counted in `most`). A byte that begins no well-formed UTF-8
// sequence counts as a character of its own.
std::string cutWithEllipsis(std::string_view text, std::size_t most);

}  // namespace kestrune
