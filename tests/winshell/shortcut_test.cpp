#include "winshell/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "winshell/powershell.h"
#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kPrefix = "[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";
const std::string kClaude = R"(C:\Users\测试\.local\bin\claude.exe)";

class ShellTest : public ::testing::Test {
 protected:
  // The script a recorded run carried, decoded.
  static std::string scriptOf(const FakeProcesses::Launch& launch) {
    if (launch.spec.args.size() != 4) return "<not an encoded run>";
    return decodeEncodedCommand(launch.spec.args[3]).value_or("<undecodable>");
  }
  std::string logText() { return files.files["L"]; }

  FakeProcesses processes;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
  ShellServices services{processes, files, environment, log, kClaude};
};

TEST(ShortcutScript, ExactTextWithEachValueEscapedAtItsLevels) {
  struct Case {
    const char* name;
    std::string shortcut, folder, program;
    std::string script;
  };
  const Case cases[] = {
      {"spaces and Chinese", R"(C:\Users\李 雷\Desktop\Claude Code.lnk)",
       R"(C:\Users\李 雷\Desktop\Claude Code工作区)", R"(C:\Users\李 雷\.local\bin\claude.exe)",
       R"($s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\Users\李 雷\Desktop\Claude Code.lnk'); $s.TargetPath='powershell.exe'; $s.Arguments='-NoExit -Command "& ''C:\Users\李 雷\.local\bin\claude.exe''"'; $s.WorkingDirectory='C:\Users\李 雷\Desktop\Claude Code工作区'; $s.IconLocation='C:\Users\李 雷\.local\bin\claude.exe,0'; $s.Description='Claude Code'; $s.Save())"},
      {"apostrophe: four in Arguments, two elsewhere", R"(C:\Users\O'Neil\Desktop\Claude Code.lnk)",
       R"(C:\Users\O'Neil\Desktop\Claude Code工作区)", R"(D:\a'b\.local\bin\claude.exe)",
       R"($s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\Users\O''Neil\Desktop\Claude Code.lnk'); $s.TargetPath='powershell.exe'; $s.Arguments='-NoExit -Command "& ''D:\a''''b\.local\bin\claude.exe''"'; $s.WorkingDirectory='C:\Users\O''Neil\Desktop\Claude Code工作区'; $s.IconLocation='D:\a''b\.local\bin\claude.exe,0'; $s.Description='Claude Code'; $s.Save())"},
      {"typographic quotes", R"(C:\Users\O’Brien\Desktop\Claude Code.lnk)", "C:\\‘x‚\\‛y",
       R"(C:\Users\O’Brien\.local\bin\claude.exe)",
       R"($s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\Users\O’’Brien\Desktop\Claude Code.lnk'); $s.TargetPath='powershell.exe'; $s.Arguments='-NoExit -Command "& ''C:\Users\O’’’’Brien\.local\bin\claude.exe''"'; $s.WorkingDirectory='C:\‘‘x‚‚\‛‛y'; $s.IconLocation='C:\Users\O’’Brien\.local\bin\claude.exe,0'; $s.Description='Claude Code'; $s.Save())"},
      {"brackets and percent signs", R"(D:\[桌面]\Claude Code.lnk)", R"(D:\100%PATH%\[a])",
       R"(D:\%USERPROFILE%\[b]\claude.exe)",
       R"($s=(New-Object -ComObject WScript.Shell).CreateShortcut('D:\[桌面]\Claude Code.lnk'); $s.TargetPath='powershell.exe'; $s.Arguments='-NoExit -Command "& ''D:\%USERPROFILE%\[b]\claude.exe''"'; $s.WorkingDirectory='D:\100%PATH%\[a]'; $s.IconLocation='D:\%USERPROFILE%\[b]\claude.exe,0'; $s.Description='Claude Code'; $s.Save())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = shortcutScript(c.shortcut, c.folder, c.program);
    EXPECT_EQ(script, c.script);

    // Read as PowerShell reads it: the script's literals give back the values,
    // and the shortcut's own arguments give back the program path once more.
    auto literals = readPSLiterals(script);
    ASSERT_TRUE(literals.has_value());
    ASSERT_EQ(literals->size(), 6u);
    EXPECT_EQ((*literals)[0], c.shortcut);
    EXPECT_EQ((*literals)[1], "powershell.exe");
    const std::string& arguments = (*literals)[2];
    EXPECT_TRUE(arguments.starts_with("-NoExit -Command \"& '")) << arguments;
    EXPECT_TRUE(arguments.ends_with("'\"")) << arguments;
    EXPECT_EQ(readPSLiterals(arguments), std::vector<std::string>{c.program});
    EXPECT_EQ((*literals)[3], c.folder);
    EXPECT_EQ((*literals)[4], c.program + ",0");
    EXPECT_EQ((*literals)[5], "Claude Code");
  }
}

TEST_F(ShellTest, DesktopIsWhatTheShellReportsElseTheHomeFoldersDesktop) {
  struct Case {
    const char* name;
    std::string home;
    ProcessOutcome answer;
    std::string desktop;
  };
  const Error exit1 = Error::make("exit status 1");
  const Error missing = Error::make("exec: \"powershell\": executable file not found in %PATH%", 2);
  const Case cases[] = {
      {"redirected", R"(C:\Users\测试)", {"D:\\同步盘\\桌面\r\n", {}}, R"(D:\同步盘\桌面)"},
      {"white space around", R"(C:\Users\测试)", {" \tC:\\Users\\李 雷\\Desktop \r\n", {}},
       R"(C:\Users\李 雷\Desktop)"},
      {"empty answer", R"(C:\Users\测试)", {"", {}}, R"(C:\Users\测试\Desktop)"},
      {"only white space", R"(C:\Users\测试)", {" \r\n\r\n", {}}, R"(C:\Users\测试\Desktop)"},
      {"non-zero exit despite an answer", R"(C:\Users\测试)", {"D:\\桌面\r\n", exit1},
       R"(C:\Users\测试\Desktop)"},
      {"PowerShell missing", R"(C:\Users\测试)", {"", missing}, R"(C:\Users\测试\Desktop)"},
      {"no home folder either", "", {"", missing}, "Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcesses fresh;
    environment.home = c.home;
    ShellServices s{fresh, files, environment, log, kClaude};
    fresh.then(c.answer).then(c.answer);
    EXPECT_EQ(desktopDir(s), c.desktop);
    EXPECT_EQ(workspaceDir(s), c.desktop + "\\Claude Code工作区");

    // Asked anew each time, hidden, standard output only, waited for.
    auto launches = fresh.launches();
    ASSERT_EQ(launches.size(), 2u);
    for (const auto& launch : launches) {
      EXPECT_TRUE(launch.waited);
      EXPECT_EQ(launch.spec.program, "powershell");
      EXPECT_EQ(launch.spec.args, runPS("[Environment]::GetFolderPath('Desktop')").args);
      EXPECT_EQ(scriptOf(launch), kPrefix + "[Environment]::GetFolderPath('Desktop')");
      EXPECT_TRUE(launch.spec.hiddenWindow);
      EXPECT_EQ(launch.spec.capture, Capture::Stdout);
      EXPECT_EQ(launch.spec.timeLimit.count(), 0);
    }
  }
  EXPECT_EQ(logText(), "");  // a failed query is never reported
}

TEST_F(ShellTest, CreateShortcutPutsItOnTheReportedDesktopForClaudeExe) {
  const std::string desktop = R"(D:\同步盘\O'Neil 的桌面)";
  const std::string lnk = desktop + "\\Claude Code.lnk";
  const std::string folder = desktop + "\\Claude Code工作区";
  const std::string claude = R"(E:\用户\O’Brien\.local\bin\claude.exe)";
  services.claudeExe = claude;
  processes.thenOutput(desktop + "\r\n");
  processes.setFallback([&](const ProcessSpec&) {
    files.files[lnk] = "shortcut";
    return ProcessOutcome{};
  });

  EXPECT_TRUE(createShortcut(services, folder).ok());
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(scriptOf(launches[0]), kPrefix + "[Environment]::GetFolderPath('Desktop')");
  const auto& save = launches[1];
  EXPECT_TRUE(save.waited);
  EXPECT_EQ(save.spec.args, runPS(shortcutScript(lnk, folder, claude)).args);
  EXPECT_EQ(scriptOf(save), kPrefix + shortcutScript(lnk, folder, claude));
  EXPECT_TRUE(save.spec.hiddenWindow);
  EXPECT_EQ(save.spec.capture, Capture::StdoutAndStderr);
  EXPECT_EQ(save.spec.timeLimit.count(), 0);
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n");
}

TEST_F(ShellTest, CreateShortcutFallsBackToTheHomeFoldersDesktop) {
  processes.thenFail(Error::make("exit status 1"));
  const std::string lnk = R"(C:\Users\测试\Desktop\Claude Code.lnk)";
  files.files[lnk] = "shortcut";
  EXPECT_TRUE(createShortcut(services, "W").ok());
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(scriptOf(launches[1]), kPrefix + shortcutScript(lnk, "W", kClaude));
}

TEST_F(ShellTest, CreateShortcutAtErrorsCarryPowerShellsOutput) {
  const std::string lnk = R"(C:\Users\测试\Desktop\Claude Code.lnk)";
  struct Case {
    const char* name;
    ProcessOutcome outcome;
    bool fileThere;
    std::string message;
    bool keepsCause;
  };
  const Error exit1 = Error::make("exit status 1");
  const Error missing = Error::make("exec: \"powershell\": executable file not found in %PATH%", 2);
  const Case cases[] = {
      {"run failed, output appended after one space",
       {"Exception calling \"Save\"\r\n  at line:1\r\n", exit1}, false,
       "exit status 1 Exception calling \"Save\"\r\n  at line:1\r\n", true},
      {"run failed even though a file is there", {"错误", exit1}, true, "exit status 1 错误", true},
      {"PowerShell missing: empty output after the space", {"", missing}, false,
       "exec: \"powershell\": executable file not found in %PATH% ", true},
      {"ran but saved nothing", {"警告：COM\r\n", {}}, false,
       "脚本运行了但没有生成 " + lnk + "：警告：COM\r\n", false},
      {"ran silently but saved nothing", {"", {}}, false, "脚本运行了但没有生成 " + lnk + "：",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files.erase(lnk);
    if (c.fileThere) files.files[lnk] = "old";
    processes.then(c.outcome);
    Error error = createShortcutAt(services, lnk, "W", kClaude);
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error.message(), c.message);
    if (c.keepsCause) {
      ASSERT_NE(error.cause(), nullptr);
      EXPECT_EQ(error.cause()->message(), c.outcome.error.message());
      EXPECT_EQ(error.systemCode(), c.outcome.error.systemCode());
    } else {
      EXPECT_EQ(error.cause(), nullptr);
    }
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(ShellTest, CreateShortcutAtAcceptsAnythingAtThePathAndLogsEachSuccess) {
  const std::string lnk = R"(C:\Users\测试\Desktop\Claude Code.lnk)";
  files.files[lnk] = "";
  EXPECT_TRUE(createShortcutAt(services, lnk, "W", kClaude).ok());
  files.files.erase(lnk);
  files.directories.insert(lnk);  // any file-system entry counts
  EXPECT_TRUE(createShortcutAt(services, lnk, "W", kClaude).ok());
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n" +
                           "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n");
}

}  // namespace
}  // namespace kestrune
