// The Desktop: where it is, the workspace folder on it, and the shortcut that
// opens Claude Code there, made by the shell's WScript.Shell object.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "winshell/shell_services.h"

namespace kestrune {

inline constexpr std::string_view kDesktopQuery = "[Environment]::GetFolderPath('Desktop')";
inline constexpr std::string_view kWorkspaceFolderName = "Claude Code工作区";
inline constexpr std::string_view kShortcutFileName = "Claude Code.lnk";

// The Desktop as the shell reports it (so a redirected Desktop is found), asked
// anew on every call; home + "\Desktop" when the query fails or answers
// nothing. Never fails; neither result is checked for existence.
std::string desktopDir(const ShellServices& services);
// desktopDir + "\Claude Code工作区"; not created here.
std::string workspaceDir(const ShellServices& services);

// The script that creates or replaces the shortcut at shortcutPath: it runs
// program through "powershell.exe -NoExit -Command "& '<program>'"" in folder,
// with program's first icon. The program path inside the Arguments value is
// escaped twice: that value is itself a literal of this script, and the path
// is a literal again of the command the shortcut runs.
std::string shortcutScript(std::string_view shortcutPath, std::string_view folder,
                           std::string_view program);

// The Desktop shortcut "Claude Code.lnk" for claude.exe, working in folder.
Error createShortcut(const ShellServices& services, std::string_view folder);
// The worker: runs shortcutScript hidden and waits. A failed run gives
// "<error> <output>"; a run that leaves nothing at shortcutPath gives
// "脚本运行了但没有生成 <path>：<output>"; success logs
// "已创建桌面快捷方式：<path>".
Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program);

}  // namespace kestrune
