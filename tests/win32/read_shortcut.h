// A shortcut file read back through the shell's own object, for the tests
// that check what the program saved.
#pragma once

#include <windows.h>
// clang-format off
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace kestrune {

// A shortcut file read back through the shell's own object.
struct ReadShortcut {
  std::wstring target, arguments, workingFolder, iconFile, description;
  int iconIndex = -1;
};

inline std::optional<ReadShortcut> readShortcut(const std::string& path) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<ReadShortcut> read;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(win32::widen(path).c_str(), STGM_READ))) {
    ReadShortcut r;
    std::vector<wchar_t> buffer(32768);
    auto text = [&buffer] { return std::wstring(buffer.data()); };
    buffer[0] = 0;
    link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, SLGP_RAWPATH);
    r.target = text();
    buffer[0] = 0;
    link->GetArguments(buffer.data(), static_cast<int>(buffer.size()));
    r.arguments = text();
    buffer[0] = 0;
    link->GetWorkingDirectory(buffer.data(), static_cast<int>(buffer.size()));
    r.workingFolder = text();
    buffer[0] = 0;
    link->GetIconLocation(buffer.data(), static_cast<int>(buffer.size()), &r.iconIndex);
    r.iconFile = text();
    buffer[0] = 0;
    link->GetDescription(buffer.data(), static_cast<int>(buffer.size()));
    r.description = text();
    read = r;
  }
  if (file) file->Release();
  if (link) link->Release();
  if (SUCCEEDED(com)) CoUninitialize();
  return read;
}


// Windows PowerShell in the system folder, by its full path.
inline std::wstring systemPowerShellPath() {
  wchar_t system[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  return std::wstring(system, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

}  // namespace kestrune
