// Windows error numbers turned into the program's error values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::win32 {

// The system's own text for an error number, without the trailing line break.
std::string systemMessage(std::uint32_t code);
// "operation path: system text", keeping the number.
Error pathError(std::string_view operation, std::string_view path, std::uint32_t code);

}  // namespace kestrune::win32
