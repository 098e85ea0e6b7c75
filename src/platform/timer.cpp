/*
 * Runs an action on a worker thread, started by the first arm(), once a deadline passes; arming
 * again replaces the deadline. One mutex guards the deadline and flags, and one condition variable
 * wakes both the worker and callers waiting in stop().
 */
#include "platform/timer.h"

#include <utility>

namespace kestrune {

OneShotTimer::OneShotTimer(std::function<void()> action) : action_(std::move(action)) {}

OneShotTimer::~OneShotTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    deadline_.reset();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OneShotTimer::arm(std::chrono::milliseconds period) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = SteadyClock::now() + period;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void OneShotTimer::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  deadline_.reset();
  changed_.notify_all();
  // When the action itself calls stop(), waiting would deadlock: acting_ clears only after the
  // action returns.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  changed_.wait(lock, [this] { return !acting_; });
}

void OneShotTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    // Woken early by a re-arm, a stop or spuriously: look at the deadline again.
    const SteadyClock::time_point due = *deadline_;
    changed_.wait_until(lock, due);
    if (ending_ || !deadline_ || SteadyClock::now() < *deadline_) continue;
    deadline_.reset();
    acting_ = true;
    // Unlocked so that the action can call arm() or stop(), which take the mutex.
    lock.unlock();
    action_();
    lock.lock();
    acting_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrune
