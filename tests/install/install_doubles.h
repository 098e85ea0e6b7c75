// The doubles every installation test works with, wired into InstallServices.
#pragma once

#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "install/claude_install.h"
#include "install/install_services.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::testing {

// The build's package for machine, pinned at a stand-in tarball's size in
// place of the real one's, with no claude.exe size for the disk-space check.
inline ClaudePackage standInPackage(Machine machine, std::size_t tarballSize) {
  ClaudePackage pinned = claudePackageFor(machine);
  pinned.size = static_cast<std::int64_t>(tarballSize);
  pinned.exeSize = 0;
  return pinned;
}

struct InstallDoubles {
  FakeHttp http;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  FakeProcesses processes;
  FakeDigests digests;
  Diagnostics log{files, clock, dialogs, "L"};
  // Pauses between download attempts are recorded, never waited.
  std::vector<std::chrono::milliseconds> pauses;
  InstallServices services{files, environment, http, processes, dialogs, digests, log,
                           [this](std::chrono::milliseconds d) { pauses.push_back(d); }};

  // The log's entries without their "[15:04:05.040] " stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::string text = files.files["L"];
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at + 15, end - at - 15));
      at = end + 1;
    }
    return lines;
  }
};

}  // namespace kestrune::testing
