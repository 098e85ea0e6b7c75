// The user's persistent variables in HKCU\Environment (and, to read, the
// machine's in HKLM), through the registry functions, and the WM_SETTINGCHANGE broadcast that makes Explorer reload them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/user_variables.h"

namespace kestrune::win32 {

class Win32UserVariables final : public UserVariables {
 public:
  // perWindowLimit: how long the announcement waits for any one window that
  // is busy; the program uses three seconds, tests a longer one.
  explicit Win32UserVariables(std::chrono::milliseconds perWindowLimit = std::chrono::seconds(3));
  // Waits for an announcement still on its way (finishAnnouncing).
  ~Win32UserVariables() override;
  Win32UserVariables(const Win32UserVariables&) = delete;
  Win32UserVariables& operator=(const Win32UserVariables&) = delete;

  Result<std::optional<UserVariable>> read(const std::string& name) const override;
  Result<std::optional<UserVariable>> readMachine(const std::string& name) const override;
  Error write(const std::string& name, const UserVariable& variable) override;
  Error remove(const std::string& name) override;
  std::string expand(const std::string& text) const override;
  // WM_SETTINGCHANGE "Environment" to every top-level window, skipping hung
  // ones and waiting at most perWindowLimit for each of the others, which
  // adds up over many busy windows: sent from a thread of its own, so that
  // the caller goes on at once. A change announced while one is on its way
  // is announced again once that one is done.
  void announceChange() override;
  // Returns once every announcement asked for has reached all windows,
  // answering meanwhile what is sent to the calling thread's own windows.
  // Windows ends every other thread when the process exits, whatever it was
  // doing, so the owner waits here before it returns from the program.
  void finishAnnouncing();

 private:
  void announceUntilNoneAsked();

  const std::chrono::milliseconds perWindowLimit_;
  std::mutex mutex_;
  std::condition_variable done_;  // where no event could be made
  void* idle_;                     // an event, set while no announcement is on its way
  bool asked_ = false;    // a change not yet announced
  bool sending_ = false;  // the thread is at work
  std::thread sender_;
};

}  // namespace kestrune::win32
