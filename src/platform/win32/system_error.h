// Windows error numbers turned into the program's error values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

// The text Windows has for an error number, without the trailing line break;
// nothing when it has none. With a module, that module's own message table
// is searched before the system's: WinHTTP keeps its texts in winhttp.dll.
std::optional<std::string> messageText(std::uint32_t code, HMODULE module = nullptr);
// The system's own text for an error number, or "Windows error N" without one.
std::string systemMessage(std::uint32_t code);
// "operation path: system text", keeping the number.
Error pathError(std::string_view operation, std::string_view path, std::uint32_t code);

}  // namespace kestrune::win32
