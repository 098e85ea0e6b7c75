// The time from starting a program to its first dialog on the screen, for
// scripts/bench.sh:
//   welcome_bench PROGRAM [ARGUMENTS]
//                      starts PROGRAM, waits until a visible window titled
//                      "Kestrune" of its process is there, prints "seconds S"
//                      for that wait, then closes the window as its close box
//                      would and waits for the program to end
// The program's welcome question is timed against minimal_dialog, which shows
// the same question and does nothing else.

#include "platform/win32/win32.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK findDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t title[16] = {};
  if (pid == search->pid && IsWindowVisible(window) && GetWindowTextW(window, title, 16) &&
      std::wstring(title) == L"Kestrune") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: welcome_bench PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) commandLine += L" " + std::wstring(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  auto started = std::chrono::steady_clock::now();
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
    return 1;
  }
  Search search{process.dwProcessId, nullptr};
  // Only a guard against a program that never shows its dialog.
  const auto giveUp = started + std::chrono::seconds(60);
  while (!search.found) {
    EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0 || std::chrono::steady_clock::now() > giveUp) {
      std::fprintf(stderr, "no dialog came\n");
      TerminateProcess(process.hProcess, 1);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("seconds %.3f\n", took.count());
  PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
