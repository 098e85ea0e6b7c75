// The services the setup steps call, gathered so one object can be handed down.
// The Windows build fills it with the Win32 implementations; tests with doubles.
#pragma once

#include "platform/app_entries.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/user_variables.h"
#include "platform/window_system.h"

namespace kestrune {

struct Platform {
  Dialogs& dialogs;
  Files& files;
  Environment& environment;
  Clock& clock;
  WindowSystem& windows;
  HttpClient& http;
  ProcessLauncher& processes;
  Digests& digests;
  UserVariables& userVariables;
  Shell& shell;
  AppEntries& apps;
};

}  // namespace kestrune
