// HKCU\Environment read and written directly, as raw bytes with their type,
// independently of the product's code; and a guard that puts a value back as
// it was, so a test leaves the user environment of the shared prefix as it
// found it.
#pragma once

#include "platform/win32/win32.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  // A text value with its terminating zero, as Windows writes one.
  static RawValue text(DWORD type, const std::wstring& value) {
    RawValue raw{type, {}};
    const BYTE* p = reinterpret_cast<const BYTE*>(value.c_str());
    raw.bytes.assign(p, p + (value.size() + 1) * sizeof(wchar_t));
    return raw;
  }
  bool operator==(const RawValue&) const = default;
};

inline std::optional<RawValue> readUserValue(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  RawValue raw;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &raw.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    raw.bytes.resize(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &raw.type, raw.bytes.data(), &size);
    raw.bytes.resize(size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return raw;
}

inline bool writeUserValue(const std::wstring& name, const RawValue& raw) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS status = RegSetValueExW(key, name.c_str(), 0, raw.type, raw.bytes.data(),
                                  static_cast<DWORD>(raw.bytes.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

inline void deleteUserValue(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
}

// Puts the value back as it was (or deletes it, if there was none) when the
// scope ends.
class SavedUserValue {
 public:
  explicit SavedUserValue(std::wstring name)
      : name_(std::move(name)), saved_(readUserValue(name_)) {}
  ~SavedUserValue() {
    if (saved_)
      writeUserValue(name_, *saved_);
    else
      deleteUserValue(name_);
  }
  SavedUserValue(const SavedUserValue&) = delete;
  SavedUserValue& operator=(const SavedUserValue&) = delete;

 private:
  std::wstring name_;
  std::optional<RawValue> saved_;
};

}  // namespace kestrune::testing
