// Windows path pieces, as plain text: the program's paths are UTF-8 strings
// with backslash separators wherever they come from.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The folder that holds path: everything before its last separator, or the
// empty text when it has none.
inline std::string parentFolder(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

}  // namespace kestrune
