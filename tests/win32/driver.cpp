#include "driver.h"

#include <cstring>
#include <future>
#include <thread>

#include "platform/win32/wide.h"

namespace kestrune::testing {

namespace {
struct Search {
  const std::wstring* title;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (search->pid && pid != search->pid) return TRUE;
  // InternalGetWindowText sends no message, so a hung window cannot hang us.
  wchar_t title[512] = {};
  InternalGetWindowText(window, title, 512);
  if (*search->title != title) return TRUE;
  search->found = window;
  return FALSE;
}

struct ChildSearch {
  const wchar_t* className;
  std::vector<HWND> found;
};

BOOL CALLBACK matchChild(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ChildSearch*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (lstrcmpiW(name, search->className) == 0) search->found.push_back(window);
  return TRUE;
}
}  // namespace

HWND waitForWindow(const std::wstring& title, DWORD pid, std::chrono::milliseconds timeout) {
  Search search{&title, pid, nullptr};
  waitUntil(
      [&] {
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      timeout);
  return search.found;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::wstring windowText(HWND window) {
  // WM_GETTEXT rather than GetWindowText, which does not read the text of
  // another process's controls.
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 2000, &got);
  text.resize(static_cast<size_t>(got));
  return text;
}

std::vector<HWND> childrenOfClass(HWND parent, const wchar_t* className) {
  ChildSearch search{className, {}};
  EnumChildWindows(parent, matchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::wstring> buttonTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  for (HWND button : childrenOfClass(dialog, L"Button"))
    if (IsWindowVisible(button)) texts.push_back(windowText(button));
  return texts;
}

bool isCentredOnScreen(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT rect;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
      !GetWindowRect(window, &rect))
    return false;
  const RECT& area = monitor.rcWork;
  auto closeTo = [](long a, long b) { return a - b <= 4 && b - a <= 4; };
  return closeTo((rect.left + rect.right) / 2, (area.left + area.right) / 2) &&
         closeTo((rect.top + rect.bottom) / 2, (area.top + area.bottom) / 2);
}

bool isTopmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

void pressButton(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void pressEscape(HWND dialog) {
  // The key goes to whatever has the focus in the dialog's thread, as a real
  // key press would; the dialog's own message loop turns it into Cancel.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus)
    target = info.hwndFocus;
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void pressCloseBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

void typeInto(HWND edit, const std::wstring& text) {
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool putOnClipboard(const std::wstring& text) {
  // The clipboard needs an owner window for SetClipboardData to succeed; the
  // data stays on the clipboard after its owner is gone.
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!owner) return false;
  bool set = false;
  if (waitUntil([&] { return OpenClipboard(owner) != FALSE; }, 2s)) {
    EmptyClipboard();
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      memcpy(GlobalLock(data), text.c_str(), bytes);
      GlobalUnlock(data);
      set = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
      if (!set) GlobalFree(data);
    }
    CloseClipboard();
  }
  DestroyWindow(owner);
  return set;
}

OwnWindow::OwnWindow(const std::wstring& title) {
  std::promise<HWND> made;
  auto future = made.get_future();
  thread_ = std::thread([&made, title, this] {
    HWND w = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                             300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    threadId_ = GetCurrentThreadId();
    made.set_value(w);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (IsWindow(w)) DestroyWindow(w);
  });
  window_ = future.get();
}

OwnWindow::~OwnWindow() {
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  thread_.join();
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  static unsigned counter = 0;
  std::wstring path = std::wstring(base) + L"kestrune-test-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
                      L"-临时";
  CreateDirectoryW(path.c_str(), nullptr);
  path_ = win32::narrow(path);
}

TempFolder::~TempFolder() {
  // SHFileOperation would pull in shell32's UI; a recursive delete is enough.
  std::function<void(const std::wstring&)> remove = [&](const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = dir + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove(full);
        } else {
          SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
  };
  remove(win32::widen(path_));
}

std::wstring ownFolder() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring environmentBlock(const std::function<bool(const std::wstring& upperName)>& drop,
                              const std::vector<std::wstring>& extra) {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (wchar_t* p = env; *p; p += lstrlenW(p) + 1) {
    std::wstring entry = p;
    std::wstring upper = entry.substr(0, entry.find(L'=', 1));
    for (auto& c : upper) c = towupper(c);
    if (!drop(upper)) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const std::wstring& entry : extra) block += entry + L'\0';
  return block + L'\0';
}

StartedProgram::StartedProgram(const std::wstring& exe, std::wstring environment) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  started_ = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                            &info_);
}

StartedProgram::~StartedProgram() {
  if (!started_) return;
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 99);
    // Ending is asynchronous; a kestrune.exe still on its way out would make
    // the next test's copy step aside as a second one.
    WaitForSingleObject(info_.hProcess, 5000);
  }
  CloseHandle(info_.hProcess);
  CloseHandle(info_.hThread);
}

long StartedProgram::exitStatus(std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return static_cast<long>(code);
}

}  // namespace kestrune::testing
