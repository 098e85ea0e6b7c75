// The least a program can do to ask the welcome question: the common controls,
// then the program's own question dialog with the same title, text, buttons
// and icon, and nothing else. The reference for the program's time to its
// first dialog in scripts/bench.sh.

#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include <string>

#include "platform/win32/dialogs_win.h"
#include "setup/sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  kestrune::win32::Win32Dialogs dialogs;
  kestrune::DialogOptions welcome;
  welcome.title = kestrune::kProductTitle;
  welcome.okLabel = "开始配置";
  welcome.cancelLabel = "取消";
  welcome.icon = kestrune::IconKind::Info;
  (void)dialogs.question(std::string(kestrune::kWelcomeText), welcome);
  return 0;
}
