// The foreground watcher against real windows: ours are raised once, other
// processes' never.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "driver.h"
#include "platform/win32/window_system_win.h"
#include "setup/foreground_watcher.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

// A window of this process whose thread has stopped reading its messages, as
// a hung progress window's has, until release().
class HungWindow {
 public:
  explicit HungWindow(const std::wstring& title) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::promise<HWND> made;
    auto future = made.get_future();
    thread_ = std::thread([&made, title, this] {
      HWND w = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80,
                               80, 300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      made.set_value(w);
      WaitForSingleObject(release_, INFINITE);  // not a message loop: nothing sent here is handled
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_APP) break;
        DispatchMessageW(&message);
      }
      if (IsWindow(w)) DestroyWindow(w);
    });
    window_ = future.get();
  }
  ~HungWindow() {
    release();
    PostMessageW(window_, WM_APP, 0, 0);
    thread_.join();
    CloseHandle(release_);
  }
  void release() { SetEvent(release_); }
  HWND get() const { return window_; }

 private:
  HANDLE release_;
  std::thread thread_;
  HWND window_ = nullptr;
};

TEST(ForegroundWatcherOnWindows, AHungWindowHoldsUpNeitherAPassNorTheEnd) {
  HungWindow hung(L"不响应的窗口");
  ASSERT_TRUE(hung.get());
  ASSERT_FALSE(isTopmost(hung.get()));

  win32::Win32WindowSystem system;
  auto watcher = std::make_unique<ForegroundWatcher>(system);
  // One pass raises the hung window; then the watcher is ended, as at exit.
  auto passAndEnd = std::async(std::launch::async, [&watcher] {
    watcher->pass();
    watcher.reset();
  });
  // The hung window never answers until released: well over a loaded
  // machine's pass is a wait for it.
  bool returned = passAndEnd.wait_for(20s) == std::future_status::ready;
  hung.release();  // lets a call that waits for the window finish, so the test ends either way
  passAndEnd.wait();
  EXPECT_TRUE(returned) << "the watcher waited for the hung window's thread";

  // The requests were posted, not dropped: carried out once the thread reads
  // its messages again.
  EXPECT_TRUE(waitUntil([&] { return isTopmost(hung.get()); }, 20s));
}

TEST(ForegroundWatcherOnWindows, RaisesOwnWindowOnceAndMakesItTopmost) {
  OwnWindow own(L"自己的窗口");
  ASSERT_TRUE(own.get());
  ASSERT_FALSE(isTopmost(own.get()));

  win32::Win32WindowSystem system;
  ForegroundWatcher watcher(system);
  watcher.keepDialogsInFront();
  EXPECT_TRUE(waitUntil([&] { return isTopmost(own.get()); }, 20s));

  // Pushed back by the user: it is not raised a second time, though the
  // watcher has made passes since (a window opened afterwards is raised).
  SetWindowPos(own.get(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_FALSE(isTopmost(own.get()));
  OwnWindow later(L"后开的窗口");
  ASSERT_TRUE(later.get());
  EXPECT_TRUE(waitUntil([&] { return isTopmost(later.get()); }, 20s));
  EXPECT_FALSE(isTopmost(own.get()));
}

// Beside the relay's console page: the key dialogs come to the front, and the
// browser can come above them.
TEST(ForegroundWatcherOnWindows, BesideTheConsoleWindowsComeForwardWithoutStayingAbove) {
  OwnWindow before(L"控制台之前的窗口");
  ASSERT_TRUE(before.get());
  win32::Win32WindowSystem system;
  ForegroundWatcher watcher(system);
  watcher.keepDialogsInFront();
  ASSERT_TRUE(waitUntil([&] { return isTopmost(before.get()); }, 20s));

  watcher.keepOnTop(false);
  // Still open when the console is opened: no longer above the others.
  EXPECT_TRUE(waitUntil([&] { return !isTopmost(before.get()); }, 20s));
  OwnWindow entry(L"控制台之后的窗口");
  ASSERT_TRUE(entry.get());
  EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == entry.get(); }, 20s));
  // The watcher has been through its passes since it raised the window, as
  // a later window shows.
  OwnWindow marker(L"再后开的窗口");
  EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == marker.get(); }, 20s));
  EXPECT_FALSE(isTopmost(entry.get()));
  EXPECT_FALSE(isTopmost(marker.get()));
}

// Whether the window got the foreground is what decides the flashing, so the
// answer must be the system's. Wine grants every request (it has no
// foreground lock), so only the granted side can be seen here.
TEST(ForegroundWatcherOnWindows, ReportsTheForegroundItWasGranted) {
  OwnWindow own(L"前台窗口");
  ASSERT_TRUE(own.get());
  win32::Win32WindowSystem system;
  EXPECT_TRUE(system.setForegroundWindow(reinterpret_cast<WindowHandle>(own.get())));
  EXPECT_EQ(GetForegroundWindow(), own.get());
  // A window that no longer exists cannot be the foreground one.
  auto gone = std::make_unique<OwnWindow>(L"已关闭的窗口");
  HWND closed = gone->get();
  gone.reset();
  ASSERT_FALSE(IsWindow(closed));
  EXPECT_FALSE(system.setForegroundWindow(reinterpret_cast<WindowHandle>(closed)));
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
    // Our own windows show the watcher has made its passes meanwhile, the
    // second one's after theirs had been seen at least once.
    EXPECT_TRUE(waitUntil([&] { return isTopmost(own.get()); }, 20s));
    OwnWindow later(L"后开的对照窗口");
    EXPECT_TRUE(waitUntil([&] { return isTopmost(later.get()); }, 20s));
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
