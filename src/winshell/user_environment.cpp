#include "winshell/user_environment.h"

#include "winshell/powershell.h"

namespace kestrune {

std::string readUserVariableScript(std::string_view name) {
  return "[Environment]::GetEnvironmentVariable('" + std::string(name) + "','User')";
}

std::string deleteUserVariableScript(std::string_view name) {
  return "[Environment]::SetEnvironmentVariable('" + std::string(name) + "',$null,'User')";
}

std::string prependUserPathScript(std::string_view folder) {
  return "$d='" + escapePSLiteral(folder) +
         "'; $p=[Environment]::GetEnvironmentVariable('Path','User'); if (-not $p) { $p='' }; "
         "if (($p -split ';') -notcontains $d) { [Environment]::SetEnvironmentVariable('Path', "
         "($d + ';' + $p).TrimEnd(';'), 'User') }";
}

void removeOldEnvVars(const ShellServices& services) {
  for (std::string_view name : kOldEnvVars) {
    ProcessSpec read = plainPS(readUserVariableScript(name));
    read.capture = Capture::Stdout;
    // Only the answer counts: a PowerShell that did not run has nothing to delete.
    if (trimPSOutput(services.processes.run(read).output).empty()) continue;
    Error deleted = services.processes.run(plainPS(deleteUserVariableScript(name))).error;
    services.log.debugLog("删除旧环境变量 " + std::string(name) + "：" + deleted.text());
  }
}

Error addUserPath(const ShellServices& services, std::string_view folder) {
  return services.processes.run(plainPS(prependUserPathScript(folder))).error;
}

}  // namespace kestrune
