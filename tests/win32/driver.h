// Driving real windows from outside, as a user would: find a window by its
// title, press its buttons, type into it, close it.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

using namespace std::chrono_literals;

// A visible top-level window with exactly this title (of the given process when
// pid is non-zero), or null when none appears in time.
HWND waitForWindow(const std::wstring& title, DWORD pid = 0,
                   std::chrono::milliseconds timeout = 15s);
// Polls until the condition holds; false when time ran out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

std::wstring windowText(HWND window);
// The child controls of a window of the given class, in z-order.
std::vector<HWND> childrenOfClass(HWND parent, const wchar_t* className);
// The texts of the buttons, in z-order.
std::vector<std::wstring> buttonTexts(HWND dialog);

// True when the window's middle is within a few pixels of its screen's middle.
bool isCentredOnScreen(HWND window);

bool isTopmost(HWND window);

void pressButton(HWND dialog, int id);
void pressEscape(HWND dialog);
void pressCloseBox(HWND dialog);
void typeInto(HWND edit, const std::wstring& text);

// Puts the text on the clipboard as Unicode text, as copying it in another
// program would; false when the clipboard could not be set.
bool putOnClipboard(const std::wstring& text);

// A window of this process living on a thread of its own, as a dialog does.
class OwnWindow {
 public:
  explicit OwnWindow(const std::wstring& title);
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND get() const { return window_; }

 private:
  std::thread thread_;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

// A fresh folder under the test's temporary folder, removed by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The folder holding this test program.
std::wstring ownFolder();

// This process's environment block without the variables whose upper-case
// names `drop` picks, followed by the `extra` entries ("NAME=value").
std::wstring environmentBlock(const std::function<bool(const std::wstring& upperName)>& drop,
                              const std::vector<std::wstring>& extra);

// What ending a process tree left: each entry "name (pid N)".
struct TreeEnd {
  // Descendants still running once the grace after the root's end had
  // passed; they were then killed.
  std::vector<std::string> outlived;
  // Processes of the tree still running when the time limit ran out.
  std::vector<std::string> unended;
};

// The processes descended from one root, found by repeated snapshots: a
// process keeps naming its parent's id after the parent has ended, so the
// chain holds as long as each link was seen once. Each one found is held
// open, so that its id cannot pass to an unrelated process meanwhile; the
// root's handle stays the caller's and must stay open as long as this.
class ProcessTree {
 public:
  ProcessTree(HANDLE root, DWORD rootId);
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Looks again: the descendants found so far that are still running, with
  // how many parents lie between each and the root (1 for a child).
  struct Running {
    DWORD id;
    int depth;
  };
  std::vector<Running> running();

  // Kills the root outright (TerminateProcess) when it still runs, then
  // looks until a snapshot finds no descendant running: what runs longer
  // than `grace` after the root has ended is killed as well. Gives up after
  // `limit`, so that a process that cannot be ended fails a test instead of
  // holding it. Call running() first to see what the root has started so
  // far; the kill itself waits for no snapshot.
  TreeEnd end(std::chrono::milliseconds grace, std::chrono::milliseconds limit = 20s);

 private:
  struct Member {
    DWORD id;
    int depth;
    HANDLE handle;  // null once it had ended before it could be opened
    std::wstring name;
  };
  // The member with that id, or null when it is none of ours.
  const Member* member(DWORD id) const;
  static std::string describe(const Member& member);

  HANDLE root_;
  DWORD rootId_;
  std::vector<Member> members_;
};

// A program started as a user would (its own path as the whole command line,
// then `arguments` when given) with the given environment block. At
// destruction it is ended if it still runs, and so is everything it started
// that still runs.
class StartedProgram {
 public:
  StartedProgram(const std::wstring& exe, std::wstring environment,
                 const std::wstring& arguments = L"");
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  HANDLE thread() const { return info_.hThread; }  // its first one
  // The exit status, or -1 when it has not ended in time.
  long exitStatus(std::chrono::milliseconds timeout);
  // Kills the program outright and then its descendants: see ProcessTree::end.
  TreeEnd kill(std::chrono::milliseconds grace);

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

}  // namespace kestrune::testing
