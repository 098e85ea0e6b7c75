#include "setup/foreground_watcher.h"

namespace kestrune {

namespace {
constexpr int kShowNormal = 1;             // SW_SHOWNORMAL
constexpr std::intptr_t kTopmost = -1;     // HWND_TOPMOST
// SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, and SWP_ASYNCWINDOWPOS: the
// windows belong to other threads, and a hung one must not stall the watcher.
constexpr unsigned kNoSizeNoMoveShowAsync = 0x4043;
}  // namespace

ForegroundWatcher::ForegroundWatcher(WindowSystem& windows)
    : windows_(windows), ownProcessId_(windows.currentProcessId()) {}

ForegroundWatcher::~ForegroundWatcher() {
  stop_.fire();
  if (thread_.joinable()) thread_.join();
}

void ForegroundWatcher::keepDialogsInFront() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    do {
      pass();
    } while (!stop_.waitFor(kPassInterval));
  });
}

void ForegroundWatcher::pass() {
  ownWindows_.clear();
  windows_.enumWindows([this](WindowHandle w) { return collectOwnWindow(w); });
  for (WindowHandle w : ownWindows_) {
    if (raisedWindows_.insert(w).second) raise(w);
  }
}

bool ForegroundWatcher::collectOwnWindow(WindowHandle window) {
  if (windows_.windowProcessId(window) != ownProcessId_) return true;
  if (windows_.isWindowVisible(window)) ownWindows_.push_back(window);
  return true;
}

void ForegroundWatcher::raise(WindowHandle window) {
  // Each call may be refused by the system (the foreground lock); the window is
  // topmost all the same, which is what keeps it visible. The first two only
  // post their requests to the window's thread, which carries them out as
  // soon as it reads its messages.
  windows_.showWindowAsync(window, kShowNormal);
  windows_.setWindowPos(window, kTopmost, 0, 0, 0, 0, kNoSizeNoMoveShowAsync);
  // Refused the foreground, the window may still sit behind the program the
  // user went to: its flashing taskbar button shows where to click, and where
  // a paste will go.
  if (!windows_.setForegroundWindow(window)) windows_.flashUntilActive(window);
}

}  // namespace kestrune
