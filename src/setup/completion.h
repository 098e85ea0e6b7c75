// The completion dialog: what it says depends on whether the installed Claude
// Code answered through the relay.
#pragma once

#include <string>
#include <string_view>

#include "check/claude_check.h"
#include "platform/dialogs.h"

namespace kestrune {

inline constexpr std::string_view kCompletionText =
    "✓  Claude Code 配置完成！\n\n"
    "以后使用：双击桌面上的「Claude Code」图标。\n"
    "文件默认放在桌面的「Claude Code工作区」文件夹里。\n\n"
    "常用命令（在 Claude Code 里输入）：\n"
    "  /clear    开始新对话\n"
    "  /resume   回到以前的对话\n"
    "  /model    切换模型\n\n"
    "提示：如果看到 \"quota is not enough\" 或 \"Please run /login\"，\n"
    "是账户余额不足，请到控制台充值，不用登录。\n\n"
    "点击「完成」后会自动打开 Claude Code。";

struct CompletionDialog {
  std::string text;
  DialogOptions options;
};

// The files are right either way, so the run completes and Claude Code is
// opened either way; when it could not answer, the dialog says so, why in one
// or two lines, and where the log with its whole output is.
CompletionDialog completionDialog(const ClaudeCheck& check, std::string_view logPath);

}  // namespace kestrune
