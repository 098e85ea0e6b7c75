// The doubles every installation test works with, wired into InstallServices.
#pragma once

#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "install/install_services.h"

namespace kestrune::testing {

struct InstallDoubles {
  FakeHttp http;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  FakeProcesses processes;
  FakeDigests digests;
  Diagnostics log{files, clock, dialogs, "L"};
  InstallServices services{files, environment, http, processes, dialogs, digests, log};
};

}  // namespace kestrune::testing
