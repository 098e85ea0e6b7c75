#include "winshell/launch.h"

#include "winshell/powershell.h"

namespace kestrune {

std::string launchScript(std::string_view folder, std::string_view program) {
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

void launchClaude(const ShellServices& services, std::string_view folder) {
  (void)services.processes.start(launchSpec(folder, services.claudeExe));
}

}  // namespace kestrune
