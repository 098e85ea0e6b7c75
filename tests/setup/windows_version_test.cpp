#include "setup/windows_version.h"

#include <gtest/gtest.h>

#include "doubles/fake_cpuid.h"

namespace kestrune {
namespace {

using testing::FakeCpuid;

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

// Leaf 1's ecx as qemu-x86_64 reports it for its processor models; the
// Linux build of Claude Code 2.1.296 (the same Bun runtime as the Windows
// one) answers --version on exactly those with both SSE4.2 and POPCNT.
TEST(ProcessorTest, ClaudeCodeNeedsSSE42AndPOPCNTOnX64) {
  struct Case {
    const char* model;
    std::uint32_t maxLeaf, ecx;
    bool runs;
  };
  const Case cases[] = {
      {"Conroe", 10, 0x80000201, false},
      {"Penryn: SSE4.1 only", 10, 0x80082201, false},
      {"Penryn with POPCNT, no SSE4.2", 10, 0x80882201, false},
      {"Penryn with SSE4.2, no POPCNT", 10, 0x80182201, false},
      {"Nehalem", 11, 0x80982201, true},
      {"Westmere", 11, 0x82982203, true},
      {"Westmere without POPCNT", 11, 0x82182203, false},
      {"qemu64, a virtual machine's default", 13, 0x80002001, false},
      {"both bits, but no leaf 1 to have them", 0, 0x00900000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    FakeCpuid cpuid(c.maxLeaf, c.ecx);
    EXPECT_EQ(processorRunsClaudeCode(Machine::X64, cpuid), c.runs);
    // Windows on ARM installs the ARM64 build, whatever the emulated x64
    // processor reports, even nothing at all.
    EXPECT_TRUE(processorRunsClaudeCode(Machine::Arm64, cpuid));
  }
  EXPECT_TRUE(processorRunsClaudeCode(Machine::Arm64, FakeCpuid(0, 0)));
}

TEST(ProcessorTest, TheTextNamesTheProcessorAndWhatItLacks) {
  const std::string need =
      "Claude Code 需要支持 SSE4.2 和 POPCNT 指令的处理器（Intel 2008 年的酷睿 i7 以后、AMD 2011 年的推土机以后的处理器），";
  const std::string rest =
      "，无法运行 Claude Code。\n\n如果这是一台虚拟机，请在虚拟机的设置里把处理器类型改为与主机相同（例如 host 直通）后再运行本工具；"
      "否则请换一台较新的电脑。本次没有下载或修改任何东西。";
  struct Case {
    FakeCpuid cpuid;
    std::string shown;
  };
  const Case cases[] = {
      {FakeCpuid(10, 0x80082201, "Intel Core 2 Duo P9xxx (Penryn Class Core 2)"),
       "这台电脑的处理器（Intel Core 2 Duo P9xxx (Penryn Class Core 2)）不支持 SSE4.2 和 POPCNT"},
      // Intel pads its brand text with spaces in front.
      {FakeCpuid(11, 0x82182203, "       Intel(R) Xeon(R) CPU E5620  @ 2.40GHz"),
       "这台电脑的处理器（Intel(R) Xeon(R) CPU E5620  @ 2.40GHz）不支持 POPCNT"},
      {FakeCpuid(10, 0x80882201), "这台电脑的处理器不支持 SSE4.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(processorTooOldText(c.cpuid), need + c.shown + rest);
  }
  // The registers exactly as qemu's Penryn model gave them.
  FakeCpuid penryn(10, 0x80082201);
  penryn.leaves[0x80000000].eax = 0x80000008;
  penryn.leaves[0x80000002] = {0x65746e49, 0x6f43206c, 0x32206572, 0x6f754420};
  penryn.leaves[0x80000003] = {0x78395020, 0x28207878, 0x726e6550, 0x43206e79};
  penryn.leaves[0x80000004] = {0x7373616c, 0x726f4320, 0x29322065, 0x00000000};
  EXPECT_EQ(processorFeatures(penryn).name, "Intel Core 2 Duo P9xxx (Penryn Class Core 2)");
  // Without the extended leaves there is no name to show.
  FakeCpuid nameless(10, 0x80082201);
  nameless.leaves[0x80000000].eax = 0x80000001;
  nameless.leaves[0x80000002] = {0x65746e49, 0, 0, 0};
  EXPECT_EQ(processorFeatures(nameless).name, "");
}

}  // namespace
}  // namespace kestrune
