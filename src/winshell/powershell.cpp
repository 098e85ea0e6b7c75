#include "winshell/powershell.h"

#include "winshell/encoding.h"

namespace kestrune {

namespace {

// The UTF-8 forms of the four typographic single quotes PowerShell also takes
// as the end of a single-quoted literal: U+2018..U+201B are E2 80 98..9B.
bool isTypographicQuote(std::string_view at) {
  return at.size() >= 3 && static_cast<unsigned char>(at[0]) == 0xE2 &&
         static_cast<unsigned char>(at[1]) == 0x80 && static_cast<unsigned char>(at[2]) >= 0x98 &&
         static_cast<unsigned char>(at[2]) <= 0x9B;
}

}  // namespace

std::string escapePSLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '\'') {
      out += "''";
      ++i;
    } else if (isTypographicQuote(value.substr(i))) {
      std::string_view quote = value.substr(i, 3);
      out += quote;
      out += quote;
      i += 3;
    } else {
      out += value[i];
      ++i;
    }
  }
  return out;
}

std::string encodePSCommand(std::string_view text) { return base64Encode(utf16LittleEndian(text)); }

}  // namespace kestrune
