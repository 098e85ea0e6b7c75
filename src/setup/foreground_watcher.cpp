#include "setup/foreground_watcher.h"

namespace kestrune {

namespace {
constexpr int kShowNormal = 1;             // SW_SHOWNORMAL
constexpr std::intptr_t kTop = 0;          // HWND_TOP
constexpr std::intptr_t kTopmost = -1;     // HWND_TOPMOST
constexpr std::intptr_t kNotTopmost = -2;  // HWND_NOTOPMOST
// SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, and SWP_ASYNCWINDOWPOS: the
// windows belong to other threads, and a hung one must not stall the watcher.
constexpr unsigned kNoSizeNoMoveShowAsync = 0x4043;
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS: only the
// topmost state changes.
constexpr unsigned kNoSizeNoMoveNoActivateAsync = 0x4013;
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
  const bool onTop = keepOnTop_;
  for (WindowHandle w : ownWindows_) {
    // Stays where it is among the others, and the browser can come above it.
    if (!onTop && topmostWindows_.erase(w)) windows_.setWindowPos(w, kNotTopmost, 0, 0, 0, 0, kNoSizeNoMoveNoActivateAsync);
    if (raisedWindows_.insert(w).second) raise(w, onTop);
  }
}

bool ForegroundWatcher::collectOwnWindow(WindowHandle window) {
  if (windows_.windowProcessId(window) != ownProcessId_) return true;
  if (windows_.isWindowVisible(window)) ownWindows_.push_back(window);
  return true;
}


void ForegroundWatcher::raise(WindowHandle window, bool onTop) {
  // Each call may be refused by the system (the foreground lock); the window is
  // topmost all the same, which is what keeps it visible. The first two only
  // post their requests to the window's thread, which carries them out as
  // soon as it reads its messages.
  windows_.showWindowAsync(window, kShowNormal);
  windows_.setWindowPos(window, onTop ? kTopmost : kTop, 0, 0, 0, 0, kNoSizeNoMoveShowAsync);
  if (onTop) topmostWindows_.insert(window);
  // Refused the foreground, the window may still sit behind the program the
  // user went to: its flashing taskbar button shows where to click, and where
  // a paste will go.
  if (!windows_.setForegroundWindow(window)) windows_.flashUntilActive(window);
}

}  // namespace kestrune
