// Whether Claude Code can run on this Windows and this processor, and what
// the user is told when it cannot.
#pragma once

#include <string>

#include "platform/environment.h"
#include "platform/processor.h"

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

// What the processor offers of what Claude Code's x64 build needs.
struct ProcessorFeatures {
  bool sse42 = false;   // CPUID leaf 1, ecx bit 20
  bool popcnt = false;  // CPUID leaf 1, ecx bit 23
  std::string name;     // the brand text of leaves 0x80000002..4, trimmed; empty without one
};
ProcessorFeatures processorFeatures(const Cpuid& cpuid);

// The runtime of Claude Code's x64 build is made for processors with SSE4.2
// and POPCNT (Intel from Nehalem, 2008; AMD from Bulldozer, 2011); on an
// older one, or a virtual machine that hides them, it dies at its first start
// with an illegal instruction. On Windows on ARM the ARM64 build is installed,
// and what the emulated x64 processor reports says nothing about it.
bool processorRunsClaudeCode(Machine native, const Cpuid& cpuid);
// The dialog text for a processor Claude Code cannot run on.
std::string processorTooOldText(const Cpuid& cpuid);

}  // namespace kestrune
