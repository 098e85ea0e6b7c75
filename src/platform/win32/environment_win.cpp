#include "platform/win32/environment_win.h"

#include "platform/win32/environment_variable.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

namespace kestrune::win32 {

namespace {

// ntdll and kernel32 are mapped into every process: no search, no planting.
template <typename F>
F loadedFunction(const wchar_t* module, const char* name) {
  HMODULE loaded = GetModuleHandleW(module);
  return loaded ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(loaded, name))) : nullptr;
}

constexpr USHORT kMachineArm64 = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64

}  // namespace

std::string Win32Environment::homeDir() const {
  return variable("USERPROFILE").value_or(std::string());
}

std::string Win32Environment::tempDir() const {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  std::wstring path(buffer, n <= MAX_PATH + 1 ? n : 0);
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return narrow(path);
}

std::optional<std::string> Win32Environment::variable(const std::string& name) const {
  return environmentVariable(name);
}

void Win32Environment::unsetVariable(const std::string& name) {
  SetEnvironmentVariableW(widen(name).c_str(), nullptr);
}

// The machine and the real version are asked of functions found at run time,
// so that the exe still starts on a Windows that lacks them and can tell the
// user what is wrong.
Machine Win32Environment::nativeMachine() const {
  // Windows 10 1511 and later; before it there was no Windows on ARM that
  // runs x64 programs, so a missing function means an x64 machine.
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  auto isWow64Process2 = loadedFunction<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native) &&
      native == kMachineArm64)
    return Machine::Arm64;
  return Machine::X64;
}

WindowsVersion realWindowsVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = loadedFunction<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion is in every Windows NT; should it fail, nothing is known.
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return {};
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace kestrune::win32
