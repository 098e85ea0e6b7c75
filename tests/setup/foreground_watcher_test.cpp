#include "setup/foreground_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "doubles/fake_window_system.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using testing::FakeWindowSystem;
using testing::FixedClock;
using testing::MemoryFiles;
using testing::ScriptedDialogs;

constexpr auto kOwn = FakeWindowSystem::kOwnProcess;

// 16451 = 0x4043: no size, no move, show, and asynchronous, so that the
// watcher never waits for the window's thread.
std::vector<std::string> raiseCalls(WindowHandle w) {
  return {"show " + std::to_string(w) + " 1", "pos " + std::to_string(w) + " -1 0,0,0,0 16451",
          "foreground " + std::to_string(w)};
}

TEST(ForegroundWatcher, RaisesOwnVisibleWindowsOnceInEnumerationOrder) {
  FakeWindowSystem windows;
  windows.windows = {{11, kOwn, true}, {12, 999, true}, {13, kOwn, false}, {14, kOwn, true}};
  ForegroundWatcher watcher(windows);

  watcher.pass();
  std::vector<std::string> expected = raiseCalls(11);
  for (auto& c : raiseCalls(14)) expected.push_back(c);
  EXPECT_EQ(windows.takeCalls(), expected);

  // Nothing new: nothing raised again, even though 11 and 14 are still there.
  watcher.pass();
  EXPECT_TRUE(windows.takeCalls().empty());

  // The hidden window becomes visible: raised on the next pass, alone.
  windows.windows[2].visible = true;
  watcher.pass();
  EXPECT_EQ(windows.takeCalls(), raiseCalls(13));
}

TEST(ForegroundWatcher, FlashesAWindowOnlyWhenRefusedTheForeground) {
  struct Case {
    bool locked;
    bool flashed;
  };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.locked ? "foreground refused" : "foreground granted");
    FakeWindowSystem windows;
    windows.foregroundLocked = c.locked;
    windows.windows = {{51, kOwn, true}};
    ForegroundWatcher watcher(windows);
    watcher.pass();
    std::vector<std::string> expected = raiseCalls(51);
    if (c.flashed) expected.push_back("flash 51");
    EXPECT_EQ(windows.takeCalls(), expected);
    // Flashed once: the system keeps flashing until the window is activated.
    watcher.pass();
    EXPECT_TRUE(windows.takeCalls().empty());
  }
}

TEST(ForegroundWatcher, BesideTheConsoleWindowsComeToTheFrontWithoutStayingAbove) {
  FakeWindowSystem windows;
  windows.windows = {{61, kOwn, true}};
  ForegroundWatcher watcher(windows);
  watcher.pass();
  EXPECT_EQ(windows.takeCalls(), raiseCalls(61));

  // 61 is still open: it stops being topmost, once, without being activated
  // (16403 = 0x4013: no size, no move, no activation, asynchronous), and a
  // new window is put at the top of the others (0, HWND_TOP), not above them.
  watcher.keepOnTop(false);
  windows.windows.push_back({62, kOwn, true});
  watcher.pass();
  EXPECT_EQ(windows.takeCalls(), (std::vector<std::string>{"pos 61 -2 0,0,0,0 16403", "show 62 1",
                                                           "pos 62 0 0,0,0,0 16451", "foreground 62"}));
  watcher.pass();
  EXPECT_TRUE(windows.takeCalls().empty());

  // Back on: the windows after it are topmost again; 62 is left as it is.
  watcher.keepOnTop(true);
  windows.windows.push_back({63, kOwn, true});
  watcher.pass();
  EXPECT_EQ(windows.takeCalls(), raiseCalls(63));
}

TEST(ForegroundWatcher, NeverTouchesOtherProcessesWindows) {
  FakeWindowSystem windows;
  windows.windows = {{21, 1, true}, {22, 2, true}};
  ForegroundWatcher watcher(windows);
  watcher.pass();
  watcher.pass();
  EXPECT_TRUE(windows.takeCalls().empty());
}

TEST(ForegroundWatcher, CallbackContinuesForEveryWindow) {
  FakeWindowSystem windows;
  ForegroundWatcher watcher(windows);
  windows.windows = {{31, 7, true}};
  EXPECT_TRUE(watcher.collectOwnWindow(31));
  EXPECT_TRUE(watcher.collectOwnWindow(32));  // unknown window
}

TEST(ForegroundWatcher, RunsInTheBackgroundUntilDestroyed) {
  FakeWindowSystem windows;
  {
    ForegroundWatcher watcher(windows);
    watcher.keepDialogsInFront();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> lock(windows.mutex);
      windows.windows.push_back({41, kOwn, true});
    }
    // The first pass has run; the window appears between passes and is raised
    // by a later one, about 300 ms apart (waited for as long as a loaded
    // machine may take; it returns as soon as the window is raised).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> calls;
    while (calls.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      calls = windows.takeCalls();
    }
    EXPECT_EQ(calls, raiseCalls(41));
  }
  EXPECT_TRUE(windows.takeCalls().empty());
}

}  // namespace
}  // namespace kestrune
