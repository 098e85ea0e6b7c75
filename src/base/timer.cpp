#include "base/timer.h"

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
  bool sooner = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const SteadyClock::time_point due = SteadyClock::now() + period;
    // Pushing the deadline back needs no wake-up: the thread, woken at the
    // old time, finds the new one and waits again. Re-arming on every chunk
    // of a download then costs a clock read, not a thread switch.
    sooner = !deadline_ || due < *deadline_;
    deadline_ = due;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  if (sooner) changed_.notify_all();
}

void OneShotTimer::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  deadline_.reset();
  changed_.notify_all();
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
    lock.unlock();
    action_();
    lock.lock();
    acting_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrune
