// A window list whose owners and visibility the test sets, recording each call.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace kestrune::testing {

// Answers window queries from a list the test fills and turns window commands into lines of text.
// Queries search the list by handle and leave no record; commands append to the call log and never
// alter the list, so a shown window keeps its visible flag until the test changes it. One mutex
// guards both.
class FakeWindowSystem final : public WindowSystem {
 public:
  struct Window {
    WindowHandle handle;
    std::uint32_t processId;
    bool visible;
  };
  static constexpr std::uint32_t kOwnProcess = 4242;

  std::uint32_t currentProcessId() const override { return kOwnProcess; }
  void enumWindows(const std::function<bool(WindowHandle)>& visit) override {
    // The visitor runs on a copy with the mutex released, because it may call windowProcessId or
    // isWindowVisible, which lock the same non-recursive mutex.
    std::vector<Window> snapshot;
    {
      std::lock_guard<std::mutex> lock(mutex);
      snapshot = windows;
    }
    for (const Window& w : snapshot)
      if (!visit(w.handle)) break;
  }
  std::uint32_t windowProcessId(WindowHandle window) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Window& w : windows)
      if (w.handle == window) return w.processId;
    // An unlisted handle gets 0, which never equals kOwnProcess.
    return 0;
  }
  bool isWindowVisible(WindowHandle window) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Window& w : windows)
      if (w.handle == window) return w.visible;
    return false;
  }
  void showWindowAsync(WindowHandle window, int command) override {
    record("show " + std::to_string(window) + " " + std::to_string(command));
  }
  void setWindowPos(WindowHandle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                    unsigned flags) override {
    // Window 7 placed after -1 with zero geometry and flags 3 gives "pos 7 -1 0,0,0,0 3".
    record("pos " + std::to_string(window) + " " + std::to_string(insertAfter) + " " +
           std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(cx) + "," +
           std::to_string(cy) + " " + std::to_string(flags));
  }
  bool setForegroundWindow(WindowHandle window) override {
    // Recorded even when refused, and before the lock below, since record takes the mutex itself.
    record("foreground " + std::to_string(window));
    std::lock_guard<std::mutex> lock(mutex);
    return !foregroundLocked;
  }
  void flashUntilActive(WindowHandle window) override { record("flash " + std::to_string(window)); }

  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    // The swap empties the log, so the next take returns only later calls.
    out.swap(calls);
    return out;
  }

  std::mutex mutex;
  std::vector<Window> windows;
  std::vector<std::string> calls;
  // The system refuses the foreground, as after the user went to another program.
  bool foregroundLocked = false;

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
};

}  // namespace kestrune::testing
