// The Windows test program. Started with "--child-window TITLE" it instead
// plays another process that owns a visible window, until it is ended.
#include <gtest/gtest.h>

#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

namespace {
int runChildWindow(const wchar_t* title) {
  HWND window = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv && wargc == 3 && lstrcmpW(wargv[1], L"--child-window") == 0)
    return runChildWindow(wargv[2]);

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
