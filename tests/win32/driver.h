// Driving real windows from outside, as a user would: find a window by its
// title, press its buttons, type into it, close it.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <functional>
#include <string>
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

void pressButton(HWND dialog, int id);
void pressEscape(HWND dialog);
void pressCloseBox(HWND dialog);
void typeInto(HWND edit, const std::wstring& text);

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

}  // namespace kestrune::testing
