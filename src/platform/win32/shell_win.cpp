#include "platform/win32/shell_win.h"

#include "platform/win32/win32.h"
// clang-format off
#include <objbase.h>
#include <objidl.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace kestrune::win32 {

namespace {

// A COM error as the program's error: Win32 errors wrapped in an HRESULT keep
// their own number, so the message and the code are the system's.
Error comError(const std::string& operation, const std::string& path, HRESULT result) {
  const auto code = static_cast<std::uint32_t>(HRESULT_FACILITY(result) == FACILITY_WIN32
                                                   ? HRESULT_CODE(result)
                                                   : static_cast<std::uint32_t>(result));
  return pathError(operation, path, code);
}

// Holds a COM interface and releases it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, for as long as the object lives. A thread that
// already has COM in another model keeps it: the shortcut object works in
// both.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

}  // namespace

namespace {

Result<std::string> knownFolder(REFKNOWNFOLDERID id, const char* name, DWORD flags = 0) {
  wchar_t* path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, flags, nullptr, &path);
  std::wstring folder = SUCCEEDED(result) && path ? std::wstring(path) : std::wstring();
  CoTaskMemFree(path);  // also when the call failed, as documented
  if (FAILED(result)) return comError("SHGetKnownFolderPath", name, result);
  return narrow(folder);
}

}  // namespace

Result<std::string> Win32Shell::desktopFolder() const { return knownFolder(FOLDERID_Desktop, "Desktop"); }

// Not verified: a Programs folder that is not there yet (a new profile, a
// cleaned Start menu) is where the shortcut goes all the same, and the
// caller makes it.
Result<std::string> Win32Shell::programsFolder() const {
  return knownFolder(FOLDERID_Programs, "Programs", KF_FLAG_DONT_VERIFY);
}

Result<std::string> Win32Shell::systemFolder() const {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return pathError("GetSystemDirectory", "System32", GetLastError());
  return narrow(std::wstring(buffer, length));
}

Error Win32Shell::saveShortcut(const std::string& path, const ShellLink& link) {
  const std::string operation = "save shortcut";
  ComScope com;
  if (FAILED(com.result())) return comError(operation, path, com.result());
  ComPtr<IShellLinkW> shortcut;
  HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shortcut.out());
  if (FAILED(result)) return comError(operation, path, result);
  if (FAILED(result = shortcut->SetPath(widen(link.target).c_str())) ||
      FAILED(result = shortcut->SetArguments(widen(link.arguments).c_str())) ||
      FAILED(result = shortcut->SetWorkingDirectory(widen(link.workingFolder).c_str())) ||
      FAILED(result = shortcut->SetIconLocation(widen(link.iconFile).c_str(), link.iconIndex)) ||
      FAILED(result = shortcut->SetDescription(widen(link.description).c_str())))
    return comError(operation, path, result);
  ComPtr<IPersistFile> file;
  if (FAILED(result = shortcut->QueryInterface(IID_IPersistFile, file.out())))
    return comError(operation, path, result);
  if (FAILED(result = file->Save(widen(path).c_str(), TRUE))) return comError(operation, path, result);
  return {};
}

Result<ShellLink> Win32Shell::readShortcut(const std::string& path) const {
  const std::string operation = "read shortcut";
  ComScope com;
  if (FAILED(com.result())) return comError(operation, path, com.result());
  ComPtr<IShellLinkW> shortcut;
  HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shortcut.out());
  if (FAILED(result)) return comError(operation, path, result);
  ComPtr<IPersistFile> file;
  if (FAILED(result = shortcut->QueryInterface(IID_IPersistFile, file.out())))
    return comError(operation, path, result);
  if (FAILED(result = file->Load(widen(path).c_str(), STGM_READ))) return comError(operation, path, result);
  // INFOTIPSIZE is the longest text a shortcut's fields hold.
  std::wstring buffer(INFOTIPSIZE + 1, L'\0');
  auto text = [&buffer] { return narrow(std::wstring(buffer.c_str())); };
  ShellLink link;
  buffer[0] = 0;
  // The raw path: what was saved, not the target as it resolves today.
  if (FAILED(result = shortcut->GetPath(buffer.data(), INFOTIPSIZE, nullptr, SLGP_RAWPATH)))
    return comError(operation, path, result);
  link.target = text();
  buffer[0] = 0;
  if (FAILED(result = shortcut->GetArguments(buffer.data(), INFOTIPSIZE))) return comError(operation, path, result);
  link.arguments = text();
  buffer[0] = 0;
  if (FAILED(result = shortcut->GetWorkingDirectory(buffer.data(), INFOTIPSIZE)))
    return comError(operation, path, result);
  link.workingFolder = text();
  buffer[0] = 0;
  int icon = 0;
  if (FAILED(result = shortcut->GetIconLocation(buffer.data(), INFOTIPSIZE, &icon)))
    return comError(operation, path, result);
  link.iconFile = text();
  link.iconIndex = icon;
  buffer[0] = 0;
  if (FAILED(result = shortcut->GetDescription(buffer.data(), INFOTIPSIZE))) return comError(operation, path, result);
  link.description = text();
  return link;
}

}  // namespace kestrune::win32
