// What the Windows shell steps touch, handed down as one small struct.
#pragma once

#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kestrune {

struct ShellServices {
  ProcessLauncher& processes;  // only for the window that opens Claude Code
  Shell& shell;
  Files& files;
  const Environment& environment;  // the home folder, for the fallback Desktop
  const Diagnostics& log;
  // The path of claude.exe (claudeExePath). The caller supplies it, so the
  // installer stays the one place that knows where Claude Code lives.
  std::string claudeExe;
};

}  // namespace kestrune
