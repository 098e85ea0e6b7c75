// A recording stand-in for powershell.exe (Wine has no PowerShell). Built as
// powershell.exe in a folder of its own, which the shell tests put first on
// PATH; the test session also puts a copy in the place of the system folder's
// PowerShell, which the program starts by its full path. It is configured by the test through environment variables that the
// test sets in its own process and the double inherits:
//   KESTRUNE_TEST_PS_RECORD   folder for the records: every start writes
//                             call-N.txt, N counting from 1, holding
//                             "key\0value\0" entries and a final "end" entry
//   KESTRUNE_TEST_PS_DESKTOP  what the Desktop query prints (nothing if unset)
//   KESTRUNE_TEST_PS_OUTPUT / _ERROR   text for standard output / error
//   KESTRUNE_TEST_PS_SAVE     "1": a shortcut script creates the file it names
//   KESTRUNE_TEST_PS_SLEEP    milliseconds to wait after recording
//   KESTRUNE_TEST_PS_EXIT     the exit status (0 if unset)
// Record keys: commandLine, arg (one per argument), mode (encoded, command or
// none), script (decoded, or the -Command arguments joined by spaces),
// literal (one per single-quoted literal of the script, as PowerShell reads
// it), startup ("show=N console=none|shown|hidden"), job (0 or 1), pid, exe
// (the file this copy was started from), env
// (one per "NAME=value" entry of the environment received, in its order).
#include "platform/win32/win32.h"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_io.h"
#include "winshell/ps_reader.h"

namespace {

using namespace kestrune::testing;

bool equalsIgnoringCase(const std::wstring& a, const wchar_t* b) {
  return lstrcmpiW(a.c_str(), b) == 0;
}

std::string startupReport() {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  GetStartupInfoW(&info);
  int show = (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : -1;
  HWND console = GetConsoleWindow();
  const char* window = !console ? "none" : IsWindowVisible(console) ? "shown" : "hidden";
  return "show=" + std::to_string(show) + " console=" + window;
}

// Takes the next free call-N.txt: creating it new is what makes N ours.
HANDLE newRecordFile(const std::wstring& folder) {
  for (int n = 1; n < 10000; ++n) {
    std::wstring path = folder + L"\\call-" + std::to_wstring(n) + L".txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  LocalFree(argv);

  std::string record;
  auto entry = [&](const std::string& key, const std::string& value) {
    record += key + '\0' + value + '\0';
  };
  entry("commandLine", narrow(GetCommandLineW()));
  for (const std::wstring& arg : args) entry("arg", narrow(arg));

  std::string mode = "none";
  std::string script;
  for (size_t i = 0; i < args.size(); ++i) {
    if (equalsIgnoringCase(args[i], L"-EncodedCommand") && i + 1 < args.size()) {
      mode = "encoded";
      script = kestrune::testing::decodeEncodedCommand(narrow(args[i + 1])).value_or("<undecodable>");
      break;
    }
    if (equalsIgnoringCase(args[i], L"-Command")) {
      mode = "command";
      for (size_t k = i + 1; k < args.size(); ++k) script += (k > i + 1 ? " " : "") + narrow(args[k]);
      break;
    }
  }
  entry("mode", mode);
  entry("script", script);
  auto literals = kestrune::testing::readPSLiterals(script);
  if (literals)
    for (const std::string& literal : *literals) entry("literal", literal);
  entry("startup", startupReport());
  BOOL inJob = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
  entry("job", inJob ? "1" : "0");
  entry("pid", std::to_string(GetCurrentProcessId()));
  {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    entry("exe", narrow(self));
  }
  if (wchar_t* environment = GetEnvironmentStringsW()) {
    for (const wchar_t* p = environment; *p; p += lstrlenW(p) + 1) entry("env", narrow(p));
    FreeEnvironmentStringsW(environment);
  }
  entry("end", "");

  if (auto folder = variable(L"KESTRUNE_TEST_PS_RECORD")) {
    HANDLE file = newRecordFile(*folder);
    if (file != INVALID_HANDLE_VALUE) {
      writeTo(file, record);
      CloseHandle(file);
    }
  }

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (script.find("GetFolderPath('Desktop')") != std::string::npos) {
    if (auto desktop = variable(L"KESTRUNE_TEST_PS_DESKTOP")) writeTo(out, narrow(*desktop) + "\r\n");
  }
  if (auto text = variable(L"KESTRUNE_TEST_PS_OUTPUT")) writeTo(out, narrow(*text));
  if (auto text = variable(L"KESTRUNE_TEST_PS_ERROR"))
    writeTo(GetStdHandle(STD_ERROR_HANDLE), narrow(*text));

  auto save = variable(L"KESTRUNE_TEST_PS_SAVE");
  if (save && *save == L"1" && script.find(".CreateShortcut('") != std::string::npos && literals &&
      !literals->empty()) {
    HANDLE lnk = CreateFileW(widen(literals->front()).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lnk != INVALID_HANDLE_VALUE) {
      writeTo(lnk, script);
      CloseHandle(lnk);
    }
  }

  if (auto sleep = variable(L"KESTRUNE_TEST_PS_SLEEP"))
    Sleep(static_cast<DWORD>(std::wcstoul(sleep->c_str(), nullptr, 10)));
  auto status = variable(L"KESTRUNE_TEST_PS_EXIT");
  return status ? static_cast<int>(std::wcstol(status->c_str(), nullptr, 10)) : 0;
}
