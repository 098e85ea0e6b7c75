/*
 * Builds and starts the PowerShell window that runs Claude Code. launchClaude joins two
 * independent parts: launchSpec, the command with its encoded script, and userWindowEnvironment,
 * the changes to the inherited variables. The setup's check of Claude Code takes its environment
 * from the same userWindowEnvironment, so a change there affects both.
 */
#include "winshell/launch.h"

#include "base/paths.h"
#include "winshell/powershell.h"
#include "winshell/user_environment.h"

namespace kestrune {

std::string launchScript(std::string_view folder, std::string_view program) {
  // The & is needed: PowerShell would merely print a quoted path standing alone.
  return "Set-Location -LiteralPath '" + escapePSLiteral(folder) + "'; & '" +
         escapePSLiteral(program) + "'";
}

ProcessSpec launchSpec(std::string_view folder, std::string_view program) {
  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoExit", "-EncodedCommand", encodePSCommand(launchScript(folder, program))};
  spec.hiddenWindow = false;
  spec.newConsole = true;
  return spec;
}

EnvironmentChanges launchEnvironment(
    const std::vector<std::string>& removedVariables, std::string_view claudeFolder,
    std::string_view ourPath) {
  EnvironmentChanges changes;
  // A name paired with nullopt means the variable is removed, not set to empty.
  for (const std::string& name : removedVariables) changes.emplace_back(name, std::nullopt);
  // pathEntries returns at least one entry, even for an empty path, so front() is valid. When the
  // folder already comes first, Path is left out of the changes.
  if (isAbsolutePath(claudeFolder) && !namesFolder(pathEntries(ourPath).front(), claudeFolder))
    changes.emplace_back("Path", withFolderFirst(ourPath, claudeFolder));
  return changes;
}

EnvironmentChanges userWindowEnvironment(const ShellServices& services,
                                         const std::vector<std::string>& removedVariables) {
  return launchEnvironment(removedVariables, parentFolder(services.claudeExe),
                           services.environment.variable("PATH").value_or(""));
}

void launchClaude(const ShellServices& services, std::string_view folder,
                  const std::vector<std::string>& removedVariables) {
  ProcessSpec spec = launchSpec(folder, services.claudeExe);
  spec.environmentChanges = userWindowEnvironment(services, removedVariables);
  (void)services.processes.start(spec);
}

}  // namespace kestrune
