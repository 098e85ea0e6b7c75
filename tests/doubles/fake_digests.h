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
  // Progress hears of the halves of `progressSize` bytes, as a reader of
  // that many bytes in two pieces would tell them.
  Result<std::string> sha256File(const std::string& path,
                                 const DigestProgress& progress = {}) const override {
    std::function<Result<std::string>(const std::string&)> answer;
    std::int64_t size = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(path);
      answer = answer_;
      size = progressSize;
    }
    if (!answer) return Error::make("open " + path + ": not found", 2);
    if (progress && size > 0) {
      progress(size / 2);
      progress(size);
    }
    return answer(path);
  }
  std::int64_t progressSize = 0;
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
