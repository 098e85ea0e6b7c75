// Small I/O helpers for the stand-alone programs the Windows tests start in
// place of real ones (a launcher child, powershell.exe, claude.exe, the Git
// self-extractor) and for the tests that read what those wrote. The programs
// link nothing of the product but its UTF-8/UTF-16 conversion, so these stay
// header-only.
#pragma once

#include "platform/win32/win32.h"

#include <optional>
#include <string>

#include "platform/win32/wide.h"

namespace kestrune::testing {

using win32::narrow;
using win32::widen;

// Everything, or as much as the handle takes before an error.
inline void writeTo(HANDLE handle, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, data.data() + done, static_cast<DWORD>(data.size() - done), &written,
                   nullptr))
      return;
    done += written;
  }
}

// Creates or replaces the file; false when it could not be written whole.
inline bool writeWholeFile(const std::wstring& path, const std::string& data) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == data.size();
}

// The file's bytes, or nothing when it cannot be opened; others may still be
// writing or deleting it.
inline std::string readWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

// The variable's value, or nothing when it is not set.
inline std::optional<std::wstring> variable(const std::wstring& name) {
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), n));
  return value;
}

}  // namespace kestrune::testing
