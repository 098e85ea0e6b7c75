// The top-level windows, through User32.
#pragma once

#include "platform/window_system.h"

namespace kestrune::win32 {

// Keeps no data of its own, so each answer holds only for the moment of the call: a window found
// by enumWindows may be gone by the next one. Handles are HWND values carried as integers.
class Win32WindowSystem final : public WindowSystem {
 public:
  std::uint32_t currentProcessId() const override;
  void enumWindows(const std::function<bool(WindowHandle)>& visit) override;
  std::uint32_t windowProcessId(WindowHandle window) override;
  bool isWindowVisible(WindowHandle window) override;
  void showWindowAsync(WindowHandle window, int command) override;
  void setWindowPos(WindowHandle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                    unsigned flags) override;
  bool setForegroundWindow(WindowHandle window) override;
  void flashUntilActive(WindowHandle window) override;
};

}  // namespace kestrune::win32
