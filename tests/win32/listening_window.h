// A top-level window on a thread of its own that notes every WM_SETTINGCHANGE
// it gets, and answers it as the test wants: at once, never (it takes no
// message at all until it is destroyed), or only once the test releases it
// (it takes the message and holds the sender in it), or after a pause.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

namespace kestrune::testing {

class ListeningWindow {
 public:
  enum class Answer { AtOnce, Never, WhenReleased, AfterPause };

  explicit ListeningWindow(Answer answer, std::chrono::milliseconds pause = {})
      : answer_(answer), pause_(pause), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::promise<HWND> created;
    auto window = created.get_future();
    thread_ = std::thread([this, &created] { run(created); });
    window_ = window.get();
  }
  ~ListeningWindow() {
    SetEvent(release_);
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(release_);
  }
  bool created() const { return window_ != nullptr; }
  // Lets a window that holds its sender, or takes no message, go on.
  void release() { SetEvent(release_); }
  // What the messages said, in order, counting only those answered.
  std::vector<std::wstring> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<ListeningWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_SETTINGCHANGE && self) {
      std::wstring text = l ? reinterpret_cast<const wchar_t*>(l) : L"<null>";
      if (self->answer_ == Answer::WhenReleased) WaitForSingleObject(self->release_, INFINITE);
      if (self->answer_ == Answer::AfterPause) Sleep(static_cast<DWORD>(self->pause_.count()));
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->received_.push_back(text);
      return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
  }
  void run(std::promise<HWND>& created) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KestruneTestListener";
    RegisterClassW(&windowClass);  // already registered by an earlier window is fine
    HWND window = CreateWindowExW(0, L"KestruneTestListener", L"listener", WS_OVERLAPPEDWINDOW, 0, 0,
                                  10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    created.set_value(window);
    if (!window) return;
    if (answer_ == Answer::Never) WaitForSingleObject(release_, INFINITE);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  const Answer answer_;
  const std::chrono::milliseconds pause_;
  HANDLE release_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<std::wstring> received_;
};

}  // namespace kestrune::testing
