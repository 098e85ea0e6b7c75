// CPUID of the processor this program runs on.
#pragma once

#include "platform/processor.h"

namespace kestrune::win32 {

class Win32Cpuid final : public Cpuid {
 public:
  CpuidRegisters query(std::uint32_t leaf) const override;
};

}  // namespace kestrune::win32
