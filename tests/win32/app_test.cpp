// The built kestrune.exe, started as a user would start it, with a temporary
// folder of its own so its log can be read.
#include <gtest/gtest.h>

#include <regex>

#include "driver.h"
#include "platform/win32/system_win.h"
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

TEST(KestruneExe, CancelAtWelcomeEndsSilentlyWithOnlyTheStartLine) {
  TempFolder temp;
  std::string logPath = temp.path() + "\\kestrune-debug.log";
  win32::Win32Files files;
  ASSERT_TRUE(files.writeFile(logPath, "上一次运行的日志\n").ok());

  App app(temp.path());
  ASSERT_TRUE(app.started());
  HWND welcome = waitForWindow(L"Kestrune", app.pid());
  ASSERT_TRUE(welcome);
  EXPECT_EQ(buttonTexts(welcome), (std::vector<std::wstring>{L"开始配置", L"取消"}));
  pressButton(welcome, IDCANCEL);
  EXPECT_EQ(app.exitStatus(), 0);

  auto log = files.readFile(logPath);
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(std::regex_match(log.value, std::regex(kStamp + "程序启动，目标版本 2\\.1\\.296\n")))
      << log.value;
}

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
  EXPECT_TRUE(std::regex_match(log.value, std::regex(kStamp + "程序启动，目标版本 2\\.1\\.296\n")))
      << log.value;
}

}  // namespace
}  // namespace kestrune
