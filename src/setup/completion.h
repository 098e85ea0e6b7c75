// The completion dialog: what it says depends on whether the installed Claude
// Code answered through the relay, and on which helpful steps did not work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/claude_check.h"
#include "platform/dialogs.h"

namespace kestrune {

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
  bool workspace = false;  // the Desktop work folder
  bool path = false;       // Claude Code's folder on the user's Path
  bool shortcut = false;   // the Desktop shortcut
  bool state = false;      // ~/.claude.json: the onboarding and the folder's trust
  bool keptVariables = false;  // the old ANTHROPIC_* variables could not be saved, so they stay
  // Where the work folder was made instead, in the profile; empty when none
  // could be made: Claude Code opens in the home folder, which is not marked
  // trusted, so it asks its own trust question.
  std::string workspaceInstead = {};
  // Variables set for the whole PC that would override the setup: turned
  // off in Claude Code's settings, but only an administrator can delete them.
  std::vector<std::string> machineVariables = {};
  // Where the work folder and the shortcut went instead of the Desktop the
  // user sees, when that could not be reached (empty: they are on it), and
  // the Desktop the shell named (empty when it named none).
  std::string notOnDesktop{};
  std::string unreachableDesktop{};
  // Claude Code's state file, when the user's environment (CLAUDE_CONFIG_DIR)
  // keeps it elsewhere than ~/.claude.json.
  std::string stateFile{};
  bool any() const {
    return workspace || path || shortcut || state || keptVariables || !machineVariables.empty() ||
           !notOnDesktop.empty();
  }
};

// The completion dialog's text. With nothing failed, the fixed text; else it
// says first what did not work and where the log is, and leaves out what it
// would otherwise promise of those steps.
std::string completionText(const ComfortFailures& failed, std::string_view logPath);

struct CompletionDialog {
  std::string text;
  DialogOptions options;
};

// The whole dialog. When Claude Code answered, completionText with the
// information icon. When it did not, the files are right all the same, so the
// run completes and Claude Code is opened either way: the dialog says it could
// not answer yet and why in one or two lines, names the helpful steps that did
// not work, and where the log with the whole output is.
CompletionDialog completionDialog(const ClaudeCheck& check, const ComfortFailures& failed,
                                  std::string_view logPath);

}  // namespace kestrune
