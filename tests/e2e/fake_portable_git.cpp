// Stands in for the portable Git's 7-Zip self-extractor in the end-to-end
// runs: with "-y" and "-o<folder>" it unpacks a tiny "Git" (bin\bash.exe and
// a marker) into the folder; anything else is a usage error, as with 7-Zip.
//
// With KESTRUNE_TEST_SLOW_GIT set to a file path it unpacks slowly, as the
// real archive's thousands of files do: it creates that file when it begins,
// then writes bin\bash.exe, a few more files with pauses between them, and
// the marker last, so that a test can stop it halfway.
#include "platform/win32/win32.h"

#include <string>

namespace {

bool write(const std::wstring& path, const char* text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
  return ok;
}

std::wstring slowSignal() {
  wchar_t value[MAX_PATH * 4] = {};
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SLOW_GIT", value, MAX_PATH * 4);
  return n > 0 && n < MAX_PATH * 4 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool yes = false;
  std::wstring out;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"-y") yes = true;
    else if (arg.rfind(L"-o", 0) == 0) out = arg.substr(2);
  }
  if (!yes || out.empty()) return 7;
  const std::wstring signal = slowSignal();
  if (!signal.empty() && !write(signal, "extracting")) return 2;
  CreateDirectoryW(out.c_str(), nullptr);
  CreateDirectoryW((out + L"\\bin").c_str(), nullptr);
  if (!write(out + L"\\bin\\bash.exe", "not really bash")) return 2;
  if (!signal.empty()) {
    CreateDirectoryW((out + L"\\usr").c_str(), nullptr);
    for (int i = 1; i <= 8; ++i) {
      Sleep(500);
      if (!write(out + L"\\usr\\part-" + std::to_wstring(i) + L".dll", "filler")) return 2;
    }
  }
  if (!write(out + L"\\extracted-by-test-double.txt", "ok")) return 2;
  return 0;
}
