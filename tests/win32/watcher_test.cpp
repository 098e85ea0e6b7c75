// The foreground watcher against real windows: ours are raised once, other
// processes' never.
#include <gtest/gtest.h>

#include <thread>

#include "driver.h"
#include "platform/win32/system_win.h"
#include "setup/dialog_conduct.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(ForegroundWatcherOnWindows, RaisesOwnWindowOnceAndMakesItTopmost) {
  OwnWindow own(L"自己的窗口");
  ASSERT_TRUE(own.get());
  ASSERT_FALSE(isTopmost(own.get()));

  win32::Win32WindowSystem system;
  ForegroundWatcher watcher(system);
  watcher.keepDialogsInFront();
  EXPECT_TRUE(waitUntil([&] { return isTopmost(own.get()); }, 2s));

  // Pushed back by the user: it is not raised a second time.
  SetWindowPos(own.get(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_FALSE(isTopmost(own.get()));
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(isTopmost(own.get()));
}

TEST(ForegroundWatcherOnWindows, LeavesOtherProcessesAlone) {
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH * 4));
  std::wstring commandLine = L"\"" + self + L"\" --child-window \"别人的窗口\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &child));
  HWND theirs = waitForWindow(L"别人的窗口", child.dwProcessId);
  EXPECT_TRUE(theirs);

  OwnWindow own(L"对照窗口");
  win32::Win32WindowSystem system;
  {
    ForegroundWatcher watcher(system);
    watcher.keepDialogsInFront();
    // Our own window shows the watcher has made its passes meanwhile.
    EXPECT_TRUE(waitUntil([&] { return isTopmost(own.get()); }, 2s));
    std::this_thread::sleep_for(700ms);
    if (theirs) {
      EXPECT_FALSE(isTopmost(theirs));
    }
  }
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 5000);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}

}  // namespace
}  // namespace kestrune
