#include "platform/win32/user_variables_win.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {

constexpr const wchar_t* kKey = L"Environment";

constexpr const wchar_t* kMachineKey = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// How the value is named in messages.
std::string valuePath(const std::string& name) { return "HKCU\\Environment\\" + name; }
std::string machineValuePath(const std::string& name) {
  return "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment\\" + name;
}

// The variable's text and type as stored under root\subkey; `where` names
// the value in messages.
Result<std::optional<UserVariable>> readVariable(HKEY root, const wchar_t* subkey, const std::string& name,
                                                 const std::string& where) {
  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<UserVariable>();
  if (status != ERROR_SUCCESS) return pathError("read", where, status);

  // RegQueryValueExW, not RegGetValueW or the .NET reader: those expand a
  // REG_EXPAND_SZ value, and what we write back must keep its references.
  const std::wstring wideName = widen(name);
  std::vector<BYTE> data(1024);
  DWORD type = 0;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));  // the value may grow between the two calls
      continue;
    }
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<UserVariable>();
    if (status != ERROR_SUCCESS) return pathError("read", where, status);
    data.resize(size);
    break;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    return Error::make(where + " 不是文本值（类型 " + std::to_string(type) + "）");

  // The stored text need not end with a terminating zero, and an odd last byte
  // is no character.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // UTF-8 has no form for an unpaired surrogate, which a folder name may hold:
  // the text would come back with U+FFFD in its place, and a value written
  // from it would name another folder there.
  std::optional<std::string> exact = narrowExactly(text);
  if (!exact)
    return Error::make(where + " 里有无法原样读出的字符（不成对的 UTF-16 代理项），本工具不改动它");
  return std::optional<UserVariable>(UserVariable{std::move(*exact), type == REG_EXPAND_SZ});
}

}  // namespace

Result<std::optional<UserVariable>> Win32UserVariables::read(const std::string& name) const {
  return readVariable(HKEY_CURRENT_USER, kKey, name, valuePath(name));
}

Result<std::optional<UserVariable>> Win32UserVariables::readMachine(const std::string& name) const {
  return readVariable(HKEY_LOCAL_MACHINE, kMachineKey, name, machineValuePath(name));
}

Error Win32UserVariables::write(const std::string& name, const UserVariable& variable) {
  RegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return pathError("write", valuePath(name), status);
  std::wstring text = widen(variable.text);
  DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with its zero
  status = RegSetValueExW(key.get(), widen(name).c_str(), 0,
                          variable.expandable ? REG_EXPAND_SZ : REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  if (status != ERROR_SUCCESS) return pathError("write", valuePath(name), status);
  return {};
}

Error Win32UserVariables::remove(const std::string& name) {
  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status == ERROR_SUCCESS) status = RegDeleteValueW(key.get(), widen(name).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return pathError("delete", valuePath(name), status);
  return {};
}

std::string Win32UserVariables::expand(const std::string& text) const {
  std::wstring wide = widen(text);
  std::wstring expanded(wide.size() + 256, L'\0');
  for (;;) {
    DWORD n = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(),
                                        static_cast<DWORD>(expanded.size()));
    // On failure the caller gets its text back unexpanded.
    if (n == 0) return text;
    // A larger n is the length needed: 10 characters start with a buffer of 266, an answer of 300
    // enlarges it to 300, and the next pass leaves 299 without the zero.
    if (n <= expanded.size()) {
      expanded.resize(n - 1);  // n counts the terminating zero
      return narrow(expanded);
    }
    expanded.resize(n);
  }
}

Win32UserVariables::Win32UserVariables(std::chrono::milliseconds perWindowLimit)
    : perWindowLimit_(perWindowLimit), idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

Win32UserVariables::~Win32UserVariables() {
  finishAnnouncing();
  if (idle_) CloseHandle(idle_);
}

void Win32UserVariables::announceChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  asked_ = true;
  if (sending_) return;  // the thread sends it once more when done
  if (sender_.joinable()) sender_.join();  // finished: it only has to be reaped
  sending_ = true;
  if (idle_) ResetEvent(idle_);
  sender_ = std::thread([this] { announceUntilNoneAsked(); });
}

void Win32UserVariables::finishAnnouncing() {
  // The announcement reaches this thread's own windows too, and they answer
  // only while the thread takes the messages sent to it: so it does, while
  // it waits, instead of holding the announcement up.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!sending_) break;
    }
    if (!idle_) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return !sending_; });
      break;
    }
    if (MsgWaitForMultipleObjects(1, &idle_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG message;
      // Handles what was sent; anything posted stays for the thread's own loop.
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (sender_.joinable()) sender_.join();
}

void Win32UserVariables::announceUntilNoneAsked() {
  const UINT limit = static_cast<UINT>(perWindowLimit_.count());
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!asked_) {
        sending_ = false;
        if (idle_) SetEvent(idle_);
        done_.notify_all();
        return;
      }
      asked_ = false;
    }
    // The text travels by pointer, which only the sending functions carry
    // across processes; SMTO_ABORTIFHUNG passes over hung windows at once,
    // but each busy one may take the whole limit.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, limit,
                        &answer);
  }
}

}  // namespace kestrune::win32
