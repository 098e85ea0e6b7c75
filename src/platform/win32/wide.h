// UTF-8 inside the program, UTF-16 at the Win32 boundary: these two helpers are
// the only conversion between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The same, but nothing for text that UTF-8 cannot carry as it is (an
// unpaired surrogate, which narrow turns into U+FFFD): for a value that may be
// written back.
std::optional<std::string> narrowExactly(std::wstring_view utf16);

}  // namespace kestrune::win32
