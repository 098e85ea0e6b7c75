// The local time, as Windows keeps it.
#pragma once

#include "platform/clock.h"

namespace kestrune::win32 {

class Win32Clock final : public Clock {
 public:
  LocalTime now() const override;
};

}  // namespace kestrune::win32
