/*
 * Judges a Windows version and a processor, and builds the Chinese dialog text for each refusal.
 * The verdicts (runsClaudeCode, processorRunsClaudeCode) and the texts are separate calls, and a
 * text does not repeat the check: it is meant for input that has just been refused. Verdict and
 * text for a processor both go through processorFeatures, so they agree as long as the Cpuid gives
 * the same answers.
 */
#include "setup/windows_version.h"

#include <cstring>
#include <tuple>

#include "base/text.h"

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
  // Reached by numbers outside the table, such as 5.1 or 10.1; windowsName still adds the exact
  // numbers.
  return "Windows";
}

}  // namespace

bool runsClaudeCode(const WindowsVersion& v) {
  const WindowsVersion& oldest = kOldestForClaudeCode;
  // Tuples compare from the left, so build counts only when major and minor are equal: 6.3.9600
  // fails on major, 10.0.17134 on build.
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

ProcessorFeatures processorFeatures(const Cpuid& cpuid) {
  ProcessorFeatures features;
  // Leaf 0 gives the highest basic leaf in eax. Without leaf 1 both flags stay false and the
  // processor is refused.
  if (cpuid.query(0).eax >= 1) {
    const std::uint32_t ecx = cpuid.query(1).ecx;
    features.sse42 = (ecx >> 20) & 1;
    features.popcnt = (ecx >> 23) & 1;
  }
  if (cpuid.query(0x80000000).eax >= 0x80000004) {
    // Three leaves of 16 bytes fill at most 48; the 49th stays zero, so strlen stops even after a
    // full-length name.
    char brand[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
      const CpuidRegisters r = cpuid.query(0x80000002 + i);
      const std::uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
      std::memcpy(brand + 16 * i, words, sizeof words);
    }
    features.name = std::string(trimmed(std::string_view(brand, std::strlen(brand))));
  }
  return features;
}

bool processorRunsClaudeCode(Machine native, const Cpuid& cpuid) {
  if (native == Machine::Arm64) return true;
  const ProcessorFeatures features = processorFeatures(cpuid);
  return features.sse42 && features.popcnt;
}

std::string processorTooOldText(const Cpuid& cpuid) {
  const ProcessorFeatures features = processorFeatures(cpuid);
  std::string missing;
  if (!features.sse42) missing = "SSE4.2";
  // With both missing this gives "SSE4.2 和 POPCNT", with one just its name.
  if (!features.popcnt) missing += missing.empty() ? "POPCNT" : " 和 POPCNT";
  const std::string processor = features.name.empty() ? "这台电脑的处理器" : "这台电脑的处理器（" + features.name + "）";
  return "Claude Code 需要支持 SSE4.2 和 POPCNT 指令的处理器（Intel 2008 年的酷睿 i7 以后、AMD 2011 年的推土机以后的处理器），" +
         processor + "不支持 " + missing +
         "，无法运行 Claude Code。\n\n"
         "如果这是一台虚拟机，请在虚拟机的设置里把处理器类型改为与主机相同（例如 host 直通）后再运行本工具；"
         "否则请换一台较新的电脑。本次没有下载或修改任何东西。";
}

}  // namespace kestrune
