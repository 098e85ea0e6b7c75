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

// The Desktop as the shell reports it (so a redirected Desktop is found), asked
// anew on every call; home + "\Desktop" when the shell cannot say or answers
// nothing. Never fails; neither result is checked for existence.
std::string desktopDir(const ShellServices& services);
// desktopDir + "\Claude Code工作区"; not created here.
std::string workspaceDir(const ShellServices& services);

// The shortcut that runs program through
// "powershell.exe -NoExit -Command "& '<program>'"" in folder, with program's
// first icon. The program path is a PowerShell literal inside the arguments,
// so its apostrophes are doubled.
ShellLink claudeShortcut(std::string_view folder, std::string_view program);

// The Desktop shortcut "Claude Code.lnk" for claude.exe, working in folder.
Error createShortcut(const ShellServices& services, std::string_view folder);
// The worker: saves claudeShortcut at shortcutPath. A failure is the shell's
// error as it stands; success logs "已创建桌面快捷方式：<path>".
Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program);

}  // namespace kestrune
