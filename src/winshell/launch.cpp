/*
 * Builds the command, the environment and the process description for the window that runs Claude
 * Code, and the text shown when that window cannot be started. launchClaude joins the pieces: it
 * asks the shell for the system folder, wraps launchScript in launchSpec, adds the environment
 * changes and hands the result to the process launcher.
 */
#include "winshell/launch.h"

#include "base/paths.h"
#include "winshell/powershell.h"
#include "winshell/shortcut.h"
#include "winshell/user_environment.h"

namespace kestrune {

std::string launchScript(std::string_view folder, std::string_view program) {
  // The & is needed because PowerShell would only print a quoted path standing alone.
  return "Set-Location -LiteralPath '" + escapePSLiteral(folder) + "'; & '" +
         escapePSLiteral(program) + "'";
}

ProcessSpec launchSpec(std::string_view folder, std::string_view program, std::string_view powershell) {
  ProcessSpec spec;
  spec.program = std::string(powershell);
  spec.args = {"-NoExit", "-EncodedCommand", encodePSCommand(launchScript(folder, program))};
  spec.hiddenWindow = false;
  spec.newConsole = true;
  return spec;
}

EnvironmentChanges launchEnvironment(
    const std::vector<std::string>& removedVariables, std::string_view claudeFolder,
    std::string_view ourPath) {
  EnvironmentChanges changes;
  for (const std::string& name : removedVariables) changes.emplace_back(name, std::nullopt);
  // pathEntries yields at least one entry even for an empty Path, so front() is valid. Only the
  // first entry counts: a folder found further back is still put in front, where it wins the
  // search.
  if (isAbsolutePath(claudeFolder) && !namesFolder(pathEntries(ourPath).front(), claudeFolder))
    changes.emplace_back("Path", withFolderFirst(ourPath, claudeFolder));
  return changes;
}

EnvironmentChanges userWindowEnvironment(const ShellServices& services,
                                         const std::vector<std::string>& removedVariables) {
  return launchEnvironment(removedVariables, parentFolder(services.claudeExe),
                           services.environment.variable("PATH").value_or(""));
}

Error launchClaude(const ShellServices& services, std::string_view folder,
                   const std::vector<std::string>& removedVariables) {
  Result<std::string> system = services.shell.systemFolder();
  // Without the system folder nothing is started; no other PowerShell is tried.
  if (!system.ok()) return system.error;
  ProcessSpec spec = launchSpec(folder, services.claudeExe, systemPowerShell(system.value));
  spec.environmentChanges = userWindowEnvironment(services, removedVariables);
  return services.processes.start(spec);
}

std::string launchFailureText(const Error& why, bool shortcutMade, std::string_view folder,
                              std::string_view program, std::string_view shortcutElsewhere) {
  std::string text = "没能自动打开 Claude Code：" + why.message() + "\n\n";
  if (shortcutMade)
    text += (shortcutElsewhere.empty() ? std::string("请双击桌面上的")
                                       : "请双击 " + std::string(shortcutElsewhere) + " 里的") +
            "「Claude Code」图标打开它。如果图标也打不开，";
  // These are cmd's rules, not PowerShell's, hence double quotes and no escapePSLiteral. /d lets
  // cd change the drive too, and && runs the program only if cd succeeded.
  text += "请打开「命令提示符」（在开始菜单里搜索 cmd），输入下面这一行后按回车：\n\ncd /d \"" +
          std::string(folder) + "\" && \"" + std::string(program) + "\"";
  return text;
}

}  // namespace kestrune
