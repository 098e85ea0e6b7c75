// The whole run, from the welcome question to the completion dialog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

#include "diagnostics/diagnostics.h"
#include "platform/platform.h"
#include "platform/silent_dialogs.h"
#include "relay/api_key.h"
#include "setup/foreground_watcher.h"
#include "setup/quiet.h"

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
  // Settings › Apps entry (empty: no copy, no entry). options: the command
  // line's; a quiet run shows nothing through platform's dialogs (nor any
  // other window), takes the key from its file or the settings, and opens
  // no Claude Code.
  explicit SetupSequence(Platform& platform, std::string packageFolder = {}, std::string programPath = {},
                         RunOptions options = {})
      : options_(std::move(options)),
        platform_(withDialogs(platform, options_.quiet ? silent_ : platform.dialogs)),
        packageFolder_(std::move(packageFolder)),
        programPath_(std::move(programPath)) {}
  // Its platform may name its own silent dialogs.
  SetupSequence(const SetupSequence&) = delete;
  SetupSequence& operator=(const SetupSequence&) = delete;

  // Fixes the log path and prepares the foreground watcher; shows and writes nothing.
  void init();
  // Runs every step once, in order, and returns the process's exit status:
  // 0 for an interactive run in every outcome, the ExitCode of how it ended
  // for a quiet one.
  int main();

  const Diagnostics& diagnostics() const { return *log_; }

 private:
  static Platform withDialogs(const Platform& p, Dialogs& dialogs) {
    return {dialogs,   p.files,   p.environment,   p.clock, p.windows, p.http,
            p.processes, p.digests, p.userVariables, p.shell, p.apps};
  }
  ExitCode runSteps();
  // A fatal failure: reported (only logged in a quiet run), and its code.
  ExitCode fatal(std::string_view text, ExitCode code) const;
  // The quiet run's key into entry: the key file's first line, or else the
  // configured key, validated as a typed key is. Complete, or the code of
  // the fatal failure it reported.
  ExitCode takeQuietKey(const std::optional<std::string>& configured, APIKeyEntry& entry) const;

  RunOptions options_;
  SilentDialogs silent_;
  Platform platform_;
  std::string packageFolder_;
  std::string programPath_;
  std::optional<Diagnostics> log_;
  std::unique_ptr<ForegroundWatcher> watcher_;
};

}  // namespace kestrune
