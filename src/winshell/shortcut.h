// The Desktop: where it is, the workspace folder on it, and the shortcut that
// opens Claude Code there, all asked of and written by the shell itself.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell.h"
#include "winshell/shell_services.h"

namespace kestrune {

inline constexpr std::string_view kWorkspaceFolderName = "Claude Code工作区";
inline constexpr std::string_view kShortcutFileName = "Claude Code.lnk";

// Where the workspace and the shortcut go.
struct Desktop {
  std::string folder;
  // Whether folder is the Desktop the user sees. When the shell's Desktop
  // cannot be reached or made (a redirected drive that is gone, an offline
  // share), or the shell cannot say where it is, folder is the home
  // folder's "Desktop", which Explorer does not show then: the user must be
  // told where things are.
  bool shown = true;
  std::string unreachable;  // the Desktop the shell named, when it could not be reached
  Error why;                // why not, when not shown
};

// The Desktop as the shell reports it (so a redirected Desktop is found),
// made when missing, asked anew on every call; home + "\Desktop" (made as
// well) when that cannot be reached or made, or the shell cannot say.
Desktop findDesktop(const ShellServices& services);

// Windows PowerShell in the system folder, by its full path: a bare name would
// be resolved by a search when the shortcut is saved, and a powershell.exe
// beside our exe or early on PATH would become its permanent target.
std::string systemPowerShell(std::string_view systemFolder);

// The shortcut that runs program through
// "<powershell> -NoExit -Command "& '<program>'"" in folder, with program's
// first icon. The program path is a PowerShell literal inside the arguments,
// so its apostrophes are doubled.
ShellLink claudeShortcut(std::string_view folder, std::string_view program, std::string_view powershell);

// The Desktop shortcut "Claude Code.lnk" for claude.exe on the Desktop
// findDesktop found, working in folder.
Error createShortcut(const ShellServices& services, const Desktop& desktop, std::string_view folder);

// The user's Start menu Programs folder + "\Claude Code.lnk", where Windows
// search finds Claude Code; an error when the shell cannot say where it is.
Result<std::string> startMenuShortcutPath(const ShellServices& services);
// The same shortcut as on the Desktop, in the Start menu, saved whole in the
// same way; success logs "已创建开始菜单快捷方式：<path>".
Error createStartMenuShortcut(const ShellServices& services, std::string_view folder);
// The worker: saves claudeShortcut, with the system folder's PowerShell, under
// shortcutPath + ".kestrune-new" and renames it into place, so that a run
// killed while the shell writes it never leaves a cut-off shortcut. A failure
// is the shell's or the file system's error as it stands, and the side file is
// removed; success logs "已创建桌面快捷方式：<path>".
Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program);

}  // namespace kestrune
