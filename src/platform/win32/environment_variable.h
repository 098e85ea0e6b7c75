// Reading our own process's environment, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::win32 {

// The variable's value; nothing when it is not set. A variable set to the
// empty string is an empty value.
std::optional<std::string> environmentVariable(std::string_view name);

}  // namespace kestrune::win32
