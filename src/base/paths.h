// Windows path pieces, as plain text: the program's paths are UTF-8 strings
// with backslash separators wherever they come from.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kestrune {

inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// Joins Windows path parts with single backslashes. An empty base leaves the
// rest relative (an unset variable must not turn into a root folder), and a
// base that already ends in a separator gets no second one.
inline std::string joinPath(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string path(base);
  for (std::string_view part : parts) {
    if (!path.empty() && !isPathSeparator(path.back())) path += '\\';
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

// The same, except that a drive's root keeps its separator ("X:\\" for
// "X:\\git.exe"): a folder that stays on its drive, where "X:" would mean the
// current folder there.
inline std::string parentFolderOnDrive(std::string_view path) {
  std::string parent = parentFolder(path);
  if (!parent.empty() && parent.back() == ':' && parent.size() < path.size()) parent += path[parent.size()];
  return parent;
}

// A full path that cannot depend on the current folder or drive: "C:\..." or
// "\\server\share...", with either slash.
inline bool isAbsolutePath(std::string_view path) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && isPathSeparator(path[2])) return true;
  return path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) && !isPathSeparator(path[2]);
}

// Whether two paths name one file or folder as Windows compares names: ASCII
// letters in any case, either separator, trailing separators ignored.
inline bool samePath(std::string_view a, std::string_view b) {
  auto comparable = [](std::string_view path) {
    std::string text = lowerASCII(path);
    for (char& c : text)
      if (c == '/') c = '\\';
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
  };
  return comparable(a) == comparable(b);
}

}  // namespace kestrune
