// A ProcessLauncher that starts nothing: it records every ProcessSpec and
// answers with canned outcomes, in order, then with the fallback.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace kestrune::testing {

class FakeProcesses final : public ProcessLauncher {
 public:
  struct Launch {
    ProcessSpec spec;
    bool waited;  // run() rather than start()
  };

  // The next launch, run or start, gets this outcome (start() only its error).
  FakeProcesses& then(ProcessOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    return *this;
  }
  FakeProcesses& thenFail(Error error) { return then({"", std::move(error)}); }
  FakeProcesses& thenOutput(std::string output) { return then({std::move(output), {}}); }
  // Answers the launches the queue does not cover; by default success, no output.
  void setFallback(std::function<ProcessOutcome(const ProcessSpec&)> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(answer);
  }

  ProcessOutcome run(const ProcessSpec& spec) override { return answer(spec, true); }
  Error start(const ProcessSpec& spec) override { return answer(spec, false).error; }

  // What findProgram answers for a name; unknown names are not found.
  void placeOnPath(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    onPath_[name] = path;
  }
  std::optional<std::string> findProgram(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = onPath_.find(name);
    if (it == onPath_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<Launch> launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launches_;
  }

 private:
  ProcessOutcome answer(const ProcessSpec& spec, bool waited) {
    std::function<ProcessOutcome(const ProcessSpec&)> fallback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      launches_.push_back({spec, waited});
      if (!outcomes_.empty()) {
        ProcessOutcome o = std::move(outcomes_.front());
        outcomes_.pop_front();
        return o;
      }
      fallback = fallback_;
    }
    return fallback ? fallback(spec) : ProcessOutcome{};
  }

  mutable std::mutex mutex_;
  std::deque<ProcessOutcome> outcomes_;
  std::function<ProcessOutcome(const ProcessSpec&)> fallback_;
  std::vector<Launch> launches_;
  std::map<std::string, std::string> onPath_;
};

}  // namespace kestrune::testing
