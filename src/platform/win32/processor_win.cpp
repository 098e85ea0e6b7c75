#include "platform/win32/processor_win.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <intrin.h>
#define KESTRUNE_HAS_CPUID 1
#endif

namespace kestrune::win32 {

CpuidRegisters Win32Cpuid::query(std::uint32_t leaf) const {
  CpuidRegisters answer;
#ifdef KESTRUNE_HAS_CPUID
  int registers[4] = {0, 0, 0, 0};
  __cpuidex(registers, static_cast<int>(leaf), 0);
  answer.eax = static_cast<std::uint32_t>(registers[0]);
  answer.ebx = static_cast<std::uint32_t>(registers[1]);
  answer.ecx = static_cast<std::uint32_t>(registers[2]);
  answer.edx = static_cast<std::uint32_t>(registers[3]);
#else
  (void)leaf;
#endif
  return answer;
}

}  // namespace kestrune::win32
