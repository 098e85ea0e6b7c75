/*
 * Trims by narrowing a view into the caller's text, lower-cases byte by byte, and shortens by
 * stepping over whole UTF-8 characters.
 */
#include "base/text.h"

#include "base/utf8.h"

namespace kestrune {

std::string_view trimmed(std::string_view text, std::string_view chars) {
  const std::size_t begin = text.find_first_not_of(chars);
  // Without this, text made only of chars would pass npos to substr, which throws.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(chars) + 1 - begin);
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

std::string cutWithEllipsis(std::string_view text, std::size_t most) {
  if (text.size() <= most) return std::string(text);
  std::size_t cut = 0;
  while (cut < text.size()) {
    std::size_t length = json::validUtf8Length(text.substr(cut));
    // A zero step would never leave the loop.
    if (length == 0) length = 1;
    // With most = 3, "a中" stops at cut = 1, since 1 + 3 > 3, giving "a…".
    if (cut + length > most) break;
    cut += length;
  }
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace kestrune
