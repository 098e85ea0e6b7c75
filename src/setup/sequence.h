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

inline constexpr std::string_view kWelcomeText =
    "本工具将自动安装并配置 Claude Code：\n\n"
    "  • 无需 Anthropic 账号，国内网络直接使用\n"
    "  • 不需要提前安装 Node.js\n\n"
    "准备好后点击「开始配置」。";

// The completion text in its parts: what it says when every step worked is
// these parts in order, with nothing between them.
inline constexpr std::string_view kCompletionHeading = "✓  Claude Code 配置完成！\n\n";
inline constexpr std::string_view kCompletionShortcutLine =
    "以后使用：双击桌面上的「Claude Code」图标。\n";
inline constexpr std::string_view kCompletionWorkspaceLine =
    "文件默认放在桌面的「Claude Code工作区」文件夹里。\n";
inline constexpr std::string_view kCompletionTips =
    "\n常用命令（在 Claude Code 里输入）：\n"
    "  /clear    开始新对话\n"
    "  /resume   回到以前的对话\n"
    "  /model    切换模型\n\n"
    "提示：如果看到 \"quota is not enough\" 或 \"Please run /login\"，\n"
    "是账户余额不足，请到控制台充值，不用登录。\n\n"
    "点击「完成」后会自动打开 Claude Code。";

// Which of the steps that are not needed for Claude Code to work did not
// work; each one the completion dialog must not promise.
struct ComfortFailures {
  bool workspace = false;  // the Desktop work folder: the home folder stands in
  bool path = false;       // Claude Code's folder on the user's Path
  bool shortcut = false;   // the Desktop shortcut
  bool any() const { return workspace || path || shortcut; }
};

// The completion dialog's text. With nothing failed, the fixed text; else it
// says first what did not work and where the log is, and leaves out what it
// would otherwise promise of those steps.
std::string completionText(const ComfortFailures& failed, std::string_view logPath);

// Ends the run before anything is downloaded or written when the folders
// every path is built from are not known as full paths: USERPROFILE (the home
// folder) and LOCALAPPDATA. Built on anything else, the paths would be
// relative to whatever folder the program was started in.
Error checkProfileFolders(const Environment& environment);

class SetupSequence {
 public:
  explicit SetupSequence(Platform& platform) : platform_(platform) {}

  // Fixes the log path and prepares the foreground watcher; shows and writes nothing.
  void init();
  // Runs every step once, in order. Returns in every outcome; the process then
  // exits with status 0.
  void main();

  const Diagnostics& diagnostics() const { return *log_; }

 private:
  void runSteps();

  Platform& platform_;
  std::optional<Diagnostics> log_;
  std::unique_ptr<ForegroundWatcher> watcher_;
};

}  // namespace kestrune
