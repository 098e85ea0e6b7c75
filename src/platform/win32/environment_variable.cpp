#include "platform/win32/environment_variable.h"

#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::wstring wideName = widen(name);
  // The size asked for includes the terminating zero; a value that is there
  // needs at least that one character.
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value;
  for (;;) {
    value.assign(size, L'\0');
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // Another thread may have made the value longer in between: ask again
    // with the size it needs now.
    if (n < size) {
      value.resize(n);
      return narrow(value);
    }
    size = n;
  }
}

}  // namespace kestrune::win32
