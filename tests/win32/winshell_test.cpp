// The shell steps starting "PowerShell" for real: a recording powershell.exe
// double (fake_powershell.cpp), first on PATH, writes down what it received
// and answers as the test tells it through its own environment variables.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "driver.h"
#include "platform/win32/process_win.h"
#include "platform/win32/system_win.h"
#include "platform/win32/wide.h"
#include "ps_records.h"
#include "winshell/launch.h"
#include "winshell/powershell.h"
#include "winshell/shortcut.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using Clock = std::chrono::steady_clock;

const std::string kPrefix = "[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";
const std::string kDesktopQuery = "[Environment]::GetFolderPath('Desktop')";

// Sets (or, with nullopt, removes) a variable of this process, and so of the
// children it starts, until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::optional<std::wstring>& value)
      : name_(std::move(name)) {
    DWORD n = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (n) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), n));
      old_ = old;
    }
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

bool exists(const std::string& path) {
  return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class ShellOnWindows : public ::testing::Test {
 protected:
  ShellOnWindows()
      : records_(win32::widen(temp_.path()) + L"\\records"),
        empty_(win32::widen(temp_.path()) + L"\\empty"),
        path_(L"PATH", ownFolder() + L"\\fake-powershell;" + currentPath()),
        record_(L"KESTRUNE_TEST_PS_RECORD", records_) {
    CreateDirectoryW(records_.c_str(), nullptr);
    CreateDirectoryW(empty_.c_str(), nullptr);
    environment.home = temp_.path() + "\\家 O'Neil";
  }

  static std::wstring currentPath() {
    wchar_t buffer[32767];
    DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    return std::wstring(buffer, n);
  }

  // Sets one of the double's settings for the rest of the test.
  void tell(const wchar_t* name, const std::wstring& value) {
    settings_.push_back(std::make_unique<ScopedVariable>(name, value));
  }

  // The finished records, in the order the starts took them.
  std::vector<PsCall> calls() const { return readPsCalls(records_); }
  void forgetCalls() {
    for (int n = 1;; ++n)
      if (!DeleteFileW((records_ + L"\\call-" + std::to_wstring(n) + L".txt").c_str())) break;
  }
  std::string logText() { return logFiles.files["L"]; }

  TempFolder temp_;
  std::wstring records_;
  std::wstring empty_;
  ScopedVariable path_;
  ScopedVariable record_;
  std::vector<std::unique_ptr<ScopedVariable>> settings_;

  win32::Win32ProcessLauncher processes;
  win32::Win32Files files;
  FixedEnvironment environment;
  MemoryFiles logFiles;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{logFiles, clock, dialogs, "L"};
  ShellServices services{processes, files, environment, log, ""};
};

TEST_F(ShellOnWindows, DesktopQueryIsSentEncodedAndItsAnswerUsed) {
  const std::string desktop = temp_.path() + "\\同步盘\\O'Neil 的 [桌面] 100%PATH%";
  tell(L"KESTRUNE_TEST_PS_DESKTOP", win32::widen(desktop));
  EXPECT_EQ(desktopDir(services), desktop);
  EXPECT_EQ(workspaceDir(services), desktop + "\\Claude Code工作区");

  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);  // asked anew each time
  for (const PsCall& call : recorded) {
    EXPECT_EQ(call.get("mode"), "encoded");
    EXPECT_EQ(call.get("script"), kPrefix + kDesktopQuery);
    EXPECT_EQ(call.get("commandLine"), "powershell -NoProfile -NonInteractive -EncodedCommand " +
                                           runPS(kDesktopQuery).args[3]);
    EXPECT_EQ(call.get("startup"), "show=0 console=none");  // hidden
    EXPECT_EQ(call.get("job"), "1");                        // waited for
  }
}

TEST_F(ShellOnWindows, AFailingEmptyOrMissingDesktopQueryFallsBackToTheHomeFolder) {
  const std::string fallback = temp_.path() + "\\家 O'Neil\\Desktop";
  {
    SCOPED_TRACE("prints nothing");
    EXPECT_EQ(desktopDir(services), fallback);
  }
  {
    SCOPED_TRACE("prints only white space");
    ScopedVariable answer(L"KESTRUNE_TEST_PS_DESKTOP", L" \t ");
    EXPECT_EQ(desktopDir(services), fallback);
  }
  {
    SCOPED_TRACE("answers but fails");
    ScopedVariable answer(L"KESTRUNE_TEST_PS_DESKTOP", L"D:\\桌面");
    ScopedVariable status(L"KESTRUNE_TEST_PS_EXIT", L"1");
    EXPECT_EQ(desktopDir(services), fallback);
  }
  EXPECT_EQ(calls().size(), 3u);
  {
    SCOPED_TRACE("no PowerShell on PATH");
    ScopedVariable path(L"PATH", empty_);
    EXPECT_EQ(workspaceDir(services), fallback + "\\Claude Code工作区");
  }
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(ShellOnWindows, ShortcutScriptArrivesAsWrittenAndItsValuesReadBackIntact) {
  std::wstring desktop = win32::widen(temp_.path()) + L"\\桌面 [1] 100%PATH% O’Brien's";
  CreateDirectoryW(desktop.c_str(), nullptr);
  tell(L"KESTRUNE_TEST_PS_DESKTOP", desktop);
  tell(L"KESTRUNE_TEST_PS_SAVE", L"1");
  const std::string lnk = win32::narrow(desktop) + "\\Claude Code.lnk";
  const std::string folder = temp_.path() + "\\‘工作区’ ‚a‛ 'b'";
  const std::string exe = temp_.path() + "\\O’Brien's\\.local\\bin\\claude.exe";
  services.claudeExe = exe;

  EXPECT_TRUE(createShortcut(services, folder).ok());
  EXPECT_TRUE(exists(lnk));
  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  const PsCall& save = recorded[1];
  EXPECT_EQ(save.get("script"), kPrefix + shortcutScript(lnk, folder, exe));
  EXPECT_EQ(save.get("commandLine"), "powershell -NoProfile -NonInteractive -EncodedCommand " +
                                         runPS(shortcutScript(lnk, folder, exe)).args[3]);
  EXPECT_EQ(save.get("startup"), "show=0 console=none");
  // Read as PowerShell reads them; the shortcut's arguments keep the path
  // escaped once for the PowerShell the shortcut starts.
  const std::string arguments =
      "-NoExit -Command \"& '" + temp_.path() + "\\O’’Brien''s\\.local\\bin\\claude.exe'\"";
  EXPECT_EQ(save.all("literal"), (std::vector<std::string>{lnk, "powershell.exe", arguments, folder,
                                                           exe + ",0", "Claude Code"}));
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n");

  // A second run replaces it and logs again.
  EXPECT_TRUE(createShortcut(services, folder).ok());
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n" +
                           "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n");
}

TEST_F(ShellOnWindows, CreateShortcutAtErrorsCarryPowerShellsOutput) {
  const std::string lnk = temp_.path() + "\\Claude Code.lnk";
  {
    SCOPED_TRACE("run failed: its error, a space and both streams");
    ScopedVariable status(L"KESTRUNE_TEST_PS_EXIT", L"1");
    ScopedVariable out(L"KESTRUNE_TEST_PS_OUTPUT", L"标准输出\r\n");
    ScopedVariable err(L"KESTRUNE_TEST_PS_ERROR", L"标准错误\r\n");
    ScopedVariable save(L"KESTRUNE_TEST_PS_SAVE", L"1");
    Error error = createShortcutAt(services, lnk, temp_.path(), "claude.exe");
    EXPECT_EQ(error.message(), "exit status 1 标准输出\r\n标准错误\r\n");
  }
  {
    SCOPED_TRACE("ran but saved nothing");
    DeleteFileW(win32::widen(lnk).c_str());
    ScopedVariable out(L"KESTRUNE_TEST_PS_OUTPUT", L"警告\r\n");
    Error error = createShortcutAt(services, lnk, temp_.path(), "claude.exe");
    EXPECT_EQ(error.message(), "脚本运行了但没有生成 " + lnk + "：警告\r\n");
  }
  {
    SCOPED_TRACE("no PowerShell on PATH: the launcher's error and a space");
    ScopedVariable path(L"PATH", empty_);
    Error error = createShortcutAt(services, lnk, temp_.path(), "claude.exe");
    EXPECT_EQ(error.message(), "exec: \"powershell\": executable file not found in %PATH% ");
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(ShellOnWindows, LaunchStartsPowerShellInANewConsoleWithThePathsIntactAndDoesNotWait) {
  const std::string folder = temp_.path() + "\\100%PATH% O’Brien's [工作区]";
  CreateDirectoryW(win32::widen(folder).c_str(), nullptr);
  const std::string exe = temp_.path() + "\\%USERPROFILE%\\‛bin‚\\.local\\bin\\claude.exe";
  services.claudeExe = exe;
  tell(L"KESTRUNE_TEST_PS_SLEEP", L"4000");

  auto start = Clock::now();
  launchClaude(services, folder, {});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(seconds, 1.5);

  ASSERT_TRUE(waitUntil([&] { return calls().size() == 1; }, std::chrono::seconds(15)));
  PsCall call = calls()[0];
  EXPECT_EQ(call.get("mode"), "encoded");
  EXPECT_EQ(call.all("literal"), (std::vector<std::string>{folder, exe}));
  EXPECT_EQ(call.get("script"), "Set-Location -LiteralPath '" + temp_.path() +
                                    "\\100%PATH% O’’Brien''s [工作区]'; & '" + temp_.path() +
                                    "\\%USERPROFILE%\\‛‛bin‚‚\\.local\\bin\\claude.exe'");
  EXPECT_EQ(call.all("arg").at(0), "-NoExit");
  EXPECT_EQ(call.all("arg").at(1), "-EncodedCommand");
  EXPECT_EQ(call.get("commandLine"), "powershell -NoExit -EncodedCommand " + call.all("arg").at(2));
  EXPECT_EQ(call.get("startup"), "show=-1 console=shown");  // own console, normal window
  EXPECT_EQ(call.get("job"), "0");                          // not held by us

  // Still running after launchClaude returned; it ends on its own.
  DWORD pid = static_cast<DWORD>(std::stoul(call.get("pid")));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(process, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
}

// The value of the variable in a recorded environment ("NAME=value" entries),
// the name in any letter case; nullopt when it is not there.
std::optional<std::string> recordedVariable(const PsCall& call, const std::string& name) {
  std::optional<std::string> found;
  for (const std::string& entry : call.all("env")) {
    size_t equals = entry.find('=', 1);
    if (equals != name.size()) continue;
    if (lstrcmpiW(win32::widen(entry.substr(0, equals)).c_str(), win32::widen(name).c_str()) != 0)
      continue;
    EXPECT_FALSE(found.has_value()) << "twice: " << name;
    found = entry.substr(equals + 1);
  }
  return found;
}

TEST_F(ShellOnWindows, TheLaunchedWindowLacksTheRemovedVariablesAndHasClaudeCodeFirstOnPath) {
  // Ours still holds what the run has just deleted from the user's environment.
  tell(L"ANTHROPIC_BASE_URL", L"https://old.example");
  tell(L"ANTHROPIC_AUTH_TOKEN", L"sk-旧");
  tell(L"ANTHROPIC_API_KEY", L"sk-machine-wide");
  const std::string ourPath = win32::narrow(currentPath());
  environment.variables["PATH"] = ourPath;  // what the product's environment reports
  const std::string home = temp_.path() + "\\家 O'Neil";
  struct Case {
    const char* name;
    std::string claudeExe;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"profile known", home + "\\.local\\bin\\claude.exe", home + "\\.local\\bin;" + ourPath},
      {"profile unknown: no relative folder on Path", ".local\\bin\\claude.exe", ourPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetCalls();
    services.claudeExe = c.claudeExe;
    launchClaude(services, temp_.path(), {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN"});
    ASSERT_TRUE(waitUntil([&] { return calls().size() == 1; }, std::chrono::seconds(15)));
    PsCall call = calls()[0];
    EXPECT_EQ(recordedVariable(call, "ANTHROPIC_BASE_URL"), std::nullopt);
    EXPECT_EQ(recordedVariable(call, "ANTHROPIC_AUTH_TOKEN"), std::nullopt);
    // Not deleted from the user's environment, so not ours to take away.
    EXPECT_EQ(recordedVariable(call, "ANTHROPIC_API_KEY"), "sk-machine-wide");
    EXPECT_EQ(recordedVariable(call, "PATH"), c.path);
    EXPECT_EQ(recordedVariable(call, "KESTRUNE_TEST_PS_RECORD"), win32::narrow(records_));
    // Still our PowerShell, found on our own PATH.
    EXPECT_EQ(call.get("mode"), "encoded");
  }
}

}  // namespace
}  // namespace kestrune
