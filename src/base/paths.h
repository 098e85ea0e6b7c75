// Windows path pieces, as plain text: the program's paths are UTF-8 strings
// with backslash separators wherever they come from.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrune {

// Joins Windows path parts with single backslashes. An empty base leaves the
// rest relative (an unset variable must not turn into a root folder), and a
// base that already ends in a separator gets no second one.
inline std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string path(base);
  for (std::string_view part : parts) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += part;
  }
  return path;
}

// The folder that holds path: everything before its last separator, or the
// empty text when it has none.
inline std::string parentFolder(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// A full path that cannot depend on the current folder or drive: "C:\..." or
// "\\server\share...", with either slash.
inline bool isAbsolutePath(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) return true;
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace kestrune
