// The built kestrune.exe, started as a user would start it, with a temporary
// folder of its own so its log can be read.
#include <gtest/gtest.h>

#include <regex>

#include "driver.h"
#include "platform/win32/files_win.h"
#include "platform/win32/invocation.h"
#include "platform/win32/wide.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

// The built exe, with TEMP and TMP pointing at the test's folder.
class App : public StartedProgram {
 public:
  explicit App(const std::string& tempFolder)
      : StartedProgram(ownFolder() + L"\\..\\..\\kestrune.exe",
                       environmentBlock(
                           [](const std::wstring& name) { return name == L"TEMP" || name == L"TMP"; },
                           {L"TEMP=" + win32::widen(tempFolder), L"TMP=" + win32::widen(tempFolder)})) {}
  long exitStatus() { return StartedProgram::exitStatus(15s); }
};

const std::string kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";

// Cancelling at the welcome question: EndToEnd.CancelAtTheWelcomeLeavesOnlyTheStartLine.

TEST(KestruneExe, GivingUpInTheKeyEntryEndsSilently) {
  TempFolder temp;
  App app(temp.path());
  ASSERT_TRUE(app.started());
  HWND welcome = waitForWindow(L"Kestrune", app.pid());
  ASSERT_TRUE(welcome);
  pressButton(welcome, IDOK);

  HWND console = waitForWindow(L"获取 API Key", app.pid());
  ASSERT_TRUE(console);
  EXPECT_EQ(buttonTexts(console), (std::vector<std::wstring>{L"打开控制台", L"已有密钥，继续"}));
  pressButton(console, IDCANCEL);

  HWND entry = waitForWindow(L"输入 API Key", app.pid());
  ASSERT_TRUE(entry);
  auto edits = childrenOfClass(entry, L"Edit");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(GetWindowLongW(edits[0], GWL_STYLE) & ES_PASSWORD);
  pressButton(entry, IDCANCEL);
  EXPECT_EQ(app.exitStatus(), 0);

  win32::Win32Files files;
  auto log = files.readFile(temp.path() + "\\kestrune-debug.log");
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(std::regex_match(log.value, std::regex(kStamp + "程序启动，目标版本 2\\.1\\.296，安装包 win32-x64\n")))
      << log.value;
}

// A double double-click: the second copy must neither run the setup nor touch
// the first one's log; it brings the first one's dialog to the front and ends.
TEST(KestruneExe, SecondCopyBringsTheFirstForwardAndEndsLeavingItsLogAlone) {
  struct Case {
    const char* what;
    bool minimised;
  };
  for (Case c : {Case{"behind another window", false}, Case{"minimised", true}}) {
    TempFolder temp;
    std::string logPath = temp.path() + "\\kestrune-debug.log";
    win32::Win32Files files;

    App first(temp.path());
    ASSERT_TRUE(first.started()) << c.what;
    HWND welcome = waitForWindow(L"Kestrune", first.pid());
    ASSERT_TRUE(welcome) << c.what;
    // Once its own watcher has raised it, any later raise comes from elsewhere.
    ASSERT_TRUE(waitUntil([&] { return isTopmost(welcome); })) << c.what;
    auto started = files.readFile(logPath);
    ASSERT_TRUE(started.ok()) << c.what;
    // Bytes only a deleting or writing second copy could change.
    const std::string log = started.value + "第一份的记录\n";
    ASSERT_TRUE(files.writeFile(logPath, log).ok()) << c.what;

    OwnWindow other(L"别的程序");
    SetForegroundWindow(other.get());
    ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == other.get(); })) << c.what;
    if (c.minimised) {
      ShowWindow(welcome, SW_MINIMIZE);
      ASSERT_TRUE(waitUntil([&] { return IsIconic(welcome) != FALSE; })) << c.what;
    }

    App second(temp.path());
    ASSERT_TRUE(second.started()) << c.what;
    EXPECT_EQ(second.exitStatus(), 0) << c.what;

    auto after = files.readFile(logPath);
    ASSERT_TRUE(after.ok()) << c.what;
    EXPECT_EQ(after.value, log) << c.what;
    EXPECT_TRUE(IsWindowVisible(welcome)) << c.what;
    EXPECT_TRUE(waitUntil([&] { return !IsIconic(welcome); })) << c.what;
    EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == welcome; })) << c.what;

    pressButton(welcome, IDCANCEL);
    EXPECT_EQ(first.exitStatus(), 0) << c.what;
  }
}

// Where the offline folder is looked for, and a folder typed after
// --save-packages as the user means it in a console.
TEST(Invocation, TheProgramsFolderAndAFullPath) {
  EXPECT_EQ(win32::programFolder(), win32::narrow(ownFolder()));
  // The exe itself, in the same form, inside that folder.
  EXPECT_EQ(win32::programPath(), win32::narrow(ownFolder()) + "\\win32_tests.exe");
  TempFolder folder;
  wchar_t before[MAX_PATH * 4];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, before), 0u);
  struct Restore {
    const wchar_t* folder;
    ~Restore() { SetCurrentDirectoryW(folder); }
  } restore{before};
  ASSERT_TRUE(SetCurrentDirectoryW(win32::widen(folder.path()).c_str()));
  EXPECT_EQ(win32::fullPath("离线 包\\..\\安装包"), folder.path() + "\\安装包");
  EXPECT_EQ(win32::fullPath("D:\\离线包\\"), "D:\\离线包\\");
  EXPECT_EQ(win32::fullPath("\\\\server\\share\\离线包"), "\\\\server\\share\\离线包");
}

}  // namespace
}  // namespace kestrune
