// The shell steps for real: the Desktop and the shortcut through the shell
// itself, read back through the shell's shortcut object; the launch starting
// "PowerShell", a recording powershell.exe double (fake_powershell.cpp) first
// on PATH that writes down what it received and answers as the test tells it
// through its own environment variables.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/paths.h"
#include "read_shortcut.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "driver.h"
// clang-format off
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on
#include "platform/win32/files_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/shell_win.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "ps_records.h"
#include "shell_folders.h"
#include "winshell/launch.h"
#include "winshell/shortcut.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;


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
  win32::Win32Shell shell;
  ShellServices services{processes, shell, files, environment, log, ""};
};

TEST_F(ShellOnWindows, TheDesktopIsTheShellsAlsoWhenRedirectedAndNoPowerShellIsAsked) {
  const std::wstring redirected = win32::widen(temp_.path()) + L"\\OneDrive O'Neil\\桌面 [1] 100%PATH%";
  CreateDirectoryW((win32::widen(temp_.path()) + L"\\OneDrive O'Neil").c_str(), nullptr);
  {
    RedirectedDesktop desktop(redirected);
    ASSERT_TRUE(desktop.set());
    EXPECT_EQ(findDesktop(services).folder, win32::narrow(redirected));
    EXPECT_EQ(joinPath(findDesktop(services).folder, {kWorkspaceFolderName}), win32::narrow(redirected) + "\\Claude Code工作区");
  }
  // Back to the prefix's own: still the shell's answer, not the fallback.
  Result<std::string> own = shell.desktopFolder();
  ASSERT_TRUE(own.ok()) << own.error.message();
  EXPECT_NE(own.value, win32::narrow(redirected));
  EXPECT_EQ(findDesktop(services).folder, own.value);
  EXPECT_TRUE(calls().empty());
}

// A redirected Desktop that is gone is made again by the shell; one on a
// drive that is gone is still named, unverified, and the lookup then says it
// is not the Desktop the user sees and puts things in the home folder's.
TEST_F(ShellOnWindows, AMissingDesktopIsMadeAndOneOutOfReachIsNamed) {
  const std::wstring gone = win32::widen(temp_.path()) + L"\\没有了\\桌面";
  environment.home = temp_.path() + "\\用户";
  {
    RedirectedDesktop desktop(gone);  // cannot make it: its parent is missing too
    ASSERT_TRUE(desktop.set());
    ASSERT_EQ(GetFileAttributesW(gone.c_str()), INVALID_FILE_ATTRIBUTES);
    Result<std::string> reported = shell.desktopFolder();
    ASSERT_TRUE(reported.ok()) << reported.error.message();
    EXPECT_EQ(reported.value, win32::narrow(gone));
    EXPECT_NE(GetFileAttributesW(gone.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    const Desktop found = findDesktop(services);
    EXPECT_TRUE(found.shown);
    EXPECT_EQ(found.folder, win32::narrow(gone));
  }
  {
    RedirectedDesktop desktop(L"Q:\\桌面");  // no such drive
    ASSERT_TRUE(desktop.set());
    Result<std::string> reported = shell.desktopFolder();
    ASSERT_TRUE(reported.ok()) << reported.error.message();
    EXPECT_EQ(reported.value, "Q:\\桌面");
    const Desktop found = findDesktop(services);
    EXPECT_FALSE(found.shown);
    EXPECT_EQ(found.unreachable, "Q:\\桌面");
    EXPECT_EQ(found.folder, environment.home + "\\Desktop");
    EXPECT_TRUE(files.status(found.folder).ok());
    EXPECT_NE(found.why.message().find("Q:\\桌面"), std::string::npos) << found.why.message();
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(ShellOnWindows, TheShortcutTheShellWroteReadsBackIntact) {
  const std::wstring desktop = win32::widen(temp_.path()) + L"\\桌面 [1] 100%PATH% O’Brien's";
  RedirectedDesktop redirected(desktop);
  ASSERT_TRUE(redirected.set());
  const std::string lnk = win32::narrow(desktop) + "\\Claude Code.lnk";
  const std::string folder = temp_.path() + "\\‘工作区’ ‚a‛ 'b'";
  const std::string exe = temp_.path() + "\\O’Brien's\\.local\\bin\\claude.exe";
  services.claudeExe = exe;

  for (int run = 1; run <= 2; ++run) {  // a second run replaces it
    SCOPED_TRACE(run);
    Error e = createShortcut(services, findDesktop(services), folder);
    ASSERT_TRUE(e.ok()) << e.message();
    std::optional<ReadShortcut> read = readShortcut(lnk);
    ASSERT_TRUE(read.has_value());
    // Windows PowerShell in the system folder by its full path, while a
    // powershell.exe of another folder stands first on PATH: a bare name
    // would have been resolved to that one when the shortcut was saved.
    wchar_t system[MAX_PATH + 1];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH + 1), 0u);
    const std::wstring expected = std::wstring(system) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    wchar_t onPath[MAX_PATH + 1];
    ASSERT_GT(SearchPathW(nullptr, L"powershell.exe", nullptr, MAX_PATH + 1, onPath, nullptr), 0u);
    ASSERT_NE(lstrcmpiW(onPath, expected.c_str()), 0) << win32::narrow(onPath);
    EXPECT_EQ(win32::narrow(read->target), win32::narrow(expected));
    EXPECT_FALSE(exists(lnk + ".kestrune-new"));
    // The program path once escaped, for the PowerShell the shortcut starts.
    EXPECT_EQ(win32::narrow(read->arguments),
              "-NoExit -Command \"& '" + temp_.path() + "\\O’’Brien''s\\.local\\bin\\claude.exe'\"");
    EXPECT_EQ(win32::narrow(read->workingFolder), folder);
    EXPECT_EQ(win32::narrow(read->iconFile), exe);
    EXPECT_EQ(read->iconIndex, 0);
    EXPECT_EQ(win32::narrow(read->description), "Claude Code");
  }
  EXPECT_EQ(logText(), "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n" +
                           "[15:04:05.040] 已创建桌面快捷方式：" + lnk + "\n");
  EXPECT_TRUE(calls().empty());  // no PowerShell
}

// The Start menu's Programs folder as the shell reports it, and in it the
// Desktop's shortcut, read back through the product's own reader as the
// independent one reads it.
TEST_F(ShellOnWindows, TheStartMenuShortcutIsTheDesktopsInTheShellsProgramsFolder) {
  const std::wstring desktop = win32::widen(temp_.path()) + L"\\桌面";
  const std::wstring programs = win32::widen(temp_.path()) + L"\\开始 菜单 O'Neil\\程序";
  RedirectedDesktop redirectedDesktop(desktop);
  RedirectedShellFolder redirectedPrograms(L"Programs", programs);  // its parent is not there yet
  ASSERT_TRUE(redirectedDesktop.set() && redirectedPrograms.set());
  services.claudeExe = temp_.path() + "\\O'Neil\\.local\\bin\\claude.exe";
  const std::string folder = temp_.path() + "\\工作区";
  Result<std::string> start = startMenuShortcutPath(services);
  ASSERT_TRUE(start.ok()) << start.error.message();
  EXPECT_EQ(start.value, win32::narrow(programs) + "\\Claude Code.lnk");
  ASSERT_TRUE(createShortcut(services, findDesktop(services), folder).ok());
  Error e = createStartMenuShortcut(services, folder);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(exists(start.value + ".kestrune-new"));

  std::optional<ReadShortcut> fromDesktop = readShortcut(win32::narrow(desktop) + "\\Claude Code.lnk");
  std::optional<ReadShortcut> fromStart = readShortcut(start.value);
  ASSERT_TRUE(fromDesktop && fromStart);
  EXPECT_EQ(fromStart->target, fromDesktop->target);
  EXPECT_EQ(fromStart->arguments, fromDesktop->arguments);
  EXPECT_EQ(fromStart->workingFolder, fromDesktop->workingFolder);
  Result<ShellLink> ours = shell.readShortcut(start.value);
  ASSERT_TRUE(ours.ok()) << ours.error.message();
  EXPECT_EQ(ours.value.target, win32::narrow(fromStart->target));
  EXPECT_EQ(ours.value.arguments, win32::narrow(fromStart->arguments));
  EXPECT_EQ(ours.value.workingFolder, folder);
  EXPECT_EQ(ours.value.iconFile, services.claudeExe);
  EXPECT_EQ(ours.value.description, "Claude Code");
  EXPECT_NE(logText().find("] 已创建开始菜单快捷方式：" + start.value + "\n"), std::string::npos) << logText();
  // A file that is no shortcut is said to be none.
  ASSERT_TRUE(files.writeFile(temp_.path() + "\\not.lnk", "text").ok());
  EXPECT_FALSE(shell.readShortcut(temp_.path() + "\\not.lnk").ok());
}

TEST_F(ShellOnWindows, AShortcutThatCannotBeSavedCarriesTheSystemsMessage) {
  const std::string lnk = temp_.path() + "\\没有的文件夹\\Claude Code.lnk";
  Error error = createShortcutAt(services, lnk, temp_.path(), "claude.exe");
  ASSERT_TRUE(error.failed());
  EXPECT_NE(error.systemCode(), 0u);
  EXPECT_EQ(error.message(),
            "save shortcut " + lnk + ".kestrune-new: " + win32::systemMessage(error.systemCode()));
  EXPECT_FALSE(exists(lnk));
  EXPECT_FALSE(exists(lnk + ".kestrune-new"));
  EXPECT_EQ(logText(), "");
}

TEST_F(ShellOnWindows, LaunchStartsPowerShellInANewConsoleWithThePathsIntactAndDoesNotWait) {
  const std::string folder = temp_.path() + "\\100%PATH% O’Brien's [工作区]";
  CreateDirectoryW(win32::widen(folder).c_str(), nullptr);
  const std::string exe = temp_.path() + "\\%USERPROFILE%\\‛bin‚\\.local\\bin\\claude.exe";
  services.claudeExe = exe;
  // It stays for 8 s: still running below shows launchClaude did not wait
  // for it, however slowly this machine runs.
  tell(L"KESTRUNE_TEST_PS_SLEEP", L"8000");

  ASSERT_TRUE(launchClaude(services, folder, {}).ok());

  ASSERT_TRUE(waitUntil([&] { return calls().size() == 1; }, std::chrono::seconds(15)));
  PsCall call = calls()[0];
  EXPECT_EQ(call.get("mode"), "encoded");
  EXPECT_EQ(call.all("literal"), (std::vector<std::string>{folder, exe}));
  EXPECT_EQ(call.get("script"), "Set-Location -LiteralPath '" + temp_.path() +
                                    "\\100%PATH% O’’Brien''s [工作区]'; & '" + temp_.path() +
                                    "\\%USERPROFILE%\\‛‛bin‚‚\\.local\\bin\\claude.exe'");
  EXPECT_EQ(call.all("arg").at(0), "-NoExit");
  EXPECT_EQ(call.all("arg").at(1), "-EncodedCommand");
  // The system folder's PowerShell by its full path, not the one first on PATH.
  const std::string system = win32::narrow(systemPowerShellPath());
  EXPECT_EQ(lowerASCII(call.get("exe")), lowerASCII(system));
  EXPECT_EQ(call.get("commandLine"), system + " -NoExit -EncodedCommand " + call.all("arg").at(2));
  EXPECT_EQ(call.get("startup"), "show=-1 console=shown");  // own console, normal window
  EXPECT_EQ(call.get("job"), "0");                          // not held by us

  // Still running after launchClaude returned; it ends on its own.
  DWORD pid = static_cast<DWORD>(std::stoul(call.get("pid")));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
}

// A damaged PATH without the system folder, and a powershell.exe of anyone's
// first on it: the window still opens through the system folder's PowerShell.
TEST_F(ShellOnWindows, TheLaunchFindsPowerShellInTheSystemFolderWhateverPATHSays) {
  ScopedVariable damaged(L"PATH", ownFolder() + L"\\fake-powershell");
  services.claudeExe = temp_.path() + "\\.local\\bin\\claude.exe";
  ASSERT_TRUE(launchClaude(services, temp_.path(), {}).ok());
  ASSERT_TRUE(waitUntil([&] { return calls().size() == 1; }, std::chrono::seconds(15)));
  const PsCall call = calls()[0];
  EXPECT_EQ(lowerASCII(call.get("exe")), lowerASCII(win32::narrow(systemPowerShellPath())));
  EXPECT_EQ(call.all("literal"), (std::vector<std::string>{temp_.path(), services.claudeExe}));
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
    ASSERT_TRUE(launchClaude(services, temp_.path(), {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN"}).ok());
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
