/*
 * Covers quoting a value for a single-quoted PowerShell literal and encoding a whole script for
 * the command line. The two are separate steps: values are escaped while the script is put
 * together, and the finished text is then encoded without further change.
 */
#include "winshell/powershell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using testing::readPSLiterals;

TEST(EscapePSLiteral, DoublesEveryCharacterThatEndsASingleQuotedLiteral) {
  struct Case {
    const char* name;
    std::string value;
    std::string once;
    // Escaping is not idempotent: one apostrophe becomes two, then four. A value must therefore be
    // escaped exactly once for each time PowerShell will read it.
    std::string twice;
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"plain path", R"(C:\Users\Li Wei\桌面)", R"(C:\Users\Li Wei\桌面)",
       R"(C:\Users\Li Wei\桌面)"},
      {"apostrophe", R"(D:\a'b\.local)", R"(D:\a''b\.local)", R"(D:\a''''b\.local)"},
      {"U+2018", "O‘Brien", "O‘‘Brien", "O‘‘‘‘Brien"},
      {"U+2019", "O’Brien", "O’’Brien", "O’’’’Brien"},
      {"U+201A", "a‚b", "a‚‚b", "a‚‚‚‚b"},
      {"U+201B", "a‛b", "a‛‛b", "a‛‛‛‛b"},
      {"all five in a row", "'‘’‚‛", "''‘‘’’‚‚‛‛", "''''‘‘‘‘’’’’‚‚‚‚‛‛‛‛"},
      // Neighbours of the four that PowerShell does not take as single quotes.
      {"double quotes and others", "‗“”„‟′`\"", "‗“”„‟′`\"", "‗“”„‟′`\""},
      {"what only cmd or double quotes would expand", "100%PATH% $env:X [a]*?;&()",
       "100%PATH% $env:X [a]*?;&()", "100%PATH% $env:X [a]*?;&()"},
      {"cut-off sequence at the end", "x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapePSLiteral(c.value), c.once);
    EXPECT_EQ(escapePSLiteral(escapePSLiteral(c.value)), c.twice);
    // PowerShell reads the literal back as the value.
    EXPECT_EQ(readPSLiterals("'" + c.once + "'"), std::vector<std::string>{c.value});
  }
}

TEST(EncodePSCommand, TakesTheTextAsItIs) {
  EXPECT_EQ(encodePSCommand(""), "");
  // The apostrophe stays single, as encoding does no escaping. The bytes are 2D 4E, 3D D8 00 DE
  // and 27 00: eight in all, so twelve characters with one padding sign.
  EXPECT_EQ(encodePSCommand("中😀'"), "LU492ADeJwA=");
}

}  // namespace
}  // namespace kestrune
