// Where Windows would find a program given by its bare name, decided without
// touching the system: the caller supplies PATH, PATHEXT and a test for "is a
// regular file".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The first file found for name in the folders of pathValue, in their order;
// within one folder the name as given (only when it already has a '.'), then
// the name with each extension of pathextValue in its order. An empty
// pathextValue means ".com;.exe;.bat;.cmd". Extensions are written in lower
// case and with a leading '.' even when PATHEXT omits it.
//
// PATH entries are split on ';' outside double quotes and lose their quotes.
// Only absolute entries ("C:\dir", "\\server\share") are searched: an empty
// or relative one ("", ".", "bin", "\dir", "C:dir") would depend on the
// current folder or drive, where a downloaded program of the same name may be
// waiting. Nothing for an empty name or one with a folder, drive or
// separator in it: such a name is not looked up.
std::optional<std::string> findProgramOnPath(
    std::string_view name, std::string_view pathValue, std::string_view pathextValue,
    const std::function<bool(const std::string&)>& isFile);

}  // namespace kestrune
