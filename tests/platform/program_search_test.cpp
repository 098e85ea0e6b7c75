/*
 * Runs a table of program searches against a disk that exists only as a list of file names. Each
 * row gives the name, the PATH and PATHEXT texts and the files present; the search asks about
 * candidates through a callback, so the rows need no real folders or environment variables. The
 * rows settle which PATH entries count, which extensions are tried and in what order, and which
 * names are not looked up.
 */
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// One search and its outcome. The files listed often include one that a wrong search would hit, so
// a row can fail by finding too much as well as too little.
struct SearchCase {
  const char* what;
  std::string name;
  std::string path;
  // Empty means the built-in order .com, .exe, .bat, .cmd: with tool.cmd and tool.bat both
  // present, tool.bat is found.
  std::string pathext;
  // The regular files on the disk. Names compare exactly, so a letter case the
  // search changes shows.
  std::vector<std::string> files;
  std::string expected;  // empty: not found
};

TEST(FindProgramOnPath, SearchesOnlyAbsolutePathFoldersWithThePathextExtensions) {
  // Two folders tell folder order from extension order. With .COM;.EXE, first\tool.exe beats
  // second\tool.com, so every extension is tried in one folder before the next folder is looked
  // at.
  const std::string both = "C:\\first;C:\\second";
  // Entries such as \bin and C:bin count as relative, since they depend on the current drive or
  // folder. Extensions taken from PATHEXT come out in lower case, .ExE as .exe, and the exact
  // comparison of names makes that part of the expected result.
  const SearchCase cases[] = {
      {"empty PATH", "tool", "", ".EXE", {"C:\\bin\\tool.exe"}, ""},
      {"relative entries are never searched", "tool",
       "bin;.\\bin;..\\bin;\\bin;C:bin;\\\\\\", ".EXE",
       {"bin\\tool.exe", ".\\bin\\tool.exe", "..\\bin\\tool.exe", "\\bin\\tool.exe",
        "C:bin\\tool.exe", "\\tool.exe"},
       ""},
      {"relative entries are passed over, not the end", "tool", ".;bin;C:\\bin", ".EXE",
       {".\\tool.exe", "bin\\tool.exe", "C:\\bin\\tool.exe"}, "C:\\bin\\tool.exe"},
      {"quoted entry, ';' inside the quotes", "tool", "\"C:\\Program Files\\x;y\";C:\\other",
       ".EXE", {"C:\\Program Files\\x;y\\tool.exe", "C:\\other\\tool.exe"},
       "C:\\Program Files\\x;y\\tool.exe"},
      {"empty entries", "tool", ";;C:\\bin;", ".EXE", {"C:\\bin\\tool.exe"},
       "C:\\bin\\tool.exe"},
      {"PATHEXT entry in odd case", "tool", "C:\\bin", ".ExE", {"C:\\bin\\tool.exe"},
       "C:\\bin\\tool.exe"},
      {"PATHEXT entry without its dot", "tool", "C:\\bin", ";EXE;", {"C:\\bin\\tool.exe"},
       "C:\\bin\\tool.exe"},
      {"empty PATHEXT: .com .exe .bat .cmd", "tool", "C:\\bin", "",
       {"C:\\bin\\tool.cmd", "C:\\bin\\tool.bat"}, "C:\\bin\\tool.bat"},
      {"extension not in PATHEXT", "tool", "C:\\bin", ".COM", {"C:\\bin\\tool.exe"}, ""},
      // C:\first\tool.exe is a folder: not a regular file, so the search goes on.
      {"a folder named like the program", "tool", both, ".EXE", {"C:\\second\\tool.exe"},
       "C:\\second\\tool.exe"},
      {"a name with its extension, as given first", "tool.exe", "C:\\bin", ".COM;.EXE",
       {"C:\\bin\\tool.exe.com", "C:\\bin\\tool.exe"}, "C:\\bin\\tool.exe"},
      {"a dotted name still gets the extensions", "dotted.v2", "C:\\bin", ".EXE",
       {"C:\\bin\\dotted.v2.exe"}, "C:\\bin\\dotted.v2.exe"},
      {"a name without a dot is never taken as it is", "tool", "C:\\bin", ".EXE",
       {"C:\\bin\\tool"}, ""},
      {"first folder wins, before extension order", "tool", both, ".COM;.EXE",
       {"C:\\second\\tool.com", "C:\\first\\tool.exe"}, "C:\\first\\tool.exe"},
      {"PATHEXT order within one folder", "tool", both, ".EXE;.COM",
       {"C:\\first\\tool.com", "C:\\first\\tool.exe"}, "C:\\first\\tool.exe"},
      {"PATHEXT order within one folder, reversed", "tool", both, ".COM;.EXE",
       {"C:\\first\\tool.com", "C:\\first\\tool.exe"}, "C:\\first\\tool.com"},
      {"trailing backslashes", "tool", "C:\\bin\\\\", ".EXE", {"C:\\bin\\tool.exe"},
       "C:\\bin\\tool.exe"},
      {"trailing slash", "tool", "C:\\bin/", ".EXE", {"C:\\bin\\tool.exe"},
       "C:\\bin\\tool.exe"},
      {"a drive's root", "tool", "C:\\", ".EXE", {"C:\\tool.exe"}, "C:\\tool.exe"},
      {"a network share", "tool", "\\\\server\\share\\tools", ".EXE",
       {"\\\\server\\share\\tools\\tool.exe"}, "\\\\server\\share\\tools\\tool.exe"},
      {"forward slashes", "tool", "C:/bin", ".EXE", {"C:/bin\\tool.exe"}, "C:/bin\\tool.exe"},
      {"Chinese folder and name", "工具", "C:\\Users\\张三\\bin", ".EXE",
       {"C:\\Users\\张三\\bin\\工具.exe"}, "C:\\Users\\张三\\bin\\工具.exe"},
      {"empty name", "", "C:\\bin", ".EXE", {"C:\\bin\\.exe"}, ""},
      {"a name with a folder is not looked up", "bin\\tool", "C:\\", ".EXE",
       {"C:\\bin\\tool.exe"}, ""},
      {"a name with a slash is not looked up", "bin/tool", "C:\\", ".EXE",
       {"C:\\bin/tool.exe"}, ""},
      {"a name with a drive is not looked up", "C:tool", "C:\\bin", ".EXE",
       {"C:\\bin\\C:tool.exe"}, ""},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> files(c.files.begin(), c.files.end());
    // "Is a regular file", as the Windows side answers it: a folder is not.
    auto isFile = [&](const std::string& candidate) { return files.count(candidate) > 0; };
    // The callback holds a reference to this row's set, so it is good for this turn of the loop
    // only.
    std::optional<std::string> found = findProgramOnPath(c.name, c.path, c.pathext, isFile);
    // A search without a result becomes the empty text that such rows expect.
    EXPECT_EQ(found.value_or(""), c.expected);
  }
}

}  // namespace
}  // namespace kestrune
