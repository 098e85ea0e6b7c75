#include "winshell/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fake_processes.h"
#include "doubles/fake_shell.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "platform/command_line.h"
#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

// claude.exe where the installer puts it: home + "\.local\bin\claude.exe".
struct LaunchCase {
  const char* name;
  std::string folder, home;
  // The expected script written out in full, so that escaping is compared with fixed text and not
  // with the result of another call.
  std::string script;
};

// Shared by the script test and the launch test, so a case added here is checked both as plain
// text and after encoding. Only the five single-quote characters are doubled; brackets, asterisks
// and percent signs must come through unchanged, as -LiteralPath takes them literally.
const LaunchCase kLaunchCases[] = {
    {"spaces and Chinese", R"(C:\Users\李 雷\Desktop\Claude Code工作区)", R"(C:\Users\李 雷)",
     R"(Set-Location -LiteralPath 'C:\Users\李 雷\Desktop\Claude Code工作区'; & 'C:\Users\李 雷\.local\bin\claude.exe')"},
    {"apostrophes", R"(C:\Users\O'Neil\Desktop\Claude Code工作区)", R"(D:\a'b)",
     R"(Set-Location -LiteralPath 'C:\Users\O''Neil\Desktop\Claude Code工作区'; & 'D:\a''b\.local\bin\claude.exe')"},
    {"typographic quotes", R"(C:\Users\O’Brien\‘a‚\‛b)", R"(C:\Users\O’Brien)",
     R"(Set-Location -LiteralPath 'C:\Users\O’’Brien\‘‘a‚‚\‛‛b'; & 'C:\Users\O’’Brien\.local\bin\claude.exe')"},
    {"brackets", R"(D:\work\[draft]*)", R"(D:\[x])",
     R"(Set-Location -LiteralPath 'D:\work\[draft]*'; & 'D:\[x]\.local\bin\claude.exe')"},
    {"percent signs", R"(D:\100%PATH%)", R"(D:\%USERPROFILE%)",
     R"(Set-Location -LiteralPath 'D:\100%PATH%'; & 'D:\%USERPROFILE%\.local\bin\claude.exe')"},
};

std::string claudeUnder(const std::string& home) { return home + "\\.local\\bin\\claude.exe"; }

// The PowerShell of FakeShell's system folder, by its full path.
const std::string kSystemPowerShell = "C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";

// The second check reads the expected text, not the output: it proves the table itself yields the
// original paths under PowerShell's quoting rules. Together with the exact match above it, that
// holds for the product's script too.
TEST(LaunchScript, ExactTextWithBothPathsEscapedOnce) {
  for (const LaunchCase& c : kLaunchCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchScript(c.folder, claudeUnder(c.home)), c.script);
    EXPECT_EQ(readPSLiterals(c.script), (std::vector<std::string>{c.folder, claudeUnder(c.home)}));
  }
}

// Members are initialised in declaration order, so log and services must stay below the doubles
// they are built from.
class LaunchClaudeTest : public ::testing::Test {
 protected:
  FakeProcesses processes;
  FakeShell shell;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
  ShellServices services{processes, shell, files, environment, log, "claude.exe"};
};

TEST_F(LaunchClaudeTest, StartsPowerShellDirectlyInANewNormalConsoleWithTheScriptEncoded) {
  for (const LaunchCase& c : kLaunchCases) {
    SCOPED_TRACE(c.name);
    FakeProcesses fresh;
    EXPECT_TRUE(launchClaude({fresh, shell, files, environment, log, claudeUnder(c.home)}, c.folder, {}).ok());

    auto launches = fresh.launches();
    ASSERT_EQ(launches.size(), 1u);
    const ProcessSpec& spec = launches[0].spec;
    EXPECT_FALSE(launches[0].waited);
    EXPECT_EQ(spec.program, kSystemPowerShell);
    ASSERT_EQ(spec.args.size(), 3u);
    EXPECT_EQ(spec.args[0], "-NoExit");
    EXPECT_EQ(spec.args[1], "-EncodedCommand");
    // The very script, no output prefix: the window is the user's.
    EXPECT_EQ(decodeEncodedCommand(spec.args[2]), c.script);
    EXPECT_FALSE(spec.hiddenWindow);
    EXPECT_TRUE(spec.newConsole);
    // No percent sign, quote or space that anything could act on.
    EXPECT_EQ(buildCommandLine(spec.program, spec.args),
              kSystemPowerShell + " -NoExit -EncodedCommand " + spec.args[2]);
    EXPECT_EQ(spec.args[2].find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
}

using Changes = EnvironmentChanges;

// In the expected changes nullopt removes a variable and a string sets it. Removals come first, in
// the order given, and Path follows only when it has to change.
TEST(LaunchEnvironment, LeavesOutTheRemovedVariablesAndPutsTheFullFolderFirstOnPath) {
  const std::string folder = R"(C:\Users\李 雷\.local\bin)";
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    std::string claudeFolder, ourPath;
    Changes expected;
  };
  // Our PATH is kept to the letter behind the new folder, even a trailing semicolon. With an empty
  // PATH the folder stands alone, since a separator would leave an empty entry. The test for
  // "already first" ignores letter case and a closing backslash, and then yields no Path change at
  // all.
  const Case cases[] = {
      {"nothing removed", {}, folder, R"(C:\Windows;D:\x;)",
       {{"Path", folder + R"(;C:\Windows;D:\x;)"}}},
      {"removed variables left out, in order", {"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"}, folder,
       R"(C:\Windows)",
       {{"ANTHROPIC_API_KEY", std::nullopt},
        {"ANTHROPIC_BASE_URL", std::nullopt},
        {"Path", folder + R"(;C:\Windows)"}}},
      {"no PATH of our own", {}, folder, "", {{"Path", folder}}},
      {"further back on our PATH: first all the same", {}, folder,
       R"(C:\Windows;)" + folder, {{"Path", folder + R"(;C:\Windows;)" + folder}}},
      {"already first, in another case: PATH as it is", {}, folder,
       R"(c:\users\李 雷\.LOCAL\bin\;C:\Windows)", {}},
      {"profile unknown: a relative folder is not put on PATH", {"ANTHROPIC_AUTH_TOKEN"},
       R"(.local\bin)", R"(C:\Windows)", {{"ANTHROPIC_AUTH_TOKEN", std::nullopt}}},
      {"profile empty", {}, "", R"(C:\Windows)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchEnvironment(c.removed, c.claudeFolder, c.ourPath), c.expected);
  }
}

TEST_F(LaunchClaudeTest, StartsWithTheEnvironmentBuiltFromOurPathAndTheRemovedVariables) {
  environment.variables["PATH"] = R"(C:\Windows;D:\x)";
  services.claudeExe = claudeUnder(R"(C:\Users\李 雷)");
  EXPECT_TRUE(launchClaude(services, "W", {"ANTHROPIC_BASE_URL"}).ok());
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].spec.environmentChanges,
            (Changes{{"ANTHROPIC_BASE_URL", std::nullopt},
                     {"Path", R"(C:\Users\李 雷\.local\bin;C:\Windows;D:\x)"}}));
}

// Nothing is shown here: the caller tells the user, so the error is the one
// the start failed with, and nothing is started without the system folder.
TEST_F(LaunchClaudeTest, AFailedStartIsReturned) {
  struct Case {
    const char* what;
    Result<std::string> system;
    Error start;
    std::size_t launches;
  };
  const Case cases[] = {
      {"refused", std::string("C:\\Windows\\system32"),
       Error::make("exec: \"" + kSystemPowerShell + "\": This program is blocked by group policy.", 1260), 1},
      {"missing", std::string("C:\\Windows\\system32"),
       Error::make("exec: \"" + kSystemPowerShell + "\": The system cannot find the file specified.", 2), 1},
      {"no system folder", Error::make("GetSystemDirectoryW: Access is denied.", 5), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProcesses fresh;
    fresh.thenFail(c.start);
    shell.system = c.system;
    Error e = launchClaude({fresh, shell, files, environment, log, "claude.exe"}, "W", {});
    const Error& expected = c.system.ok() ? c.start : c.system.error;
    EXPECT_EQ(e.message(), expected.message());
    EXPECT_EQ(e.systemCode(), expected.systemCode());
    EXPECT_EQ(fresh.launches().size(), c.launches);
  }
  EXPECT_TRUE(files.files.empty());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST(LaunchFailureText, SaysWhyAndHowToOpenClaudeCodeByHand) {
  const Error why = Error::make("exec: \"C:\\Windows\\powershell.exe\": Access is denied.", 5);
  const std::string folder = R"(C:\Users\李 雷\Desktop\Claude Code工作区)";
  const std::string exe = R"(C:\Users\李 雷\.local\bin\claude.exe)";
  const std::string command = "请打开「命令提示符」（在开始菜单里搜索 cmd），输入下面这一行后按回车：\n\n"
                              "cd /d \"" + folder + "\" && \"" + exe + "\"";
  EXPECT_EQ(launchFailureText(why, true, folder, exe),
            "没能自动打开 Claude Code：" + why.message() +
                "\n\n请双击桌面上的「Claude Code」图标打开它。如果图标也打不开，" + command);
  EXPECT_EQ(launchFailureText(why, false, folder, exe), "没能自动打开 Claude Code：" + why.message() + "\n\n" + command);
}

}  // namespace
}  // namespace kestrune
