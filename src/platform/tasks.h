// Background tasks and a one-shot signal, in portable C++ threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrune {

// Fires once; any number of threads may wait for it.
class Signal {
 public:
  void fire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fired_ = true;
    }
    changed_.notify_all();
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }
  void wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return fired_; });
  }
  // True when the signal fired before the time ran out.
  template <typename Rep, typename Period>
  bool waitFor(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return fired_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool fired_ = false;
};

// Runs work on a thread nobody joins; it ends with the process at the latest.
inline void runInBackground(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace kestrune
