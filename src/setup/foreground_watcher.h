// Keeping the setup's windows in front of everything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "base/tasks.h"
#include "platform/window_system.h"

namespace kestrune {

// Raises each visible top-level window of this process once, as soon as it
// appears, so that no dialog opens hidden behind another application. While
// the user works beside a window of ours (copies the key from the relay's
// console page in the browser), windows are brought to the front without
// being kept above the other programs.
class ForegroundWatcher {
 public:
  static constexpr std::chrono::milliseconds kPassInterval{300};

  // Takes this process's id once; nothing is shown or started yet.
  explicit ForegroundWatcher(WindowSystem& windows);
  ~ForegroundWatcher();
  ForegroundWatcher(const ForegroundWatcher&) = delete;
  ForegroundWatcher& operator=(const ForegroundWatcher&) = delete;

  // Starts the watcher thread and returns at once. It runs until the process
  // ends (or this object is destroyed).
  void keepDialogsInFront();

  // Whether the windows raised from now on stay above every other program
  // (the default) or are only brought to the front. Switched off, the
  // windows raised topmost that are still open stop being topmost at the
  // next pass. May be called from any thread.
  void keepOnTop(bool on) { keepOnTop_ = on; }

  // One pass: collect this process's visible windows and raise the new ones.
  void pass();
  // The enumeration callback; always asks for the enumeration to go on.
  bool collectOwnWindow(WindowHandle window);

 private:
  // Shows and activates the window, makes it topmost (or, not onTop, only
  // puts it at the top of the others), gives it the focus, without waiting
  // for the window's thread; flashes its taskbar button when the system
  // refuses it the foreground.
  void raise(WindowHandle window, bool onTop);

  WindowSystem& windows_;
  const std::uint32_t ownProcessId_;
  std::vector<WindowHandle> ownWindows_;  // refilled on every pass
  std::set<WindowHandle> raisedWindows_;  // only grows
  std::set<WindowHandle> topmostWindows_;  // raised topmost and not put back since
  std::atomic<bool> keepOnTop_{true};
  Signal stop_;
  std::thread thread_;
};

}  // namespace kestrune
