/*
 * Finds the Desktop folder and writes the shortcuts that open Claude Code, on the Desktop and in
 * the Start menu. findDesktop comes first, since createShortcut needs its result; the Start menu
 * path is asked of the shell separately. Both kinds of shortcut end in saveShortcutWhole, which
 * builds the link with claudeShortcut and puts it in place by a rename.
 */
#include "winshell/shortcut.h"

#include "base/paths.h"
#include "winshell/powershell.h"

namespace kestrune {

Desktop findDesktop(const ShellServices& services) {
  const std::string usual = joinPath(services.environment.homeDir(), {"Desktop"});
  Result<std::string> reported = services.shell.desktopFolder();
  Desktop desktop;
  if (reported.ok() && !reported.value.empty()) {
    Error made = services.files.createDirectories(reported.value);
    // When the reported folder is the usual one, the fallback would lead to the same place, so it
    // is returned as the shown Desktop even if creating it failed.
    if (made.ok() || samePath(reported.value, usual)) {
      desktop.folder = reported.value;
      return desktop;
    }
    desktop.unreachable = reported.value;
    desktop.why = made;
  } else {
    // The shell named no folder here, so unreachable stays empty and only why explains the
    // fallback.
    desktop.why = reported.ok() ? Error::make("SHGetKnownFolderPath Desktop: empty") : reported.error;
  }
  // Put where the Desktop usually is, which the user can be pointed to.
  desktop.folder = usual;
  desktop.shown = false;
  (void)services.files.createDirectories(usual);
  return desktop;
}

std::string systemPowerShell(std::string_view systemFolder) {
  return joinPath(systemFolder, {"WindowsPowerShell", "v1.0", "powershell.exe"});
}

ShellLink claudeShortcut(std::string_view folder, std::string_view program, std::string_view powershell) {
  ShellLink link;
  link.target = std::string(powershell);
  // Two levels of quoting: the double quotes keep the command one argument, the single quotes make
  // the path a PowerShell literal. C:\O'Neil\claude.exe gives "& 'C:\O''Neil\claude.exe'".
  link.arguments = "-NoExit -Command \"& '" + escapePSLiteral(program) + "'\"";
  // The folder is a field of the link and not part of the script, so it is not escaped, unlike in
  // launchScript.
  link.workingFolder = std::string(folder);
  link.iconFile = std::string(program);
  link.iconIndex = 0;
  link.description = "Claude Code";
  return link;
}

namespace {

// Saved under a side name and renamed into place, so that a run killed while
// the shell writes it never leaves a cut-off shortcut.
Error saveShortcutWhole(const ShellServices& services, const std::string& path, std::string_view folder,
                        std::string_view program) {
  Result<std::string> system = services.shell.systemFolder();
  if (!system.ok()) return system.error;
  // The side file sits in the same folder as the final one, so the rename stays on one volume and
  // needs no copying.
  const std::string side = path + ".kestrune-new";
  Error saved =
      services.shell.saveShortcut(side, claudeShortcut(folder, program, systemPowerShell(system.value)));
  // Renames only after a successful save; a failure of either step reaches the same cleanup below.
  if (saved.ok()) saved = services.files.rename(side, path);
  if (saved.failed()) {
    (void)services.files.removeFile(side);
    // Reports the save or rename error; whether the side file could be removed does not change it.
    return saved;
  }
  return {};
}

}  // namespace

Error createShortcut(const ShellServices& services, const Desktop& desktop, std::string_view folder) {
  return createShortcutAt(services, joinPath(desktop.folder, {kShortcutFileName}), folder, services.claudeExe);
}

Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program) {
  const std::string path(shortcutPath);
  if (Error e = saveShortcutWhole(services, path, folder, program); e.failed()) return e;
  services.log.debugLog("已创建桌面快捷方式：" + path);
  return {};
}

Result<std::string> startMenuShortcutPath(const ShellServices& services) {
  Result<std::string> programs = services.shell.programsFolder();
  if (!programs.ok()) return programs.error;
  // An empty answer counts as a failure, since joining the file name to it would give a path with
  // no Programs folder in it.
  if (programs.value.empty()) return Error::make("系统没有给出开始菜单的「程序」文件夹");
  return joinPath(programs.value, {kShortcutFileName});
}

Error createStartMenuShortcut(const ShellServices& services, std::string_view folder) {
  Result<std::string> path = startMenuShortcutPath(services);
  if (!path.ok()) return path.error;
  // The Programs folder of a new profile may not be there yet.
  if (Error e = services.files.createDirectories(parentFolder(path.value)); e.failed()) return e;
  // Calls the worker directly because createShortcutAt would log this as a Desktop shortcut.
  if (Error e = saveShortcutWhole(services, path.value, folder, services.claudeExe); e.failed()) return e;
  services.log.debugLog("已创建开始菜单快捷方式：" + path.value);
  return {};
}

}  // namespace kestrune
