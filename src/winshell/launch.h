// The last act of a run: a new PowerShell console window that changes to the
// work folder and runs Claude Code there, left open when Claude Code ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "winshell/shell_services.h"

namespace kestrune {

// "Set-Location -LiteralPath '<folder>'; & '<program>'", both escaped once:
// the location is taken literally, so [ and ] in a folder name are no pattern.
std::string launchScript(std::string_view folder, std::string_view program);

// <powershell> -NoExit -EncodedCommand <launchScript>, in a console of its
// own with a normal window; powershell is the full path of the system
// folder's PowerShell. PowerShell is started directly and given the script
// encoded: through cmd, %NAME% in a path would be expanded even inside quotes,
// and PowerShell's own -Command would parse the command line once more.
ProcessSpec launchSpec(std::string_view folder, std::string_view program, std::string_view powershell);

// How the new window's environment differs from ours, which was made before
// this run changed the user's: the variables named are left out (those just
// deleted from the user's, and those Claude Code must not take from anywhere),
// and Claude Code's folder comes first on Path (ourPath is our own PATH),
// unless that folder is not a full path.
EnvironmentChanges launchEnvironment(
    const std::vector<std::string>& removedVariables, std::string_view claudeFolder,
    std::string_view ourPath);

// launchEnvironment for the claude.exe of services and our own PATH: the
// environment the user's Claude Code window gets.
EnvironmentChanges userWindowEnvironment(const ShellServices& services,
                                         const std::vector<std::string>& removedVariables);

// Starts launchSpec for folder and claude.exe with the system folder's
// PowerShell (never one found on PATH), with launchEnvironment, and returns
// at once. The error says why the window could not be started; whatever goes
// wrong after that shows in the new window.
Error launchClaude(const ShellServices& services, std::string_view folder,
                   const std::vector<std::string>& removedVariables);

// The error dialog's text when the window could not be started: why, and how
// to open Claude Code by hand: the Desktop icon when the run made one, and the
// line to type into a Command Prompt, which needs no PowerShell.
// shortcutElsewhere: the folder the icon was saved in instead of the Desktop
// the user sees (empty: it is on that Desktop).
std::string launchFailureText(const Error& why, bool shortcutMade, std::string_view folder,
                              std::string_view program, std::string_view shortcutElsewhere = {});

}  // namespace kestrune
