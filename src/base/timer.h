// A one-shot timer that can be re-armed and stopped, in portable C++ threads.
// The download's stall watchdog is one: each chunk of data pushes the
// deadline back, and only a real silence lets the action run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrune {

class OneShotTimer {
 public:
  // The action runs on the timer's own thread, at most once per arming. It
  // must not destroy the timer.
  explicit OneShotTimer(std::function<void()> action);
  // Stops the timer and waits for an action already running to return.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Runs the action once `period` from now, unless armed again (which starts
  // a full period anew) or stopped first.
  void arm(std::chrono::milliseconds period);
  // Disarms. Once this returns the action is not running and will not run
  // until the timer is armed again; called from the action itself it only
  // disarms.
  void stop();

 private:
  using SteadyClock = std::chrono::steady_clock;

  void run();

  std::function<void()> action_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SteadyClock::time_point> deadline_;
  bool acting_ = false;  // the action is running
  bool ending_ = false;
  std::thread thread_;  // started by the first arm
};

}  // namespace kestrune
