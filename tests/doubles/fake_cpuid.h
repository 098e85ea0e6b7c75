// A processor as CPUID describes it: the highest basic and extended leaves,
// leaf 1's ecx and a brand text; any other leaf answers all zero.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/processor.h"

namespace kestrune::testing {

class FakeCpuid final : public Cpuid {
 public:
  FakeCpuid(std::uint32_t maxLeaf, std::uint32_t leaf1Ecx, const std::string& brand = {}) {
    leaves[0].eax = maxLeaf;
    leaves[1].ecx = leaf1Ecx;
    if (brand.empty()) return;
    leaves[0x80000000].eax = 0x80000008;
    // Four characters to a register, the first in the lowest byte, as the
    // processor hands them out; zero-filled to 48.
    std::string text = brand;
    text.resize(48, '\0');
    for (std::uint32_t i = 0; i < 12; ++i) {
      std::uint32_t word = 0;
      for (int b = 3; b >= 0; --b) word = word << 8 | static_cast<unsigned char>(text[4 * i + b]);
      CpuidRegisters& r = leaves[0x80000002 + i / 4];
      (i % 4 == 0 ? r.eax : i % 4 == 1 ? r.ebx : i % 4 == 2 ? r.ecx : r.edx) = word;
    }
  }
  CpuidRegisters query(std::uint32_t leaf) const override {
    auto it = leaves.find(leaf);
    return it == leaves.end() ? CpuidRegisters{} : it->second;
  }
  std::map<std::uint32_t, CpuidRegisters> leaves;
};

}  // namespace kestrune::testing
