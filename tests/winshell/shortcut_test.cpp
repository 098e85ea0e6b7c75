#include "winshell/shortcut.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "doubles/fake_processes.h"
#include "doubles/fake_shell.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kClaude = R"(C:\Users\测试\.local\bin\claude.exe)";

class ShellTest : public ::testing::Test {
 protected:
  std::string logText() { return files.files["L"]; }

  FakeProcesses processes;
  FakeShell shell;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
  ShellServices services{processes, shell, files, environment, log, kClaude};
  void SetUp() override { shell.files = &files; }
};

TEST(ClaudeShortcut, PowerShellRunsTheProgramInTheFolderWithItsIcon) {
  struct Case {
    const char* name;
    std::string folder, program;
    std::string arguments;
  };
  const Case cases[] = {
      {"spaces and Chinese", R"(C:\Users\李 雷\Desktop\Claude Code工作区)",
       R"(C:\Users\李 雷\.local\bin\claude.exe)",
       R"(-NoExit -Command "& 'C:\Users\李 雷\.local\bin\claude.exe'")"},
      {"apostrophe doubled in the arguments only", R"(C:\Users\O'Neil\Desktop\Claude Code工作区)",
       R"(D:\a'b\.local\bin\claude.exe)", R"(-NoExit -Command "& 'D:\a''b\.local\bin\claude.exe'")"},
      {"typographic quotes", "C:\\‘x‚\\‛y", R"(C:\Users\O’Brien\.local\bin\claude.exe)",
       R"(-NoExit -Command "& 'C:\Users\O’’Brien\.local\bin\claude.exe'")"},
      {"brackets and percent signs", R"(D:\100%PATH%\[a])", R"(D:\%USERPROFILE%\[b]\claude.exe)",
       R"(-NoExit -Command "& 'D:\%USERPROFILE%\[b]\claude.exe'")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellLink link = claudeShortcut(c.folder, c.program, "C:\\Windows\\system32\\p.exe");
    EXPECT_EQ(link.target, "C:\\Windows\\system32\\p.exe");
    EXPECT_EQ(link.arguments, c.arguments);
    // Read as PowerShell reads the command: the program path comes back whole.
    EXPECT_EQ(readPSLiterals(link.arguments), std::vector<std::string>{c.program});
    EXPECT_EQ(link.workingFolder, c.folder);
    EXPECT_EQ(link.iconFile, c.program);
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.description, "Claude Code");
  }
}

// The Desktop the shell names is used, and made when it is missing. One it
// cannot reach or make (a redirected drive that is gone), or no answer at
// all, puts things in the home folder's Desktop, made as well, and says that
// this is not the Desktop the user sees, for the completion dialog to tell.
TEST_F(ShellTest, DesktopIsWhatTheShellReportsElseTheHomeFoldersDesktop) {
  struct Case {
    const char* name;
    std::string home;
    Result<std::string> answer;
    bool reachable;  // whether the answer can be made
    std::string desktop;
    bool shown;
    std::string unreachable;
  };
  const Error notFound = Error::make("SHGetKnownFolderPath Desktop: Element not found.", 1168);
  const Case cases[] = {
      {"redirected", R"(C:\Users\测试)", std::string(R"(D:\OneDrive\桌面)"), true, R"(D:\OneDrive\桌面)", true, ""},
      {"the usual one", R"(C:\Users\李 雷)", std::string(R"(C:\Users\李 雷\Desktop)"), true,
       R"(C:\Users\李 雷\Desktop)", true, ""},
      {"redirected, out of reach", R"(C:\Users\测试)", std::string(R"(D:\桌面)"), false,
       R"(C:\Users\测试\Desktop)", false, R"(D:\桌面)"},
      {"the usual one, out of reach", R"(C:\Users\测试)", std::string(R"(C:\Users\测试\Desktop)"), false,
       R"(C:\Users\测试\Desktop)", true, ""},
      {"empty answer", R"(C:\Users\测试)", std::string(), true, R"(C:\Users\测试\Desktop)", false, ""},
      {"the shell cannot say", R"(C:\Users\测试)", notFound, true, R"(C:\Users\测试\Desktop)", false, ""},
      {"no home folder either", "", notFound, true, "Desktop", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.directories.clear();
    files.files.clear();
    environment.home = c.home;
    shell.desktop = c.answer;
    shell.desktopQueries = 0;
    // A file where the folder should be: it cannot be made.
    if (!c.reachable) files.files[c.answer.value] = "";
    const Desktop desktop = findDesktop(services);
    EXPECT_EQ(desktop.folder, c.desktop);
    EXPECT_EQ(desktop.shown, c.shown);
    EXPECT_EQ(desktop.unreachable, c.unreachable);
    EXPECT_EQ(desktop.why.failed(), !c.shown);
    if (c.reachable) {
      EXPECT_EQ(files.directories.count(c.desktop), 1u);
    }
    EXPECT_EQ(findDesktop(services).folder, c.desktop);
    EXPECT_EQ(joinPath(findDesktop(services).folder, {kWorkspaceFolderName}), c.desktop + "\\Claude Code工作区");
    EXPECT_EQ(shell.desktopQueries, 3);  // asked anew each time
  }
  EXPECT_TRUE(processes.launches().empty());  // no PowerShell
  EXPECT_EQ(logText(), "");                   // the caller tells it
}

TEST_F(ShellTest, CreateShortcutPutsItOnTheReportedDesktopForClaudeExe) {
  const std::string desktop = R"(D:\同步盘\O'Neil 的桌面)";
  const std::string folder = desktop + "\\Claude Code工作区";
  const std::string claude = R"(E:\用户\O’Brien\.local\bin\claude.exe)";
  services.claudeExe = claude;
  shell.desktop = desktop;

  shell.system = std::string(R"(D:\Win\System32)");

  EXPECT_TRUE(createShortcut(services, findDesktop(services), folder).ok());
  ASSERT_EQ(shell.saved.size(), 1u);
  // Saved beside it and renamed into place.
  EXPECT_EQ(shell.saved[0].path, desktop + "\\Claude Code.lnk.kestrune-new");
  EXPECT_EQ(files.files.count(desktop + "\\Claude Code.lnk.kestrune-new"), 0u);
  EXPECT_EQ(files.files[desktop + "\\Claude Code.lnk"],
            R"(shortcut to D:\Win\System32\WindowsPowerShell\v1.0\powershell.exe)");
  EXPECT_EQ(shell.saved[0].link.target, R"(D:\Win\System32\WindowsPowerShell\v1.0\powershell.exe)");
  EXPECT_EQ(shell.saved[0].link.arguments, claudeShortcut(folder, claude, "").arguments);
  EXPECT_EQ(shell.saved[0].link.workingFolder, folder);
  EXPECT_EQ(shell.saved[0].link.iconFile, claude);
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + desktop + "\\Claude Code.lnk\n");
}

TEST_F(ShellTest, CreateShortcutFallsBackToTheHomeFoldersDesktop) {
  EXPECT_TRUE(createShortcut(services, findDesktop(services), "W").ok());
  ASSERT_EQ(shell.saved.size(), 1u);
  EXPECT_TRUE(files.files.count(R"(C:\Users\测试\Desktop\Claude Code.lnk)"));
  EXPECT_EQ(shell.saved[0].link.workingFolder, "W");
  EXPECT_EQ(shell.saved[0].link.iconFile, kClaude);
}

// A failed save, rename or system-folder query is the system's error as it
// stands; the shortcut that was there stays, no side file is left, and
// nothing is logged. Never a bare powershell.exe in its place.
TEST_F(ShellTest, AShortcutErrorIsTheSystemsAndLeavesTheOldOne) {
  const std::string lnk = R"(C:\Users\测试\Desktop\Claude Code.lnk)";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    std::uint32_t code;
  };
  const Error denied = Error::make("save shortcut " + lnk + ".kestrune-new: 拒绝访问。", 5);
  const Case cases[] = {
      {"save", [&] { shell.saveError = denied; }, denied.message(), 5},
      {"rename", [&] { files.unwritable.insert(lnk); },
       "rename " + lnk + ".kestrune-new " + lnk + ": Access is denied.", 5},
      {"system folder", [&] { shell.system = Error::make("GetSystemDirectory System32: 失败", 87); },
       "GetSystemDirectory System32: 失败", 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.files[lnk] = "old shortcut";
    files.unwritable.clear();
    shell.saveError = Error();
    shell.system = std::string("C:\\Windows\\system32");
    c.arrange();
    Error error = createShortcutAt(services, lnk, "W", kClaude);
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.systemCode(), c.code);
    EXPECT_EQ(files.files[lnk], "old shortcut");
    EXPECT_EQ(files.files.count(lnk + ".kestrune-new"), 0u);
  }
  EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace kestrune
