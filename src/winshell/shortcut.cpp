#include "winshell/shortcut.h"

#include "base/paths.h"
#include "winshell/powershell.h"

namespace kestrune {

std::string desktopDir(const ShellServices& services) {
  ProcessSpec query = runPS(kDesktopQuery);
  query.capture = Capture::Stdout;
  ProcessOutcome outcome = services.processes.run(query);
  std::string_view reported = trimPSOutput(outcome.output);
  // A failure here is not worth a word: the usual Desktop is almost always right.
  if (outcome.error.ok() && !reported.empty()) return std::string(reported);
  return joinPath(services.environment.homeDir(), {"Desktop"});
}

std::string workspaceDir(const ShellServices& services) {
  return joinPath(desktopDir(services), {kWorkspaceFolderName});
}

std::string shortcutScript(std::string_view shortcutPath, std::string_view folder,
                           std::string_view program) {
  std::string script = "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('";
  script += escapePSLiteral(shortcutPath);
  script += "'); $s.TargetPath='powershell.exe'; $s.Arguments='-NoExit -Command \"& ''";
  script += escapePSLiteral(escapePSLiteral(program));
  script += "''\"'; $s.WorkingDirectory='";
  script += escapePSLiteral(folder);
  script += "'; $s.IconLocation='";
  script += escapePSLiteral(program);
  script += ",0'; $s.Description='Claude Code'; $s.Save()";
  return script;
}

Error createShortcut(const ShellServices& services, std::string_view folder) {
  return createShortcutAt(services, joinPath(desktopDir(services), {kShortcutFileName}), folder,
                          services.claudeExe);
}

Error createShortcutAt(const ShellServices& services, std::string_view shortcutPath,
                       std::string_view folder, std::string_view program) {
  ProcessSpec spec = runPS(shortcutScript(shortcutPath, folder, program));
  spec.capture = Capture::StdoutAndStderr;
  ProcessOutcome outcome = services.processes.run(spec);
  if (outcome.error.failed())
    return Error::wrap(outcome.error.message() + " " + outcome.output, outcome.error);
  std::string path(shortcutPath);
  // PowerShell can end with status 0 without having saved anything (a COM
  // error it only printed), so the file itself is the proof.
  if (!services.files.status(path).ok())
    return Error::make("脚本运行了但没有生成 " + path + "：" + outcome.output);
  services.log.debugLog("已创建桌面快捷方式：" + path);
  return {};
}

}  // namespace kestrune
