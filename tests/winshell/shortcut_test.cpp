#include "winshell/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const ShellLink link = claudeShortcut(c.folder, c.program);
    EXPECT_EQ(link.target, "powershell.exe");
    EXPECT_EQ(link.arguments, c.arguments);
    // Read as PowerShell reads the command: the program path comes back whole.
    EXPECT_EQ(readPSLiterals(link.arguments), std::vector<std::string>{c.program});
    EXPECT_EQ(link.workingFolder, c.folder);
    EXPECT_EQ(link.iconFile, c.program);
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.description, "Claude Code");
  }
}

TEST_F(ShellTest, DesktopIsWhatTheShellReportsElseTheHomeFoldersDesktop) {
  struct Case {
    const char* name;
    std::string home;
    Result<std::string> answer;
    std::string desktop;
  };
  const Error notFound = Error::make("SHGetKnownFolderPath Desktop: Element not found.", 1168);
  const Case cases[] = {
      {"redirected", R"(C:\Users\测试)", std::string(R"(D:\OneDrive\桌面)"), R"(D:\OneDrive\桌面)"},
      {"the usual one", R"(C:\Users\李 雷)", std::string(R"(C:\Users\李 雷\Desktop)"),
       R"(C:\Users\李 雷\Desktop)"},
      {"empty answer", R"(C:\Users\测试)", std::string(), R"(C:\Users\测试\Desktop)"},
      {"the shell cannot say", R"(C:\Users\测试)", notFound, R"(C:\Users\测试\Desktop)"},
      {"no home folder either", "", notFound, "Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment.home = c.home;
    shell.desktop = c.answer;
    shell.desktopQueries = 0;
    EXPECT_EQ(desktopDir(services), c.desktop);
    EXPECT_EQ(workspaceDir(services), c.desktop + "\\Claude Code工作区");
    EXPECT_EQ(shell.desktopQueries, 2);  // asked anew each time
  }
  EXPECT_TRUE(processes.launches().empty());  // no PowerShell
  EXPECT_EQ(logText(), "");                   // a failed query is never reported
}

TEST_F(ShellTest, CreateShortcutPutsItOnTheReportedDesktopForClaudeExe) {
  const std::string desktop = R"(D:\同步盘\O'Neil 的桌面)";
  const std::string folder = desktop + "\\Claude Code工作区";
  const std::string claude = R"(E:\用户\O’Brien\.local\bin\claude.exe)";
  services.claudeExe = claude;
  shell.desktop = desktop;

  EXPECT_TRUE(createShortcut(services, folder).ok());
  ASSERT_EQ(shell.saved.size(), 1u);
  EXPECT_EQ(shell.saved[0].path, desktop + "\\Claude Code.lnk");
  EXPECT_EQ(shell.saved[0].link.arguments, claudeShortcut(folder, claude).arguments);
  EXPECT_EQ(shell.saved[0].link.workingFolder, folder);
  EXPECT_EQ(shell.saved[0].link.iconFile, claude);
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + desktop + "\\Claude Code.lnk\n");
}

TEST_F(ShellTest, CreateShortcutFallsBackToTheHomeFoldersDesktop) {
  EXPECT_TRUE(createShortcut(services, "W").ok());
  ASSERT_EQ(shell.saved.size(), 1u);
  EXPECT_EQ(shell.saved[0].path, R"(C:\Users\测试\Desktop\Claude Code.lnk)");
  EXPECT_EQ(shell.saved[0].link.workingFolder, "W");
  EXPECT_EQ(shell.saved[0].link.iconFile, kClaude);
}

TEST_F(ShellTest, AShortcutErrorIsTheSystemsAndLogsNothing) {
  const std::string lnk = R"(C:\Users\测试\Desktop\Claude Code.lnk)";
  shell.saveError = Error::make("save shortcut " + lnk + ": 拒绝访问。", 5);
  Error error = createShortcutAt(services, lnk, "W", kClaude);
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error.message(), "save shortcut " + lnk + ": 拒绝访问。");
  EXPECT_EQ(error.systemCode(), 5u);
  EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace kestrune
