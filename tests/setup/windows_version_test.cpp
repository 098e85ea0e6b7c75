/*
 * Checks which Windows versions are accepted for Claude Code, how each is named to the user, and
 * the exact refusal text shown on one that is too old.
 */
#include "setup/windows_version.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(WindowsVersionTest, ClaudeCodeNeedsWindows10Build17763OrLater) {
  struct Case {
    WindowsVersion version;
    bool runs;
    std::string name;
  };
  // Neighbouring rows pin the boundaries: builds 17762 and 17763 of 10.0 flip the verdict, 21999
  // and 22000 change only the name. Build numbers count only within 10.0, so 10.1.0 and 11.0.100
  // pass despite their lower builds.
  const Case cases[] = {
      {{6, 1, 7601}, false, "Windows 7（6.1.7601）"},
      {{6, 2, 9200}, false, "Windows 8（6.2.9200）"},
      {{6, 3, 9600}, false, "Windows 8.1（6.3.9600）"},
      {{6, 0, 6002}, false, "Windows Vista（6.0.6002）"},
      {{10, 0, 17134}, false, "Windows 10（10.0.17134）"},  // 1803, one release short
      {{10, 0, 17762}, false, "Windows 10（10.0.17762）"},
      {{10, 0, 17763}, true, "Windows 10（10.0.17763）"},   // 1809 itself
      {{10, 0, 19045}, true, "Windows 10（10.0.19045）"},
      {{10, 0, 21999}, true, "Windows 10（10.0.21999）"},
      {{10, 0, 22000}, true, "Windows 11（10.0.22000）"},
      {{10, 0, 26100}, true, "Windows 11（10.0.26100）"},
      {{10, 1, 0}, true, "Windows（10.1.0）"},             // a later minor version
      {{11, 0, 100}, true, "Windows（11.0.100）"},          // and a later major one
      {{0, 0, 0}, false, "无法识别的 Windows 版本"},      // could not be read
  };
  for (const Case& c : cases) {
    // The expected name doubles as the trace, telling which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runsClaudeCode(c.version), c.runs);
    EXPECT_EQ(windowsName(c.version), c.name);
  }
}

TEST(WindowsVersionTest, TheTooOldTextNamesTheNeedAndThisPC) {
  // Compared whole, so rewording the message or changing how 6.3.9600 is named fails here.
  EXPECT_EQ(windowsTooOldText({6, 3, 9600}),
            "Claude Code 需要 Windows 10 1809（内部版本 17763）或更高版本的 Windows，"
            "这台电脑的系统是 Windows 8.1（6.3.9600），无法运行 Claude Code。\n\n"
            "请先通过 Windows 更新把系统升级到 Windows 10 1809 或更高版本（或换一台电脑），"
            "再运行本工具。本次没有下载或修改任何东西。");
}

}  // namespace
}  // namespace kestrune
