// The program's entry: lock down DLL loading, make sure it is the only copy
// running, build the Win32 services, run the setup. Whatever happens, the exit
// status is 0.
#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include "platform/platform.h"
#include "platform/win32/dialogs_win.h"
#include "platform/win32/digest_win.h"
#include "platform/win32/http_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/system_win.h"
#include "platform/win32/user_variables_win.h"
#include "setup/sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // We run from the user's Downloads folder, where a planted DLL named like a
  // system one would otherwise be loaded: from here on, System32 only.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return 0;
  SetDllDirectoryW(L"");

  // A copy already running owns the log and the downloads: leave them alone.
  if (!kestrune::win32::claimOnlyCopy()) {
    kestrune::win32::bringRunningCopyForward();
    return 0;
  }

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  kestrune::win32::Win32Dialogs dialogs;
  kestrune::win32::Win32Files files;
  kestrune::win32::Win32Environment environment;
  kestrune::win32::Win32Clock clock;
  kestrune::win32::Win32WindowSystem windows;
  kestrune::win32::Win32HttpClient http;
  kestrune::win32::Win32ProcessLauncher processes;
  kestrune::win32::Win32Digests digests(files);
  kestrune::win32::Win32UserVariables userVariables;
  kestrune::Platform platform{dialogs, files,     environment, clock,        windows,
                              http,    processes, digests,     userVariables};

  kestrune::SetupSequence setup(platform);
  setup.init();
  setup.main();
  return 0;
}
