// The Windows test program. It can also play another process:
//   --child-window TITLE    one that owns a visible window, until it is ended
//   --launch PROGRAM ARG... one that runs PROGRAM through the process launcher
//                           and waits for it, until it is killed; when its
//                           environment names an event in
//                           KESTRUNE_TEST_LAUNCHING, it sets that event just
//                           before it asks the launcher
//   --start PROGRAM ARG...  one that only starts PROGRAM through the launcher
#include <gtest/gtest.h>

#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include "platform/win32/process_win.h"
#include "platform/win32/wide.h"

namespace {
int runLauncher(int argc, wchar_t** argv, bool wait) {
  kestrune::ProcessSpec spec;
  spec.program = kestrune::win32::narrow(argv[2]);
  for (int i = 3; i < argc; ++i) spec.args.push_back(kestrune::win32::narrow(argv[i]));
  kestrune::win32::Win32ProcessLauncher launcher;
  wchar_t event[256];
  DWORD length = GetEnvironmentVariableW(L"KESTRUNE_TEST_LAUNCHING", event, 256);
  if (length > 0 && length < 256) {
    HANDLE launching = OpenEventW(EVENT_MODIFY_STATE, FALSE, event);
    if (!launching || !SetEvent(launching)) return 2;
    CloseHandle(launching);
  }
  for (int attempt = 1;; ++attempt) {
    const kestrune::Error e = wait ? launcher.run(spec).error : launcher.start(spec);
    // Right after a process was killed, as the test before did, Wine now and
    // then refuses to create the next one with ERROR_INTERNAL_ERROR (1359):
    // asked again, it creates it.
    if (e.systemCode() == ERROR_INTERNAL_ERROR && attempt < 20) {
      Sleep(100);
      continue;
    }
    return e.ok() ? 0 : 1;
  }
}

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
  if (wargv && wargc >= 3 && lstrcmpW(wargv[1], L"--launch") == 0) return runLauncher(wargc, wargv, true);
  if (wargv && wargc >= 3 && lstrcmpW(wargv[1], L"--start") == 0) return runLauncher(wargc, wargv, false);

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
