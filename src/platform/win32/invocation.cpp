#include "platform/win32/invocation.h"

#include <string_view>

#include "platform/command_line.h"
#include "platform/disk_paths.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"
// clang-format off
#include <shellapi.h>
// clang-format on

namespace kestrune::win32 {

namespace {

// The longest path the system hands out, "\\?\" form included.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::string programPath() {
  // A path beyond MAX_PATH is cut short with no other sign than a full
  // buffer: grow it until the path fits.
  std::wstring path;
  for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
    path.resize(size);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
    if (n == 0) return {};
    if (n < size) {
      path.resize(n);
      return usableFolderForm(narrow(path));
    }
  }
  return {};
}

std::string programFolder() {
  const std::string path = programPath();
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : usableFolderForm(path.substr(0, cut));
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return argumentsAsTyped(args);
}

std::string fullPath(const std::string& path) {
  const std::wstring wide = widen(path);
  std::wstring full(kLongestPath, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), kLongestPath, full.data(), nullptr);
  if (n == 0 || n >= kLongestPath) return path;
  full.resize(n);
  return usableFolderForm(narrow(full));
}

}  // namespace kestrune::win32
