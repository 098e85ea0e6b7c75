#include "platform/program_search.h"

#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace kestrune {

namespace {

// PATH entries, split on ';' outside double quotes, quotes removed: an entry
// may be written "C:\Program Files\x" with its quotes.
std::vector<std::string> pathFolders(std::string_view path) {
  std::vector<std::string> folders;
  std::string current;
  bool inQuotes = false;
  for (char c : path) {
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ';' && !inQuotes) {
      folders.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  folders.push_back(std::move(current));
  return folders;
}

std::vector<std::string> executableExtensions(std::string_view list) {
  if (list.empty()) list = ".com;.exe;.bat;.cmd";
  std::vector<std::string> extensions;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string ext(list.substr(start, end - start));
    start = end + 1;
    if (ext.empty()) continue;
    if (ext[0] != '.') ext.insert(0, 1, '.');
    // ASCII letters only: the bytes of a multi-byte UTF-8 character are never
    // in this range.
    extensions.push_back(lowerASCII(ext));
  }
  return extensions;
}

}  // namespace

std::optional<std::string> findProgramOnPath(
    std::string_view name, std::string_view pathValue, std::string_view pathextValue,
    const std::function<bool(const std::string&)>& isFile) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  const bool hasExtension = name.find('.') != std::string_view::npos;
  const std::vector<std::string> extensions = executableExtensions(pathextValue);
  for (std::string folder : pathFolders(pathValue)) {
    if (!isAbsolutePath(folder)) continue;
    while (isPathSeparator(folder.back())) folder.pop_back();  // an absolute path keeps its first part
    std::string base = folder + '\\';
    base += name;
    if (hasExtension && isFile(base)) return base;
    for (const std::string& ext : extensions)
      if (isFile(base + ext)) return base + ext;
  }
  return std::nullopt;
}

}  // namespace kestrune
