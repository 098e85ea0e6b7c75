#include "setup/completion.h"

#include "setup/sequence.h"

namespace kestrune {

CompletionDialog completionDialog(const ClaudeCheck& check, std::string_view logPath) {
  CompletionDialog dialog;
  dialog.options.title = kProductTitle;
  dialog.options.okLabel = "完成";
  if (check.answered) {
    dialog.options.icon = IconKind::Info;
    dialog.text = kCompletionText;
    return dialog;
  }
  dialog.options.icon = IconKind::Warning;
  dialog.text = "Claude Code 已安装并配置好，但试着连一次中转服务时还没能得到回答：\n\n" +
                check.reason +
                "\n\n完整的输出在日志里：" + std::string(logPath) +
                "\n\n如果是余额不足（\"quota is not enough\"），请到控制台充值；"
                "其他情况可以把日志发给客服。\n\n"
                "以后使用：双击桌面上的「Claude Code」图标。\n"
                "点击「完成」后仍会打开 Claude Code，可以在里面再试一次。";
  return dialog;
}

}  // namespace kestrune
