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

// What a step that downloads a package pinned at size tells after ten
// attempts at a mirror that announces the pinned size (let through, then
// found short: the body is "abc") and one byte more (refused before anything
// is stored).
struct PinnedSizeCase {
  std::int64_t announced;
  std::string message;
};
inline std::vector<PinnedSizeCase> pinnedSizeCases(std::int64_t size) {
  const std::string pinned = std::to_string(size);
  return {
      {size, "重试 10 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：下载不完整（3 / " + pinned + " 字节）"},
      {size + 1,
       "重试 10 次，服务器返回的仍不是要下载的文件。如果所在的网络需要登录，请先在浏览器里登录，再重新运行本工具。"
       "\n最后一次错误：服务器返回的不是要下载的文件（" + std::to_string(size + 1) + " 字节，应为 " + pinned +
           " 字节），如果所在的网络需要登录，请先在浏览器里登录"},
  };
}
inline constexpr int kPinnedSizeAttempts = 10;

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
