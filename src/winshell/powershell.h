// Scripts for PowerShell: sent encoded, so that nothing in them needs
// command-line quoting; and the escaping of values placed inside a script's
// single-quoted literals.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The value ready to stand between single quotes in a script. PowerShell ends
// such a literal not only at the apostrophe U+0027 but at each of U+2018,
// U+2019, U+201A and U+201B as well, and reads any of them doubled as one; so
// each of the five is doubled as itself and nothing else changes. A value
// quoted at two levels is escaped twice.
std::string escapePSLiteral(std::string_view value);

// The text as -EncodedCommand reads it: Base64 of its UTF-16LE bytes, the
// text taken as it is.
std::string encodePSCommand(std::string_view text);

}  // namespace kestrune
