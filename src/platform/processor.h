// What the processor says of itself through its CPUID instruction.
#pragma once

#include <cstdint>

namespace kestrune {

// The four registers CPUID answers a leaf with (sub-leaf 0).
struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

class Cpuid {
 public:
  virtual ~Cpuid() = default;
  // The answer for leaf as the processor gives it: a leaf above the highest
  // it names (leaf 0's eax, 0x80000000's for the extended ones) answers with
  // whatever it answers. All zero where there is no CPUID (not an x86 build).
  virtual CpuidRegisters query(std::uint32_t leaf) const = 0;
};

}  // namespace kestrune
