/*
 * Turns the system code of a failed start into advice for the user, or nullopt when the code is
 * none of those handled here, so that ensureGitBash goes on to its other explanations.
 */
#include "install/refused_start.h"

#include "platform/busy_wait.h"
#include "platform/whole_file.h"

namespace kestrune {

namespace {

// This is a promise the caller has to fulfil: ensureGitBash calls removeArchive.keep() before
// returning the text.
constexpr std::string_view kKept = "已下载并校验过的安装包会保留，下次运行不用重新下载。";

std::optional<std::string> reason(std::uint32_t code, const std::string& name) {
  if (code == kAccessDisabledByPolicy)
    return "Windows 的策略（AppLocker 或软件限制策略）不允许运行 " + name +
           "。\n请让这台电脑的管理员允许运行它，然后重新运行本工具。" + std::string(kKept);
  if (code == kAccessDenied)
    return "Windows 拒绝运行 " + name +
           "（拒绝访问）：通常是这台电脑的策略（AppLocker 或软件限制策略）不允许运行这个文件夹里的程序，"
           "也可能是安全软件拦截了它。\n请让这台电脑的管理员允许运行它（或把它加入安全软件的信任），"
           "然后重新运行本工具。" +
           std::string(kKept);
  if (heldByAnother(code))
    return name + " 一直被另一个程序占用（多半是安全软件在检查这个新文件），等了 " +
           std::to_string(kNewFileHolderWaitMs / 1000) +
           " 秒仍然无法运行。\n请过一会儿重新运行本工具；如果仍然如此，请把它加入安全软件的信任。" +
           std::string(kKept);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusedStartText(const Error& startError, std::string_view program) {
  if (startError.ok()) return std::nullopt;
  std::optional<std::string> told = reason(startError.systemCode(), std::string(program));
  // The launcher's own message follows the advice, so the underlying error stays visible.
  if (told) *told += "\n" + startError.message();
  return told;
}

}  // namespace kestrune
