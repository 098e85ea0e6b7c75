/*
 * Checks command-line quoting in both directions: the exact text that quoteCommandLineArg and
 * buildCommandLine produce, and whether splitting that text gives the same arguments back. The
 * splitter is written out here, so the round trip does not lean on the code under test. The last
 * test starts from pieces already split in the wrong place and expects argumentsAsTyped to recover
 * what was meant.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

// How the Microsoft C runtime splits a command line into arguments after
// argv[0]: 2n backslashes before a quote give n and toggle quoting, 2n+1 give
// n and a literal quote, other backslashes are literal.
std::vector<std::string> splitLikeTheCRuntime(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // A run of backslashes is counted before anything is appended, because its meaning depends
      // on whether a quote follows it.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote; four give
        // two, and the quote opens or closes quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // After a run of backslashes the next character waits for another pass, so that the loop
        // condition can still end the argument at a blank. With no run, i has not moved since that
        // condition checked it, so the index is in range.
        if (backslashes == 0) arg += line[i++];
      }
    }
    // Pushed even when empty, which is how a bare pair of quotes becomes an empty argument.
    args.push_back(arg);
  }
}

struct QuoteCase {
  const char* what;
  std::string arg;
  std::string quoted;
};

TEST(QuoteCommandLineArg, FollowsTheQuotingRules) {
  const QuoteCase cases[] = {
      {"empty", "", "\"\""},
      {"plain", "url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"url", "https://www.example.com/a?b=c&d", "https://www.example.com/a?b=c&d"},
      {"space", "a b", "\"a b\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"only spaces", "  ", "\"  \""},
      {"quote without space", "a\"b", "a\\\"b"},
      {"quote with space", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslashes before a quote", "a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"backslash without space stays", "C:\\x\\", "C:\\x\\"},
      {"trailing backslash with space doubled", "C:\\Program Files\\x\\",
       "\"C:\\Program Files\\x\\\\\""},
      {"trailing run with space doubled", "a b\\\\", "\"a b\\\\\\\\\""},
      {"inner backslashes with space stay", "C:\\Program Files\\x",
       "\"C:\\Program Files\\x\""},
      {"Chinese", "工作区", "工作区"},
      {"Chinese with space", "Claude Code工作区", "\"Claude Code工作区\""},
      {"Chinese path with trailing backslash", "C:\\用户 目录\\", "\"C:\\用户 目录\\\\\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quoteCommandLineArg(c.arg), c.quoted) << c.what;
    // Whatever the form, the child must read back exactly the argument.
    EXPECT_EQ(splitLikeTheCRuntime(c.quoted), std::vector<std::string>{c.arg}) << c.what;
  }
}

TEST(BuildCommandLine, NameFirstThenArgumentsBySingleSpaces) {
  EXPECT_EQ(buildCommandLine("rundll32", {"url.dll,FileProtocolHandler",
                                          "https://www.example.com/tools/dashboard.html"}),
            "rundll32 url.dll,FileProtocolHandler https://www.example.com/tools/dashboard.html");
  EXPECT_EQ(buildCommandLine("powershell", {}), "powershell");
  // An empty argument must be written as a pair of quotes, or it would vanish between the blanks
  // and "x y" would move up one place.
  EXPECT_EQ(buildCommandLine("cmd", {"/c", "", "x y"}), "cmd /c \"\" \"x y\"");
  // A program path with a space stays one piece.
  EXPECT_EQ(buildCommandLine("C:\\Users\\Li Wei\\Temp\\git.7z.exe", {"-y", "-oC:\\Git"}),
            "\"C:\\Users\\Li Wei\\Temp\\git.7z.exe\" -y -oC:\\Git");
}

TEST(BuildCommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::string> args = {"", "a b", "\"", "\\", "\\\"", "a\\\\ \"b\"\\", "\t",
                                         "中文 参数\\", "-Command", "& 'C:\\x y\\'"};
  std::string line = buildCommandLine("p", args);
  std::vector<std::string> back = splitLikeTheCRuntime(line);
  // Stops the test here on an empty result, since front() and begin() + 1 below need at least one
  // element.
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.front(), "p");
  EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), args);
}

// What CommandLineToArgvW hands over for a folder typed with a backslash
// before its closing quote, and what the user meant.
TEST(ArgumentsAsTyped, AFolderWithABackslashBeforeItsQuoteEndsThereAndTheRestFollows) {
  struct Case {
    std::vector<std::string> split;
    std::vector<std::string> meant;
  };
  // A stray quote inside a piece marks where the folder ended; the text after it is split at runs
  // of blanks, so "--x  y" gives two arguments. A piece without a quote keeps its spaces. "E:"
  // gets its backslash back, because a bare drive letter means the current folder on that drive,
  // not its root.
  const Case cases[] = {
      {{"--save-packages", "D:\\离线 包"}, {"--save-packages", "D:\\离线 包"}},
      {{"--save-packages", "D:\\离线包\""}, {"--save-packages", "D:\\离线包"}},
      {{"--save-packages", "D:\\离线 包\" --quiet"}, {"--save-packages", "D:\\离线 包", "--quiet"}},
      {{"--save-packages", "\\\\server\\共享\""}, {"--save-packages", "\\\\server\\共享"}},
      {{"--save-packages", "E:\""}, {"--save-packages", "E:\\"}},
      {{"--quiet", "--key-file", "D:\\部署\\key.txt", "--log", "D:\\日志\" \t--x  y"},
       {"--quiet", "--key-file", "D:\\部署\\key.txt", "--log", "D:\\日志", "--x", "y"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.split) shown += "[" + a + "]";
    EXPECT_EQ(argumentsAsTyped(c.split), c.meant) << shown;
  }
}

}  // namespace
}  // namespace kestrune
