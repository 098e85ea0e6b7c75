/*
 * Finds the Desktop and puts a shortcut to Claude Code on it. createShortcut picks the path and
 * the program, then createShortcutAt gets the system folder, has claudeShortcut fill in the link
 * and saves it in two steps. The work folder is the caller's choice, as it may have fallen back to
 * another one.
 */
#include "winshell/shortcut.h"

#include "base/paths.h"
#include "winshell/powershell.h"

namespace kestrune {

std::string desktopDir(const ShellServices& services) {
  Result<std::string> reported = services.shell.desktopFolder();
  // A failure here is not worth a word: the usual Desktop is almost always right.
  if (reported.ok() && !reported.value.empty()) return reported.value;
  return joinPath(services.environment.homeDir(), {"Desktop"});
}

std::string workspaceDir(const ShellServices& services) {
  return joinPath(desktopDir(services), {kWorkspaceFolderName});
}

std::string systemPowerShell(std::string_view systemFolder) {
  return joinPath(systemFolder, {"WindowsPowerShell", "v1.0", "powershell.exe"});
}

ShellLink claudeShortcut(std::string_view folder, std::string_view program, std::string_view powershell) {
  ShellLink link;
  link.target = std::string(powershell);
  // The outer double quotes keep a path with spaces in one argument, and the inner single quotes
  // make it a literal: C:\O'Neil\claude.exe is written as 'C:\O''Neil\claude.exe'.
  link.arguments = "-NoExit -Command \"& '" + escapePSLiteral(program) + "'\"";
  // The link itself sets the starting folder, so its command needs no Set-Location, unlike
  // launchScript.
  link.workingFolder = std::string(folder);
  link.iconFile = std::string(program);
  link.iconIndex = 0;
  link.description = "Claude Code";
  return link;
}

Error createShortcut(const ShellServices& services, std::string_view folder) {
  return createShortcutAt(services, joinPath(desktopDir(services), {kShortcutFileName}), folder,
                          services.claudeExe);
}

Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program) {
  std::string path(shortcutPath);
  Result<std::string> system = services.shell.systemFolder();
  if (!system.ok()) return system.error;
  // Beside the final path, so the rename stays within one folder.
  const std::string side = path + ".kestrune-new";
  Error saved =
      services.shell.saveShortcut(side, claudeShortcut(folder, program, systemPowerShell(system.value)));
  // Runs only after a successful save; saved then holds the first error of the two steps, and the
  // cleanup's own result cannot replace it.
  if (saved.ok()) saved = services.files.rename(side, path);
  if (saved.failed()) {
    (void)services.files.removeFile(side);
    return saved;
  }
  services.log.debugLog("已创建桌面快捷方式：" + path);
  return {};
}

}  // namespace kestrune
