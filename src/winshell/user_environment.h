// The user's persistent environment (the per-user variables Windows hands to
// every new process of the user): stale relay variables removed, the Claude
// Code folder put at the front of Path. Through short plain PowerShell scripts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "winshell/shell_services.h"

namespace kestrune {

// Removed in this order, from the user scope only.
inline constexpr std::array<std::string_view, 3> kOldEnvVars = {
    "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"};

// Scripts for the user scope. The names are our own constants and go in as
// they are; the folder is an escaped literal.
std::string readUserVariableScript(std::string_view name);
std::string deleteUserVariableScript(std::string_view name);
// Puts folder at the front of the user's Path unless some entry already
// equals it (whole entries, any letter case); trailing semicolons go.
std::string prependUserPathScript(std::string_view folder);

// Deletes each of kOldEnvVars that holds more than white space in the user
// scope and logs "删除旧环境变量 <name>：<result>" for it. Never fails.
void removeOldEnvVars(const ShellServices& services);
// Runs prependUserPathScript; the run's error unchanged.
Error addUserPath(const ShellServices& services, std::string_view folder);

}  // namespace kestrune
