/*
 * Judges a Windows version by its numbers and words the result for the user. The version is always
 * passed in; nothing here asks the system for it. windowsTooOldText embeds windowsName, which
 * joins family's product name to the dotted numbers.
 */
#include "setup/windows_version.h"

#include <tuple>

namespace kestrune {

namespace {

std::string numbers(const WindowsVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

std::string family(const WindowsVersion& v) {
  if (v.major == 6 && v.minor == 0) return "Windows Vista";
  if (v.major == 6 && v.minor == 1) return "Windows 7";
  if (v.major == 6 && v.minor == 2) return "Windows 8";
  if (v.major == 6 && v.minor == 3) return "Windows 8.1";
  // Windows 11 kept the version number 10.0 and changed only the build.
  if (v.major == 10 && v.minor == 0) return v.build >= 22000 ? "Windows 11" : "Windows 10";
  // Any other pair, such as 10.1, gets the bare name; the numbers windowsName appends still
  // identify it.
  return "Windows";
}

}  // namespace

bool runsClaudeCode(const WindowsVersion& v) {
  const WindowsVersion& oldest = kOldestForClaudeCode;
  // Tuples compare left to right, so build matters only when major and minor are equal: 10.0.17134
  // fails on its build, 6.3.9600 already on its major.
  return std::tie(v.major, v.minor, v.build) >= std::tie(oldest.major, oldest.minor, oldest.build);
}

std::string windowsName(const WindowsVersion& v) {
  if (v.major == 0) return "无法识别的 Windows 版本";
  return family(v) + "（" + numbers(v) + "）";
}

std::string windowsTooOldText(const WindowsVersion& v) {
  return "Claude Code 需要 Windows 10 1809（内部版本 17763）或更高版本的 Windows，"
         "这台电脑的系统是 " +
         windowsName(v) +
         "，无法运行 Claude Code。\n\n"
         "请先通过 Windows 更新把系统升级到 Windows 10 1809 或更高版本（或换一台电脑），"
         "再运行本工具。本次没有下载或修改任何东西。";
}

}  // namespace kestrune
