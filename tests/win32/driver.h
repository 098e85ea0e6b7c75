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

// A program started as a user would (its own path as the whole command line)
// with the given environment block; still running at destruction, it is ended.
class StartedProgram {
 public:
  StartedProgram(const std::wstring& exe, std::wstring environment);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return info_.dwProcessId; }
  // The exit status, or -1 when it has not ended in time.
  long exitStatus(std::chrono::milliseconds timeout);

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

}  // namespace kestrune::testing
