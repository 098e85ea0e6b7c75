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
  link.arguments = "-NoExit -Command \"& '" + escapePSLiteral(program) + "'\"";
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
  const std::string side = path + ".kestrune-new";
  Error saved =
      services.shell.saveShortcut(side, claudeShortcut(folder, program, systemPowerShell(system.value)));
  if (saved.ok()) saved = services.files.rename(side, path);
  if (saved.failed()) {
    (void)services.files.removeFile(side);
    return saved;
  }
  return {};
}

}  // namespace

Error createShortcut(const ShellServices& services, std::string_view folder) {
  return createShortcutAt(services, desktopShortcutPath(services), folder, services.claudeExe);
}

std::string desktopShortcutPath(const ShellServices& services) {
  return joinPath(desktopDir(services), {kShortcutFileName});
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
  if (programs.value.empty()) return Error::make("系统没有给出开始菜单的「程序」文件夹");
  return joinPath(programs.value, {kShortcutFileName});
}

Error createStartMenuShortcut(const ShellServices& services, std::string_view folder) {
  Result<std::string> path = startMenuShortcutPath(services);
  if (!path.ok()) return path.error;
  // The Programs folder of a new profile may not be there yet.
  if (Error e = services.files.createDirectories(parentFolder(path.value)); e.failed()) return e;
  if (Error e = saveShortcutWhole(services, path.value, folder, services.claudeExe); e.failed()) return e;
  services.log.debugLog("已创建开始菜单快捷方式：" + path.value);
  return {};
}

}  // namespace kestrune
