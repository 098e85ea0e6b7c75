// The completion dialog's texts as the user reads them, written out here so
// that the tests compare against the words, not against the code that makes
// them.
#pragma once

#include <string>

namespace kestrune::testing {

inline const std::string kTipsText =
    "\n常用命令（在 Claude Code 里输入）：\n"
    "  /clear    开始新对话\n"
    "  /resume   回到以前的对话\n"
    "  /model    切换模型\n\n"
    "提示：如果看到 \"quota is not enough\" 或 \"Please run /login\"，\n"
    "是账户余额不足，请到控制台充值，不用登录。\n\n"
    "点击「完成」后会自动打开 Claude Code。";
inline const std::string kLaterByIcon = "以后使用：双击桌面上的「Claude Code」图标。\n";
inline const std::string kLaterByRerun = "以后使用：再次运行本工具，它会重新打开 Claude Code。\n";
inline const std::string kWorkspaceFolderLine = "文件默认放在桌面的「Claude Code工作区」文件夹里。\n";
// Everything worked.
inline const std::string kCompletionText =
    "✓  Claude Code 配置完成！\n\n" + kLaterByIcon + kWorkspaceFolderLine + kTipsText;

// One line for each helpful step that did not work.
inline const std::string kNoWorkspaceLine =
    "  • 没能创建「Claude Code工作区」文件夹，Claude Code 会在你的用户文件夹里打开，并先询问是否信任这个文件夹\n";
// The workspace made elsewhere in the profile, there: the line for the
// helpful step, and where the files go.
inline std::string workspaceElsewhereLine(const std::string& folder) {
  return "  • 没能在桌面创建「Claude Code工作区」文件夹，工作区改在 " + folder + "\n";
}
inline std::string workspaceElsewhereFolderLine(const std::string& folder) {
  return "文件默认放在「" + folder + "」文件夹里。\n";
}
// Variables set for the whole PC, named.
inline std::string machineVariablesLine(const std::string& names) {
  return "  • 这台电脑为所有用户设置了环境变量 " + names +
         "，它会让 Claude Code 改用别的密钥、服务或模型；本工具已在 Claude Code 的设置里让它不起作用，"
         "但只有管理员能删除它（「编辑系统环境变量」›「环境变量」›「系统变量」）\n";
}
inline const std::string kNoPathLine = "  • 没能把 Claude Code 加入 PATH，在命令行里直接输入 claude 可能找不到它\n";
inline const std::string kNoShortcutLine = "  • 没能在桌面创建「Claude Code」图标\n";
inline const std::string kNoStateLine =
    "  • 没能写入 ~/.claude.json，Claude Code 第一次打开时会先显示引导，并询问是否信任这个文件夹\n";
inline const std::string kNoVariablesLine =
    "  • 没能保存旧的 ANTHROPIC_* 环境变量，所以没有删除它们，Claude Code 打开时可能会询问是否使用自定义 API Key\n";

}  // namespace kestrune::testing
