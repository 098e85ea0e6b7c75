#include "platform/win32/app_entries_win.h"

#include <cstring>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {

constexpr const wchar_t* kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring keyOf(const std::string& id) { return std::wstring(kUninstall) + L"\\" + widen(id); }
// How the key is named in messages.
std::string keyName(const std::string& id) {
  return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + id;
}

}  // namespace

Result<std::optional<AppEntry>> Win32AppEntries::read(const std::string& id) const {
  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, keyOf(id).c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<AppEntry>();
  if (status != ERROR_SUCCESS) return pathError("read", keyName(id), status);
  AppEntry entry;
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(4096);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      --index;  // the same value again, with room for it
      continue;
    }
    if (status != ERROR_SUCCESS) return pathError("read", keyName(id), status);
    const std::string valueName = narrow(std::wstring(name.data(), nameLength));
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text(size / sizeof(wchar_t), L'\0');
      if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      entry.texts[valueName] = narrow(text);
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      memcpy(&number, data.data(), sizeof number);
      entry.numbers[valueName] = number;
    }
  }
  return std::optional<AppEntry>(std::move(entry));
}

Error Win32AppEntries::write(const std::string& id, const AppEntry& entry) {
  RegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, keyOf(id).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return pathError("write", keyName(id), status);
  for (const auto& [name, value] : entry.texts) {
    const std::wstring text = widen(value);
    status = RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return pathError("write", keyName(id) + "\\" + name, status);
  }
  for (const auto& [name, value] : entry.numbers) {
    const DWORD number = value;
    status = RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof number);
    if (status != ERROR_SUCCESS) return pathError("write", keyName(id) + "\\" + name, status);
  }
  return {};
}

Error Win32AppEntries::remove(const std::string& id) {
  // The entry has values only, no keys below it: RegDeleteKeyW takes it whole.
  LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, keyOf(id).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return pathError("delete", keyName(id), status);
  return {};
}

}  // namespace kestrune::win32
