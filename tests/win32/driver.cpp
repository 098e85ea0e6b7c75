/*
 * Finds, reads and operates top-level windows through window messages, and starts programs whose
 * whole process tree can be ended afterwards. Window lookups enumerate repeatedly until a match
 * appears or time runs out, and most button and key actions are posted, so their effects have to
 * be waited for. Process control builds on a ProcessTree that gathers descendants over repeated
 * snapshots. StartedProgram creates such a tree when killing, and its destructor does the same
 * with no grace before it closes its own handles. Temporary folders, a window on its own thread,
 * the clipboard and environment blocks complete the set.
 */
#include "driver.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>

#include "platform/win32/wide.h"

namespace kestrune::testing {

namespace {
// Carried through EnumWindows as its LPARAM. The title is borrowed from the caller, a pid of 0
// matches every process, and found stays null until a window fits.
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
  // At most 511 characters are copied, so the comparison is against a null-terminated text that a
  // longer title would be cut down to.
  InternalGetWindowText(window, title, 512);
  if (*search->title != title) return TRUE;
  search->found = window;
  // FALSE ends the enumeration, so the first match in EnumWindows order wins.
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
  // Class names are compared without regard to case, as the window system itself treats them.
  // Returning TRUE afterwards keeps the enumeration going, so that every match is collected.
  if (lstrcmpiW(name, search->className) == 0) search->found.push_back(window);
  return TRUE;
}
}  // namespace

HWND waitForWindow(const std::wstring& title, DWORD pid, std::chrono::milliseconds timeout) {
  Search search{&title, pid, nullptr};
  // Each poll enumerates afresh, which catches a window that was created, shown or retitled since
  // the last one.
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
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the final sleep.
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
  // WM_GETTEXT counts the terminating null in the buffer size but not in its result: for "OK" the
  // length is 2, the buffer holds 3 and the text is cut back to 2.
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
  // The work area leaves out the taskbar, so the middle meant here can differ from that of the
  // full screen. Up to 4 pixels of difference are accepted on each axis.
  const RECT& area = monitor.rcWork;
  auto closeTo = [](long a, long b) { return a - b <= 4 && b - a <= 4; };
  return closeTo((rect.left + rect.right) / 2, (area.left + area.right) / 2) &&
         closeTo((rect.top + rect.bottom) / 2, (area.top + area.bottom) / 2);
}

bool isTopmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

void pressButton(HWND dialog, int id) {
  // Posted rather than sent: a handler that opens another dialog or runs for long would otherwise
  // hold the caller until it returned.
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
  // The low word is a repeat count of 1 and the next byte is scan code 1, the Esc key. The release
  // below also sets the top two bits, which mark the key as previously down and now going up.
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void pressCloseBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

void typeInto(HWND edit, const std::wstring& text) {
  // Replaces the whole content of the control instead of adding to it, and returns only once the
  // control has handled the message.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool putOnClipboard(const std::wstring& text) {
  // The clipboard needs an owner window for SetClipboardData to succeed; the
  // data stays on the clipboard after its owner is gone.
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!owner) return false;
  bool set = false;
  // Only one window can have the clipboard open at a time, so another program using it briefly is
  // waited out.
  if (waitUntil([&] { return OpenClipboard(owner) != FALSE; }, 2s)) {
    EmptyClipboard();
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      memcpy(GlobalLock(data), text.c_str(), bytes);
      GlobalUnlock(data);
      // On success the system owns the memory and it must not be freed here; after a failure it is
      // still ours.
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
    // A window's messages go to the thread that created it, so creation, message loop and
    // destruction all stay inside this one thread.
    HWND w = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                             300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Stored before the promise is fulfilled, so that it is set by the time the constructor
    // returns; the destructor posts to this id.
    threadId_ = GetCurrentThreadId();
    made.set_value(w);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (IsWindow(w)) DestroyWindow(w);
  });
  window_ = future.get();
}

OwnWindow::~OwnWindow() {
  // WM_QUIT makes GetMessageW return 0, which ends the loop and lets the thread destroy its
  // window. The join keeps the thread from outliving the members it uses.
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  thread_.join();
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  static unsigned counter = 0;
  // Always a folder of its own: process ids come round again, and a folder
  // an earlier test process could not remove must not be taken for empty.
  std::wstring path;
  do {
    path = std::wstring(base) + L"kestrune-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-临时";
  } while (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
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
          // DeleteFileW refuses a read-only file, so its attributes are reset first.
          SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(find, &data));
      // The search handle keeps the folder in use, so it is closed before the folder is removed.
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
  // The block is a run of null-terminated entries closed by an empty one, so each step skips an
  // entry and its terminator.
  for (wchar_t* p = env; *p; p += lstrlenW(p) + 1) {
    std::wstring entry = p;
    // The search for the sign starts at 1 because the per-drive entries begin with one:
    // "=C:=C:\work" yields the name "=C:", and "Path=C:\bin" yields "PATH" once upper-cased.
    std::wstring upper = entry.substr(0, entry.find(L'=', 1));
    for (auto& c : upper) c = towupper(c);
    if (!drop(upper)) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  // The extra entries do not pass through drop, so a variable can be dropped and supplied again
  // with a new value.
  for (const std::wstring& entry : extra) block += entry + L'\0';
  return block + L'\0';
}

namespace {
std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When the process was created, or 0 when that cannot be told.
std::uint64_t creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ticks(created);
}

bool stillRunning(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
}  // namespace

ProcessTree::ProcessTree(HANDLE root, DWORD rootId) : root_(root), rootId_(rootId) {}

ProcessTree::~ProcessTree() {
  for (const Member& member : members_)
    if (member.handle) CloseHandle(member.handle);
}

// Adds newly seen descendants to members_ and then reports those still running. Members are kept
// after they end, since their ids may still link later processes to the root.
std::vector<ProcessTree::Running> ProcessTree::running() {
  struct Entry {
    DWORD id;
    DWORD parent;
    std::wstring name;
  };
  std::vector<Entry> all;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  FILETIME now;
  // Read after the snapshot, so that a process started just before it does not look newer than the
  // snapshot.
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t taken = ticks(now);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      all.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    CloseHandle(snapshot);
  }
  // A child found makes its own children findable in the same snapshot.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Entry& e : all) {
      // Leaving out the test's own process keeps end() from ever terminating it.
      if (e.id == rootId_ || e.id == GetCurrentProcessId() || member(e.id)) continue;
      const Member* parent = member(e.parent);
      if (e.parent != rootId_ && !parent) continue;
      // The three rights serve end(), stillRunning() and creationTime() in that order.
      HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                  FALSE, e.id);
      if (handle) {
        // Ids are used again: what was opened must be the process the
        // snapshot saw (there before it was taken), and a child of the
        // parent it names (created after it), not of one that held the id
        // before.
        std::uint64_t created = creationTime(handle);
        std::uint64_t parentCreated = creationTime(parent ? parent->handle : root_);
        if (created > taken || created < parentCreated) {
          CloseHandle(handle);
          continue;
        }
      }
      // Recorded even when the handle is null, so that its children can still be traced through
      // it. The parent pointer is not used after this, because growing the vector may move the
      // members.
      members_.push_back({e.id, parent ? parent->depth + 1 : 1, handle, e.name});
      grew = true;
    }
  }
  std::vector<Running> alive;
  for (const Member& m : members_)
    if (m.handle && stillRunning(m.handle)) alive.push_back({m.id, m.depth});
  return alive;
}

// The pointer is into members_ and holds only until running() adds another member.
const ProcessTree::Member* ProcessTree::member(DWORD id) const {
  for (const Member& m : members_)
    if (m.id == id) return &m;
  return nullptr;
}

std::string ProcessTree::describe(const Member& member) {
  return win32::narrow(member.name) + " (pid " + std::to_string(member.id) + ")";
}

// The limit runs from the call, but the grace starts only after the wait for the root. With a
// grace of 0 the first round that finds descendants already kills them.
TreeEnd ProcessTree::end(std::chrono::milliseconds grace, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  TreeEnd result;
  const Clock::time_point deadline = Clock::now() + limit;
  if (stillRunning(root_)) TerminateProcess(root_, 99);
  // Ending is asynchronous; until the root has ended it can start more.
  if (WaitForSingleObject(root_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    result.unended.push_back("the root (pid " + std::to_string(rootId_) + ")");
  const Clock::time_point graceEnds = Clock::now() + grace;
  std::vector<DWORD> killed;
  for (;;) {
    std::vector<Running> alive = running();
    if (alive.empty()) break;
    // Tested before the grace, so that descendants left at the limit are reported and the loop is
    // sure to end.
    if (Clock::now() >= deadline) {
      for (const Running& r : alive) result.unended.push_back(describe(*member(r.id)));
      break;
    }
    if (Clock::now() >= graceEnds) {
      for (const Running& r : alive) {
        const Member& m = *member(r.id);
        // Termination is repeated each round while a process still runs, but its name goes into
        // outlived only once.
        if (std::find(killed.begin(), killed.end(), m.id) == killed.end()) {
          killed.push_back(m.id);
          result.outlived.push_back(describe(m));
        }
        TerminateProcess(m.handle, 99);
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return result;
}

StartedProgram::StartedProgram(const std::wstring& exe, std::wstring environment,
                               const std::wstring& arguments) {
  // The path is quoted so that spaces in it do not split the first argument. The line is kept in a
  // modifiable string because CreateProcessW may write to that buffer.
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  started_ = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                            &info_);
}

StartedProgram::~StartedProgram() {
  if (!started_) return;
  // A kestrune.exe still on its way out would make the next test's copy step
  // aside as a second one; anything it started and left running would hold
  // on to what the test runner waits for.
  TreeEnd end = kill(0ms);
  if (!end.unended.empty()) {
    std::string names;
    for (const std::string& name : end.unended) names += "\n  " + name;
    ADD_FAILURE() << "could not be ended:" << names;
  }
  CloseHandle(info_.hProcess);
  CloseHandle(info_.hThread);
}

TreeEnd StartedProgram::kill(std::chrono::milliseconds grace) {
  // The tree borrows the process handle, which stays open until the destructor closes it after its
  // own call to kill().
  ProcessTree tree(info_.hProcess, info_.dwProcessId);
  // What it started up to now, seen while the links to it still run.
  tree.running();
  return tree.end(grace);
}

long StartedProgram::exitStatus(std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return static_cast<long>(code);
}

}  // namespace kestrune::testing
