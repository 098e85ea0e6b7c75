/*
 * Composes the final dialog's text and options from the check's result and the list of failed
 * helpful steps; showing it is left to the caller. completionDialog picks between two texts:
 * completionText when Claude Code answered, and a warning with the reason when it did not. Both
 * draw on the same helpers, which swap a standard sentence for one that fits what really happened,
 * so a new kind of failure may need a change in several of them.
 */
#include "setup/completion.h"

#include "setup/sequence.h"

namespace kestrune {
namespace {

// One line for each helpful step that did not work.
std::string comfortLines(const ComfortFailures& failed) {
  // Each entry ends with its own line break, which the callers rely on when they append the next
  // paragraph.
  std::string lines;
  if (failed.workspace && !failed.workspaceInstead.empty())
    lines += "  • 没能在桌面创建「Claude Code工作区」文件夹，工作区改在 " + failed.workspaceInstead + "\n";
  else if (failed.workspace)
    lines += "  • 没能创建「Claude Code工作区」文件夹，Claude Code 会在你的用户文件夹里打开，"
             "并先询问是否信任这个文件夹\n";
  if (failed.path)
    lines += "  • 没能把 Claude Code 加入 PATH，在命令行里直接输入 claude 可能找不到它\n";
  if (failed.shortcut) lines += "  • 没能在桌面创建「Claude Code」图标\n";
  if (failed.state)
    lines += "  • 没能写入 " + (failed.stateFile.empty() ? std::string("~/.claude.json") : failed.stateFile) +
             "，Claude Code 第一次打开时会先显示引导，并询问是否信任这个文件夹\n";
  if (failed.keptVariables)
    lines += "  • 没能保存旧的 ANTHROPIC_* 环境变量，所以没有删除它们，Claude Code 打开时可能会询问是否使用自定义 API Key\n";
  if (!failed.machineVariables.empty()) {
    std::string names;
    // The separator goes before each name but the first: A and B give "A、B".
    for (const std::string& name : failed.machineVariables) names += (names.empty() ? "" : "、") + name;
    lines += "  • 这台电脑为所有用户设置了环境变量 " + names +
             "，它会让 Claude Code 改用别的密钥、服务或模型；本工具已在 Claude Code 的设置里让它不起作用，"
             "但只有管理员能删除它（「编辑系统环境变量」›「环境变量」›「系统变量」）\n";
  }
  // This is a change of place, not a failed step, so it can appear together with the entries
  // above.
  if (!failed.notOnDesktop.empty()) {
    lines += failed.unreachableDesktop.empty() ? "  • 系统没有告诉本工具桌面在哪里"
                                               : "  • 桌面文件夹 " + failed.unreachableDesktop + " 现在无法访问";
    // Only what was made there is named.
    std::string made;
    // With the shortcut failed and the folder made, only the folder is named. With both failed,
    // nothing is, and the line ends after the reason.
    if (!failed.shortcut) made += "「Claude Code」图标";
    if (!failed.workspace) made += std::string(made.empty() ? "" : "和") + "「Claude Code工作区」文件夹";
    if (!made.empty()) lines += "，" + made + "放在了 " + failed.notOnDesktop + " 里";
    lines += "\n";
  }
  return lines;
}

// How to come back to Claude Code later: the icon, unless there is none.
std::string laterLine(const ComfortFailures& failed) {
  // Tested before the Desktop's replacement, because that can be set while the icon failed, and
  // the line would then point to an icon that does not exist.
  if (failed.shortcut) return "以后使用：再次运行本工具，它会重新打开 Claude Code。\n";
  if (!failed.notOnDesktop.empty())
    return "以后使用：双击 " + failed.notOnDesktop + " 里的「Claude Code」图标。\n";
  return std::string(kCompletionShortcutLine);
}

// Where the user's files go by default, unless there is no work folder.
std::string workspaceLine(const ComfortFailures& failed) {
  // A folder made elsewhere has its own path, so notOnDesktop does not apply to it. With no folder
  // at all the line is dropped.
  if (failed.workspace)
    return failed.workspaceInstead.empty() ? "" : "文件默认放在「" + failed.workspaceInstead + "」文件夹里。\n";
  if (!failed.notOnDesktop.empty())
    return "文件默认放在 " + failed.notOnDesktop + " 里的「Claude Code工作区」文件夹里。\n";
  return std::string(kCompletionWorkspaceLine);
}

}  // namespace

std::string completionText(const ComfortFailures& failed, std::string_view logPath) {
  std::string text;
  // any() ignores workspaceInstead, unreachableDesktop and stateFile, which only add detail to a
  // failure. When it is false, the two helpers below return their standard lines.
  if (!failed.any()) {
    text += kCompletionHeading;
  } else {
    text += "Claude Code 已安装并配置好，可以使用，但有几项没有完成：\n";
    text += comfortLines(failed);
    text += "详情见日志：" + std::string(logPath) + "\n\n";
  }
  text += laterLine(failed);
  text += workspaceLine(failed);
  text += kCompletionTips;
  return text;
}

CompletionDialog completionDialog(const ClaudeCheck& check, const ComfortFailures& failed,
                                  std::string_view logPath) {
  CompletionDialog dialog;
  dialog.options.title = kProductTitle;
  dialog.options.okLabel = "完成";
  if (check.answered) {
    dialog.options.icon = IconKind::Info;
    dialog.text = completionText(failed, logPath);
    return dialog;
  }
  dialog.options.icon = IconKind::Warning;
  dialog.text = "Claude Code 已安装并配置好，但试着连一次中转服务时还没能得到回答：\n\n" +
                check.reason + "\n\n";
  // The same entries as in completionText, under a different heading, since the missing answer is
  // the main news here.
  if (failed.any()) dialog.text += "另外有几项没有完成：\n" + comfortLines(failed) + "\n";
  dialog.text += "完整的输出在日志里：" + std::string(logPath) +
                 "\n\n如果是余额不足（\"quota is not enough\"），请到控制台充值；"
                 "其他情况可以把日志发给客服。\n\n";
  // The work folder and the command tips are left out of the warning; only the way back to Claude
  // Code is kept.
  dialog.text += laterLine(failed);
  dialog.text += "点击「完成」后仍会打开 Claude Code，可以在里面再试一次。";
  return dialog;
}

}  // namespace kestrune
