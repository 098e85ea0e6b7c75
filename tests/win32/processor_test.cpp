// CPUID for real: the machine that runs these tests also runs the real
// claude.exe in the end-to-end runs, so its processor must pass the rule,
// with the registers read in the order the rule takes them.
#include <gtest/gtest.h>

#include "platform/win32/processor_win.h"
#include "setup/windows_version.h"

namespace kestrune {
namespace {

TEST(Win32Cpuid, TheProcessorRunningTheTestsHasWhatClaudeCodeNeeds) {
  const win32::Win32Cpuid cpuid;
  const CpuidRegisters vendor = cpuid.query(0);
  EXPECT_GE(vendor.eax, 1u);
  // "GenuineIntel" or "AuthenticAMD": ebx, edx, ecx in that order.
  std::string name;
  for (std::uint32_t word : {vendor.ebx, vendor.edx, vendor.ecx})
    for (int b = 0; b < 4; ++b) name += static_cast<char>((word >> (8 * b)) & 0xFF);
  EXPECT_TRUE(name == "GenuineIntel" || name == "AuthenticAMD") << name;
  const ProcessorFeatures features = processorFeatures(cpuid);
  EXPECT_TRUE(features.sse42);
  EXPECT_TRUE(features.popcnt);
  EXPECT_FALSE(features.name.empty());
  EXPECT_TRUE(processorRunsClaudeCode(Machine::X64, cpuid)) << features.name;
}

}  // namespace
}  // namespace kestrune
