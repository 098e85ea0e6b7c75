// A Digests that hashes nothing: the test says what it answers for a path, and
// can look at the files at the moment the digest is asked for.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace kestrune::testing {

class FakeDigests final : public Digests {
 public:
  // By default every file is unreadable.
  void answer(std::function<Result<std::string>(const std::string& path)> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  Result<std::string> sha256File(const std::string& path) const override {
    std::function<Result<std::string>(const std::string&)> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(path);
      answer = answer_;
    }
    if (!answer) return Error::make("open " + path + ": not found", 2);
    return answer(path);
  }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<Result<std::string>(const std::string&)> answer_;
  mutable std::vector<std::string> asked_;
};

}  // namespace kestrune::testing
