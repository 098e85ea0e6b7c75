// The whole run, from the welcome question to the completion dialog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

#include "diagnostics/diagnostics.h"
#include "platform/platform.h"
#include "setup/foreground_watcher.h"

namespace kestrune {

inline constexpr std::string_view kProductTitle = "Kestrune";

// What a second copy says when the running one shows no window it could
// bring forward: the user must not think that the double-click was lost or
// that the program has hung.
inline constexpr std::string_view kAlreadyRunningText =
    "Kestrune 已经在运行，不需要再打开一次。\n\n"
    "它正在进行的这一步暂时没有窗口，请稍候，它的窗口会自动出现。";

inline constexpr std::string_view kWelcomeText =
    "本工具将自动安装并配置 Claude Code：\n\n"
    "  • 无需 Anthropic 账号，国内网络直接使用\n"
    "  • 不需要提前安装 Node.js\n\n"
    "准备好后点击「开始配置」。";

// Ends the run before anything is downloaded or written when the folders
// every path is built from are not known as full paths: USERPROFILE (the home
// folder) and LOCALAPPDATA. Built on anything else, the paths would be
// relative to whatever folder the program was started in.
Error checkProfileFolders(const Environment& environment);

class SetupSequence {
 public:
  // packageFolder: where kestrune.exe was started from, where the offline
  // folder's packages are looked for (empty: nowhere). programPath: the
  // running kestrune.exe, of which a completed run keeps a copy for the
  // Settings › Apps entry (empty: no copy, no entry).
  explicit SetupSequence(Platform& platform, std::string packageFolder = {}, std::string programPath = {})
      : platform_(platform), packageFolder_(std::move(packageFolder)), programPath_(std::move(programPath)) {}

  // Fixes the log path and prepares the foreground watcher; shows and writes nothing.
  void init();
  // Runs every step once, in order. Returns in every outcome; the process then
  // exits with status 0.
  void main();

  const Diagnostics& diagnostics() const { return *log_; }

 private:
  void runSteps();

  Platform& platform_;
  std::string packageFolder_;
  std::string programPath_;
  std::optional<Diagnostics> log_;
  std::unique_ptr<ForegroundWatcher> watcher_;
};

}  // namespace kestrune
