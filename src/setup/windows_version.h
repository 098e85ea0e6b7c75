// Whether Claude Code can run on this Windows, and what the user is told
// when it cannot.
#pragma once

#include <string>

#include "platform/environment.h"

namespace kestrune {

// Claude Code 2.1 needs Windows 10 version 1809 (build 17763) or later; on
// older builds it crashes.
inline constexpr WindowsVersion kOldestForClaudeCode{10, 0, 17763};

// False for anything older than kOldestForClaudeCode, and for a version that
// could not be read (all zero).
bool runsClaudeCode(const WindowsVersion& version);
// The name a user knows the version by, with its numbers:
// "Windows 7（6.1.7601）", "Windows 10（10.0.17134）".
std::string windowsName(const WindowsVersion& version);
// The dialog text for a Windows too old for Claude Code.
std::string windowsTooOldText(const WindowsVersion& version);

}  // namespace kestrune
