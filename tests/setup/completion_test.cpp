#include "setup/completion.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const std::string kLog = "C:\\Temp\\kestrune-debug.log";

TEST(CompletionDialog, AnsweredShowsTheUsualText) {
  ClaudeCheck answered;
  answered.answered = true;
  CompletionDialog dialog = completionDialog(answered, {}, kLog);
  EXPECT_EQ(dialog.text, completionText({}, kLog));
  EXPECT_EQ(dialog.text.rfind("✓  Claude Code 配置完成！\n\n", 0), 0u);
  EXPECT_EQ(dialog.text.size(), 486u);
  EXPECT_EQ(dialog.options.title, "Kestrune");
  EXPECT_EQ(dialog.options.okLabel, "完成");
  EXPECT_EQ(dialog.options.icon, IconKind::Info);
}

// Each outcome of the check with each set of helpful steps that did not work:
// the dialog tells both, and promises nothing of either.
TEST(CompletionDialog, TellsTheCheckAndTheStepsThatDidNotWork) {
  const std::string reason = "60 秒内没有得到回答，已停止这次检查。";
  const std::string noAnswer =
      "Claude Code 已安装并配置好，但试着连一次中转服务时还没能得到回答：\n\n" + reason + "\n\n";
  const std::string also = "另外有几项没有完成：\n";
  const std::string workspace =
      "  • 没能在桌面创建「Claude Code工作区」文件夹，Claude Code 会在你的用户文件夹里打开\n";
  const std::string path = "  • 没能把 Claude Code 加入 PATH，在命令行里直接输入 claude 可能找不到它\n";
  const std::string shortcut = "  • 没能在桌面创建「Claude Code」图标\n";
  const std::string where =
      "完整的输出在日志里：" + kLog +
      "\n\n如果是余额不足（\"quota is not enough\"），请到控制台充值；其他情况可以把日志发给客服。\n\n";
  const std::string icon = "以后使用：双击桌面上的「Claude Code」图标。\n";
  const std::string rerun = "以后使用：再次运行本工具，它会重新打开 Claude Code。\n";
  const std::string retry = "点击「完成」后仍会打开 Claude Code，可以在里面再试一次。";
  struct Case {
    const char* what;
    bool answered;
    ComfortFailures failed;
    std::string text;
    IconKind icon;
  };
  const Case cases[] = {
      {"answered, a step failed", true, {false, true, false}, completionText({false, true, false}, kLog),
       IconKind::Info},
      {"answered, all failed", true, {true, true, true}, completionText({true, true, true}, kLog),
       IconKind::Info},
      {"no answer", false, {}, noAnswer + where + icon + retry, IconKind::Warning},
      {"no answer, no workspace", false, {true, false, false},
       noAnswer + also + workspace + "\n" + where + icon + retry, IconKind::Warning},
      {"no answer, no shortcut", false, {false, false, true},
       noAnswer + also + shortcut + "\n" + where + rerun + retry, IconKind::Warning},
      {"no answer, all failed", false, {true, true, true},
       noAnswer + also + workspace + path + shortcut + "\n" + where + rerun + retry, IconKind::Warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClaudeCheck check;
    check.answered = c.answered;
    if (!c.answered) check.reason = reason;
    CompletionDialog dialog = completionDialog(check, c.failed, kLog);
    EXPECT_EQ(dialog.text, c.text);
    EXPECT_EQ(dialog.options.icon, c.icon);
    EXPECT_EQ(dialog.options.title, "Kestrune");
    EXPECT_EQ(dialog.options.okLabel, "完成");  // one button, and Claude Code opens after it
  }
}

}  // namespace
}  // namespace kestrune
