// A console program that stands in for claude.exe and for the portable Git's
// self-extractor. Copied into a test's folder under the name it plays, it does
// what the file beside it, named like it with ".txt" instead of ".exe", says,
// one command a line:
//   out TEXT      write TEXT and a line break to standard output
//   sleep MS      wait
//   exit N        end with status N (decimal, or hexadecimal after 0x, such
//                 as 0xC0000005, the status of a crash)
//   args          write each argument, one a line, to args.txt beside it
//   extract       act as the extractor: with "-y" and "-o<folder>" among the
//                 arguments write <folder>\bin\bash.exe; without them exit 64
// Without that file it exits with 65.
#include "platform/win32/win32.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "child_io.h"

namespace {

using namespace kestrune::testing;

std::string readFile(const std::wstring& path, bool& found) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  found = file != INVALID_HANDLE_VALUE;
  if (!found) return {};
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

void out(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int extract(int argc, wchar_t** argv) {
  bool yes = false;
  std::wstring folder;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"-y") yes = true;
    if (arg.rfind(L"-o", 0) == 0) folder = arg.substr(2);
  }
  if (!yes || folder.empty()) return 64;
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\bin").c_str(), nullptr);
  return writeWholeFile(folder + L"\\bin\\bash.exe", "bash stand-in") ? 0 : 66;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH * 4];
  std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH * 4));
  std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  std::wstring script = self.substr(0, self.size() - 4) + L".txt";
  bool found = false;
  std::string commands = readFile(script, found);
  if (!found) return 65;

  size_t at = 0;
  while (at < commands.size()) {
    size_t end = commands.find('\n', at);
    if (end == std::string::npos) end = commands.size();
    std::string line = commands.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "out") {
      out(rest + "\n");
    } else if (word == "sleep") {
      Sleep(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
    } else if (word == "exit") {
      return static_cast<int>(std::strtoul(rest.c_str(), nullptr, 0));
    } else if (word == "args") {
      std::string list;
      for (int i = 1; i < argc; ++i) list += narrow(argv[i]) + "\n";
      writeWholeFile(folder + L"\\args.txt", list);
    } else if (word == "extract") {
      int status = extract(argc, argv);
      if (status != 0) return status;
    }
  }
  return 0;
}
