// Running PowerShell: scripts sent encoded, so that nothing in them needs
// command-line quoting; and the escaping of values placed inside a script's
// single-quoted literals.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace kestrune {

// Put in front of every encoded script: PowerShell then writes its console
// output in UTF-8, which is how the captured bytes are read.
inline constexpr std::string_view kPSOutputPrefix =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";

// The value ready to stand between single quotes in a script. PowerShell ends
// such a literal not only at the apostrophe U+0027 but at each of U+2018,
// U+2019, U+201A and U+201B as well, and reads any of them doubled as one; so
// each of the five is doubled as itself and nothing else changes. A value
// quoted at two levels is escaped twice.
std::string escapePSLiteral(std::string_view value);

// The text as -EncodedCommand reads it: Base64 of its UTF-16LE bytes. The
// text is taken as it is; runPS adds the output prefix.
std::string encodePSCommand(std::string_view text);

// A hidden, waited-for PowerShell that runs the prefixed script:
// powershell -NoProfile -NonInteractive -EncodedCommand <encoded>. Standard
// input is the null device; the caller chooses what to capture.
ProcessSpec runPS(std::string_view script);

// The text without spaces, tabs and line breaks at either end.
std::string_view trimPSOutput(std::string_view text);

}  // namespace kestrune
