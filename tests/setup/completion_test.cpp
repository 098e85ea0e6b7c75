#include "setup/completion.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(CompletionDialog, AnsweredShowsTheUsualText) {
  ClaudeCheck answered;
  answered.answered = true;
  CompletionDialog dialog = completionDialog(answered, "C:\\Temp\\kestrune-debug.log");
  EXPECT_EQ(dialog.text, std::string(kCompletionText));
  EXPECT_EQ(dialog.text.size(), 486u);
  EXPECT_EQ(dialog.options.title, "Kestrune");
  EXPECT_EQ(dialog.options.okLabel, "完成");
  EXPECT_EQ(dialog.options.icon, IconKind::Info);
}

TEST(CompletionDialog, NoAnswerSaysSoWithTheReasonAndTheLog) {
  ClaudeCheck failed;
  failed.reason = "60 秒内没有得到回答，已停止这次检查。";
  CompletionDialog dialog = completionDialog(failed, "C:\\Temp\\kestrune-debug.log");
  EXPECT_EQ(dialog.text,
            "Claude Code 已安装并配置好，但试着连一次中转服务时还没能得到回答：\n\n"
            "60 秒内没有得到回答，已停止这次检查。\n\n"
            "完整的输出在日志里：C:\\Temp\\kestrune-debug.log\n\n"
            "如果是余额不足（\"quota is not enough\"），请到控制台充值；其他情况可以把日志发给客服。\n\n"
            "以后使用：双击桌面上的「Claude Code」图标。\n"
            "点击「完成」后仍会打开 Claude Code，可以在里面再试一次。");
  EXPECT_EQ(dialog.options.title, "Kestrune");
  EXPECT_EQ(dialog.options.okLabel, "完成");  // still one button, and Claude Code still opens
  EXPECT_EQ(dialog.options.icon, IconKind::Warning);
}

}  // namespace
}  // namespace kestrune
