#include "setup/completion.h"

#include <gtest/gtest.h>

#include "setup/completion_texts.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kLog = "C:\\Temp\\kestrune-debug.log";

// The text promises nothing that did not happen: each failed step is named,
// with the log, and what it would have given is left out.
TEST(CompletionTextTest, SaysWhatDidNotWorkAndPromisesOnlyWhatDid) {
  const std::string heading = "Claude Code 已安装并配置好，可以使用，但有几项没有完成：\n";
  const std::string where = "详情见日志：" + kLog + "\n\n";
  const std::string kElsewhere = "C:\\Users\\测试\\Desktop";
  const std::string kLaterElsewhere = "以后使用：双击 " + kElsewhere + " 里的「Claude Code」图标。\n";
  const std::string kWorkspaceElsewhere = "文件默认放在 " + kElsewhere + " 里的「Claude Code工作区」文件夹里。\n";
  struct Case {
    const char* what;
    ComfortFailures failed;
    std::string text;
  };
  const Case cases[] = {
      {"all worked", {}, kCompletionText},
      {"workspace", {true, false, false}, heading + kNoWorkspaceLine + where + kLaterByIcon + kTipsText},
      {"path", {false, true, false},
       heading + kNoPathLine + where + kLaterByIcon + kWorkspaceFolderLine + kTipsText},
      {"shortcut", {false, false, true},
       heading + kNoShortcutLine + where + kLaterByRerun + kWorkspaceFolderLine + kTipsText},
      {"all three", {true, true, true},
       heading + kNoWorkspaceLine + kNoPathLine + kNoShortcutLine + where + kLaterByRerun + kTipsText},
      {"state file", {false, false, false, true},
       heading + kNoStateLine + where + kLaterByIcon + kWorkspaceFolderLine + kTipsText},
      {"removed variables not saved", {false, false, false, false, true},
       heading + kNoVariablesLine + where + kLaterByIcon + kWorkspaceFolderLine + kTipsText},
      {"workspace made in the profile", {true, false, false, false, false, "C:\\Users\\x\\Claude Code工作区"},
       heading + workspaceElsewhereLine("C:\\Users\\x\\Claude Code工作区") + where + kLaterByIcon +
           workspaceElsewhereFolderLine("C:\\Users\\x\\Claude Code工作区") + kTipsText},
      {"machine variables", {false, false, false, false, false, "", {"ANTHROPIC_API_KEY", "ANTHROPIC_MODEL"}},
       heading + machineVariablesLine("ANTHROPIC_API_KEY、ANTHROPIC_MODEL") + where + kLaterByIcon +
           kWorkspaceFolderLine + kTipsText},
      // The Desktop the user sees out of reach: where things really are.
      {"desktop out of reach", {false, false, false, false, false, "", {}, kElsewhere, "D:\\桌面"},
       heading + "  • 桌面文件夹 D:\\桌面 现在无法访问，「Claude Code」图标和「Claude Code工作区」文件夹放在了 " +
           kElsewhere + " 里\n" + where + kLaterElsewhere + kWorkspaceElsewhere + kTipsText},
      {"desktop out of reach, no shortcut", {false, false, true, false, false, "", {}, kElsewhere, "D:\\桌面"},
       heading + kNoShortcutLine + "  • 桌面文件夹 D:\\桌面 现在无法访问，「Claude Code工作区」文件夹放在了 " + kElsewhere +
           " 里\n" + where + kLaterByRerun + kWorkspaceElsewhere + kTipsText},
      {"desktop out of reach, neither", {true, false, true, false, false, "", {}, kElsewhere, "D:\\桌面"},
       heading + kNoWorkspaceLine + kNoShortcutLine + "  • 桌面文件夹 D:\\桌面 现在无法访问\n" + where +
           kLaterByRerun + kTipsText},
      {"desktop not named", {false, false, false, false, false, "", {}, kElsewhere, ""},
       heading + "  • 系统没有告诉本工具桌面在哪里，「Claude Code」图标和「Claude Code工作区」文件夹放在了 " +
           kElsewhere + " 里\n" + where + kLaterElsewhere + kWorkspaceElsewhere + kTipsText},
  };
  for (const Case& c : cases) EXPECT_EQ(completionText(c.failed, kLog), c.text) << c.what;
}

// Each outcome of the check with each set of helpful steps that did not work:
// the dialog tells both, and promises nothing of either.
TEST(CompletionDialog, TellsTheCheckAndTheStepsThatDidNotWork) {
  const std::string reason = "60 秒内没有得到回答，已停止这次检查。";
  const std::string noAnswer =
      "Claude Code 已安装并配置好，但试着连一次中转服务时还没能得到回答：\n\n" + reason + "\n\n";
  const std::string also = "另外有几项没有完成：\n";
  const std::string where =
      "完整的输出在日志里：" + kLog +
      "\n\n如果是余额不足（\"quota is not enough\"），请到控制台充值；其他情况可以把日志发给客服。\n\n";
  const std::string retry = "点击「完成」后仍会打开 Claude Code，可以在里面再试一次。";
  struct Case {
    const char* what;
    bool answered;
    ComfortFailures failed;
    std::string text;
    IconKind icon;
  };
  const Case cases[] = {
      {"answered", true, {}, kCompletionText, IconKind::Info},
      {"answered, all failed", true, {true, true, true},
       "Claude Code 已安装并配置好，可以使用，但有几项没有完成：\n" + kNoWorkspaceLine + kNoPathLine +
           kNoShortcutLine + "详情见日志：" + kLog + "\n\n" + kLaterByRerun + kTipsText,
       IconKind::Info},
      {"no answer", false, {}, noAnswer + where + kLaterByIcon + retry, IconKind::Warning},
      {"no answer, no workspace", false, {true, false, false},
       noAnswer + also + kNoWorkspaceLine + "\n" + where + kLaterByIcon + retry, IconKind::Warning},
      {"no answer, a machine variable", false, {false, false, false, false, false, "", {"ANTHROPIC_API_KEY"}},
       noAnswer + also + machineVariablesLine("ANTHROPIC_API_KEY") + "\n" + where + kLaterByIcon + retry,
       IconKind::Warning},
      {"no answer, no shortcut", false, {false, false, true},
       noAnswer + also + kNoShortcutLine + "\n" + where + kLaterByRerun + retry, IconKind::Warning},
      {"no answer, all failed", false, {true, true, true},
       noAnswer + also + kNoWorkspaceLine + kNoPathLine + kNoShortcutLine + "\n" + where + kLaterByRerun + retry,
       IconKind::Warning},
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
