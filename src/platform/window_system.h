// The handful of top-level window calls the foreground watcher needs.
#pragma once

#include <cstdint>
#include <functional>

namespace kestrune {

using WindowHandle = std::uintptr_t;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::uint32_t currentProcessId() const = 0;
  // Calls visit for each top-level window on the calling thread, in the
  // system's order; visit returns false to stop.
  virtual void enumWindows(const std::function<bool(WindowHandle)>& visit) = 0;
  virtual std::uint32_t windowProcessId(WindowHandle window) = 0;
  virtual bool isWindowVisible(WindowHandle window) = 0;
  // Posts the show command to the window's thread and returns at once, so a
  // window whose thread has stopped answering cannot hold the caller.
  virtual void showWindowAsync(WindowHandle window, int command) = 0;
  // SetWindowPos with the flags as given; it waits for the window's thread
  // unless they include SWP_ASYNCWINDOWPOS.
  virtual void setWindowPos(WindowHandle window, std::intptr_t insertAfter, int x, int y,
                            int cx, int cy, unsigned flags) = 0;
  // True when the system made it the foreground window; Windows refuses a
  // process that the user has not just been using (the foreground lock).
  virtual bool setForegroundWindow(WindowHandle window) = 0;
  // Flashes the window's taskbar button until the window is activated.
  virtual void flashUntilActive(WindowHandle window) = 0;
};

}  // namespace kestrune
