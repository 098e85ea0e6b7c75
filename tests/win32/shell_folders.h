// The user's shell folders in the registry, which the shell's known-folder
// calls read (under Wine they ignore a USERPROFILE given to the process).
#pragma once

#include "platform/win32/win32.h"

#include <string>
#include <vector>

namespace kestrune::testing {

// A folder the shell reports (the Desktop, the Start menu's Programs), which
// Wine takes from the user's shell folders in the registry, as Windows does
// for a Desktop redirected to OneDrive: set to a folder of the test's own
// until the end of the scope.
class RedirectedShellFolder {
 public:
  RedirectedShellFolder(std::wstring name, const std::wstring& folder) : name_(std::move(name)) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                    &key_, nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type_, old_.data(), &size) == ERROR_SUCCESS)
        had_ = true;
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    set_ = RegSetValueExW(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                          static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~RedirectedShellFolder() {
    if (had_)
      RegSetValueExW(key_, name_.c_str(), 0, type_, old_.data(), static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueW(key_, name_.c_str());
    RegCloseKey(key_);
  }
  RedirectedShellFolder(const RedirectedShellFolder&) = delete;
  RedirectedShellFolder& operator=(const RedirectedShellFolder&) = delete;
  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring name_;
  HKEY key_ = nullptr;
  DWORD type_ = REG_SZ;
  std::vector<BYTE> old_;
  bool had_ = false;
  bool set_ = false;
};

// The Desktop the shell reports.
class RedirectedDesktop : public RedirectedShellFolder {
 public:
  explicit RedirectedDesktop(const std::wstring& folder) : RedirectedShellFolder(L"Desktop", folder) {}
};

}  // namespace kestrune::testing
