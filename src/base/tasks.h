// Background tasks and a one-shot signal, in portable C++ threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrune {

// Fires once; any number of threads may wait for it, and whoever must act at
// once when it fires (closing a connection, say) can subscribe a callback.
class Signal {
 public:
  using Subscription = std::uint64_t;

  void fire() {
    std::map<Subscription, std::function<void()>> callbacks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fired_) return;
      fired_ = true;
      callbacks.swap(callbacks_);
    }
    changed_.notify_all();
    for (auto& [id, callback] : callbacks) callback();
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

  // Runs callback on the firing thread when the signal fires, or at once (on
  // this thread) when it already has. Returns a handle for unsubscribe.
  Subscription subscribe(std::function<void()> callback) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!fired_) {
        callbacks_.emplace(++lastId_, std::move(callback));
        return lastId_;
      }
    }
    callback();
    return 0;
  }
  // After this returns the callback is not started any more (one already
  // running on the firing thread may still be finishing).
  void unsubscribe(Subscription id) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool fired_ = false;
  Subscription lastId_ = 0;
  std::map<Subscription, std::function<void()>> callbacks_;
};

// Runs work on a thread nobody joins; it ends with the process at the latest.
inline void runInBackground(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace kestrune
