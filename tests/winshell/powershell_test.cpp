#include "winshell/powershell.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_line.h"
#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace std::string_literals;
using testing::decodeBase64;
using testing::decodeEncodedCommand;
using testing::readPSLiterals;

const std::string kPrefix = "[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";

// The prefix's UTF-16LE bytes, from its ASCII text.
std::string prefixBytes() {
  std::string bytes;
  for (char c : kPrefix) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(EscapePSLiteral, DoublesEveryCharacterThatEndsASingleQuotedLiteral) {
  struct Case {
    const char* name;
    std::string value;
    std::string once;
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

TEST(RunPS, EncodesThePrefixedScriptAsUtf16LittleEndianInBase64) {
  struct Case {
    const char* name;
    std::string script;
    std::string scriptBytes;  // its UTF-16LE form, by hand
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "Get-Date", "G\0e\0t\0-\0D\0a\0t\0e\0"s},
      {"Chinese", "桌面", "\x4C\x68\x62\x97"},
      {"apostrophes", "'a''", "'\0a\0'\0'\0"s},
      {"above U+FFFF", "😀", "\x3D\xD8\x00\xDE"s},
      {"mixed", "'中😀'", "'\0\x2D\x4E\x3D\xD8\x00\xDE'\0"s},
      {"invalid byte", "\xFF", "\xFD\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec = runPS(c.script);
    EXPECT_EQ(spec.program, "powershell");
    ASSERT_EQ(spec.args.size(), 4u);
    EXPECT_EQ(spec.args[0], "-NoProfile");
    EXPECT_EQ(spec.args[1], "-NonInteractive");
    EXPECT_EQ(spec.args[2], "-EncodedCommand");
    const std::string& encoded = spec.args[3];
    EXPECT_EQ(decodeBase64(encoded), prefixBytes() + c.scriptBytes);
    // Padding exactly when the byte count is not a multiple of three.
    std::size_t bytes = prefixBytes().size() + c.scriptBytes.size();
    std::string padding = bytes % 3 == 0 ? "" : bytes % 3 == 1 ? "==" : "=";
    EXPECT_TRUE(encoded.ends_with(padding) && !encoded.ends_with("=" + padding));
    // Nothing on the command line needs quoting.
    EXPECT_EQ(buildCommandLine(spec.program, spec.args),
              "powershell -NoProfile -NonInteractive -EncodedCommand " + encoded);
    EXPECT_TRUE(spec.hiddenWindow);
    EXPECT_FALSE(spec.newConsole);
    EXPECT_EQ(spec.capture, Capture::None);
    EXPECT_EQ(spec.timeLimit.count(), 0);
  }
}

TEST(RunPS, KnownEncodings) {
  // PowerShell runs only the prefix for an empty script.
  EXPECT_EQ(runPS("").args[3],
            "WwBDAG8AbgBzAG8AbABlAF0AOgA6AE8AdQB0AHAAdQB0AEUAbgBjAG8AZABpAG4AZwA9AFsAVABlAHgAdAAuAE"
            "UAbgBjAG8AZABpAG4AZwBdADoAOgBVAFQARgA4ADsAIAA=");
  EXPECT_EQ(runPS("Write-Output '中文'").args[3],
            "WwBDAG8AbgBzAG8AbABlAF0AOgA6AE8AdQB0AHAAdQB0AEUAbgBjAG8AZABpAG4AZwA9AFsAVABlAHgAdAAuAE"
            "UAbgBjAG8AZABpAG4AZwBdADoAOgBVAFQARgA4ADsAIABXAHIAaQB0AGUALQBPAHUAdABwAHUAdAAgACcALU6H"
            "ZScA");
  EXPECT_EQ(decodeEncodedCommand(runPS("Write-Output '中文'").args[3]),
            kPrefix + "Write-Output '中文'");
}

TEST(EncodePSCommand, TakesTheTextAsItIsWithoutThePrefix) {
  EXPECT_EQ(encodePSCommand(""), "");
  EXPECT_EQ(encodePSCommand("中😀'"), "LU492ADeJwA=");
}

TEST(TrimPSOutput, StripsSpacesTabsAndLineBreaksAtBothEndsOnly) {
  EXPECT_EQ(trimPSOutput(""), "");
  EXPECT_EQ(trimPSOutput(" \t\r\n"), "");
  EXPECT_EQ(trimPSOutput("C:\\Users\\李 雷\\Desktop\r\n"), "C:\\Users\\李 雷\\Desktop");
  EXPECT_EQ(trimPSOutput("\t a b \r\n\r\n"), "a b");
}

}  // namespace
}  // namespace kestrune
