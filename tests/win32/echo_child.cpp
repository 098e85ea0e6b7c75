// A child for the process launcher tests. Its arguments are a small script,
// run from left to right:
//   print ARG...        the exe's path, the raw command line and the argument
//                       vector as both the C runtime and CommandLineToArgvW
//                       split it, every field ended by a NUL byte
//   out TEXT / err TEXT write TEXT to standard output / standard error
//   flood BYTES         BYTES to each of the two, in alternating chunks
//   grandchild MS       start a copy of itself that sleeps MS holding our
//                       standard output, and write "grandchild=PID\n"
//   startup             "show=N console=WINDOW\n": the window state asked
//                       for (-1 for none) and our console's window: none,
//                       shown or hidden
//   job                 "job=1\n" inside a job object, else "job=0\n"
//   stdin               "stdin=" and whatever standard input gives, "\n"
//   env                 every "NAME=value" entry of our environment, in its
//                       order, each ended by a NUL byte
//   write-handle H TEXT write TEXT to handle number H, if it is one of ours
//   tofile PATH         from here on, append what would go to standard output
//                       to PATH instead
//   sleep MS / exit N
// Without arguments it names itself, so a test can tell it was started.
#include "platform/win32/win32.h"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "child_io.h"
#include "echo_child.h"

namespace {

using namespace kestrune::testing;

std::wstring outputFile;

void out(const std::string& data) {
  if (outputFile.empty()) return writeTo(GetStdHandle(STD_OUTPUT_HANDLE), data);
  HANDLE file =
      CreateFileW(outputFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  writeTo(file, data);
  CloseHandle(file);
}

std::wstring ownPath() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, n);
}

void print(int argc, wchar_t** argv) {
  std::string text = narrow(ownPath()) + '\0' + narrow(GetCommandLineW()) + '\0';
  text += std::to_string(argc - 1) + '\0';
  for (int i = 1; i < argc; ++i) text += narrow(argv[i]) + '\0';
  int shellCount = 0;
  wchar_t** shellArgs = CommandLineToArgvW(GetCommandLineW(), &shellCount);
  text += std::to_string(shellCount > 0 ? shellCount - 1 : 0) + '\0';
  for (int i = 1; i < shellCount; ++i) text += narrow(shellArgs[i]) + '\0';
  LocalFree(shellArgs);
  out(text);
}

void flood(unsigned long long bytes) {
  using kestrune::testing::floodChunk;
  using kestrune::testing::kFloodChunk;
  for (size_t index = 0; bytes > 0; ++index) {
    size_t size = bytes < kFloodChunk ? static_cast<size_t>(bytes) : kFloodChunk;
    writeTo(GetStdHandle(STD_OUTPUT_HANDLE), floodChunk('o', index, size));
    writeTo(GetStdHandle(STD_ERROR_HANDLE), floodChunk('e', index, size));
    bytes -= size;
  }
}

void startGrandchild(const std::wstring& milliseconds) {
  HANDLE inheritable = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                  &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS);
  std::wstring self = ownPath();
  std::wstring commandLine = L"\"" + self + L"\" sleep " + milliseconds;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = inheritable;
  startup.hStdError = inheritable;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    out("grandchild=failed\n");
    return;
  }
  out("grandchild=" + std::to_string(info.dwProcessId) + "\n");
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

void startup() {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  GetStartupInfoW(&info);
  int show = (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : -1;
  HWND console = GetConsoleWindow();
  const char* window = !console ? "none" : IsWindowVisible(console) ? "shown" : "hidden";
  out("show=" + std::to_string(show) + " console=" + window + "\n");
}

void readStdin() {
  char buffer[256];
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr)) {
    out("stdin=error " + std::to_string(GetLastError()) + "\n");
    return;
  }
  out("stdin=" + std::string(buffer, got) + "\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 1) {
    out("echo_child " + narrow(ownPath()) + "\n");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::wstring command = argv[i];
    const wchar_t* next = i + 1 < argc ? argv[i + 1] : L"";
    if (command == L"print") {
      print(argc, argv);
      return 0;
    } else if (command == L"out") {
      out(narrow(next)), ++i;
    } else if (command == L"err") {
      writeTo(GetStdHandle(STD_ERROR_HANDLE), narrow(next)), ++i;
    } else if (command == L"flood") {
      flood(std::wcstoull(next, nullptr, 10)), ++i;
    } else if (command == L"grandchild") {
      startGrandchild(next), ++i;
    } else if (command == L"startup") {
      startup();
    } else if (command == L"job") {
      BOOL inJob = FALSE;
      IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
      out(inJob ? "job=1\n" : "job=0\n");
    } else if (command == L"stdin") {
      readStdin();
    } else if (command == L"env") {
      if (wchar_t* environment = GetEnvironmentStringsW()) {
        std::string text;
        for (const wchar_t* p = environment; *p; p += lstrlenW(p) + 1) text += narrow(p) + '\0';
        FreeEnvironmentStringsW(environment);
        out(text);
      }
    } else if (command == L"write-handle") {
      auto handle =
          reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(next, nullptr, 10)));
      std::string text = i + 2 < argc ? narrow(argv[i + 2]) : std::string();
      writeTo(handle, text);
      i += 2;
    } else if (command == L"tofile") {
      outputFile = next, ++i;
    } else if (command == L"sleep") {
      Sleep(static_cast<DWORD>(std::wcstoul(next, nullptr, 10))), ++i;
    } else if (command == L"exit") {
      ExitProcess(static_cast<UINT>(std::wcstoul(next, nullptr, 10)));
    } else {
      out("unknown command\n");
      return 2;
    }
  }
  return 0;
}
