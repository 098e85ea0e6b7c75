// What recording, registering and removing the setup's work touches.
#pragma once

#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/app_entries.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/user_variables.h"

namespace kestrune {

struct InstalledServices {
  Files& files;
  const Environment& environment;
  ProcessLauncher& processes;  // only to ask claude.exe its version
  Shell& shell;
  UserVariables& userVariables;
  AppEntries& apps;
  const Digests& digests;
  const Clock& clock;
  Dialogs& dialogs;  // only runUninstall shows any
  const Diagnostics& log;
  // The running kestrune.exe, full path; empty when the system cannot say.
  std::string programPath;
};

}  // namespace kestrune
