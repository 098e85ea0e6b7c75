/*
 * Carries the WindowSystem calls to User32, converting integer handles to HWND and BOOL results to
 * bool; it keeps no state between calls.
 */
#include "platform/win32/window_system_win.h"

#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {
HWND hwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }

BOOL CALLBACK visitWindow(HWND window, LPARAM param) {
  // The parameter is the address of the caller's function object, which stays valid because
  // EnumWindows makes all its callbacks before it returns. FALSE ends the enumeration.
  auto* visit = reinterpret_cast<const std::function<bool(WindowHandle)>*>(param);
  return (*visit)(reinterpret_cast<WindowHandle>(window)) ? TRUE : FALSE;
}
}  // namespace

std::uint32_t Win32WindowSystem::currentProcessId() const { return GetCurrentProcessId(); }

void Win32WindowSystem::enumWindows(const std::function<bool(WindowHandle)>& visit) {
  EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&visit));
}

std::uint32_t Win32WindowSystem::windowProcessId(WindowHandle window) {
  // Stays 0 when the window has already gone, so a stale handle matches no ordinary process id.
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd(window), &pid);
  return pid;
}

bool Win32WindowSystem::isWindowVisible(WindowHandle window) {
  return IsWindowVisible(hwnd(window)) != FALSE;
}

void Win32WindowSystem::showWindowAsync(WindowHandle window, int command) {
  ShowWindowAsync(hwnd(window), command);
}

void Win32WindowSystem::setWindowPos(WindowHandle window, std::intptr_t insertAfter, int x, int y,
                                     int cx, int cy, unsigned flags) {
  SetWindowPos(hwnd(window), reinterpret_cast<HWND>(insertAfter), x, y, cx, cy, flags);
}

bool Win32WindowSystem::setForegroundWindow(WindowHandle window) {
  return SetForegroundWindow(hwnd(window)) != FALSE;
}

void Win32WindowSystem::flashUntilActive(WindowHandle window) {
  // FLASHW_TIMERNOFG repeats until the window comes to the foreground, so the count stays 0; a
  // zero timeout means the default blink rate.
  FLASHWINFO flash{sizeof flash, hwnd(window), FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&flash);
}

}  // namespace kestrune::win32
