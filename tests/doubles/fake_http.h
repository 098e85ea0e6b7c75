// An HttpClient that answers each request with the next canned reply, in
// order, and records what was asked. A reply is a transport failure or a
// status with an optional content length and range and a scripted body:
// chunks of data (there at once, or arriving after a pause), a failing read,
// or a stall that holds a read until the request is cancelled or one of its
// limits passes. The body's available() tells what has arrived, as a real
// client's does, with one difference that keeps tests from depending on how
// soon the code under test asks: data sent after a pause has not arrived for
// available() until a read has waited for it, however long ago the pause ended.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace kestrune::testing {

class FakeHttp final : public HttpClient {
 public:
  struct BodyStep {
    enum class Kind { Data, Fail, Stall } kind = Kind::Data;
    std::string data;  // Data: handed out over as many reads as the capacity needs
    Error error;       // Fail: what the read returns
    // Data: arrives so long after the step before it was read to its end (or
    // after the response, for the first step); a read before then waits.
    std::chrono::milliseconds after{0};
    bool awaited = false;  // a read has waited for it: available() counts it
  };

  struct Reply {
    std::optional<Error> transportError;  // set: get() fails with it
    int status = 200;
    std::optional<std::int64_t> contentLength;
    std::optional<std::string> contentRange;
    std::vector<BodyStep> body;

    Reply& chunk(std::string data) {
      body.push_back({BodyStep::Kind::Data, std::move(data), {}});
      return *this;
    }
    // Data that arrives `after` the step before it was taken.
    Reply& later(std::chrono::milliseconds after, std::string data) {
      body.push_back({BodyStep::Kind::Data, std::move(data), {}, after});
      return *this;
    }
    Reply& failRead(Error error) {
      body.push_back({BodyStep::Kind::Fail, {}, std::move(error)});
      return *this;
    }
    Reply& stall() {
      body.push_back({BodyStep::Kind::Stall, {}, {}});
      return *this;
    }
    Reply& length(std::int64_t n) {
      contentLength = n;
      return *this;
    }
    // The Content-Range header, as the server writes it.
    Reply& range(std::string value) {
      contentRange = std::move(value);
      return *this;
    }
  };

  // What the fake saw of one request and its body.
  struct Exchange {
    HttpRequest request;
    int reads = 0;           // read calls, the final one at the end included
    bool bodyClosed = false;  // the response body was destroyed
  };

  // Queues a reply with this status; add its body through the returned
  // reference before the request that takes it is made.
  Reply& respond(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    Reply r;
    r.status = status;
    replies_.push_back(std::move(r));
    return replies_.back();
  }
  // Queues a transport failure: no response at all.
  void failWith(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    Reply r;
    r.transportError = std::move(error);
    replies_.push_back(std::move(r));
  }

  Result<HttpResponse> get(const HttpRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto exchange = std::make_shared<ExchangeState>();
    exchange->seen.request = request;
    exchanges_.push_back(exchange);
    if (replies_.empty()) {
      unexpected_ = true;
      return Error::make("Get \"" + request.url + "\": no canned reply");
    }
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    if (reply.transportError) return *reply.transportError;
    HttpResponse response;
    response.status = reply.status;
    response.contentLength = reply.contentLength;
    response.contentRange = reply.contentRange;
    response.body = std::make_unique<Body>(std::move(reply.body), exchange, request,
                                           std::chrono::steady_clock::now());
    return response;
  }

  // Snapshots, safe while a body is still being read on another thread.
  std::vector<Exchange> exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Exchange> out;
    for (const auto& e : exchanges_) {
      std::lock_guard<std::mutex> inner(e->mutex);
      out.push_back(e->seen);
    }
    return out;
  }
  // True when every reply was used and no request came without one.
  bool allRepliesUsed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_.empty() && !unexpected_;
  }

 private:
  struct ExchangeState {
    std::mutex mutex;
    Exchange seen;
  };

  class Body final : public HttpBody {
   public:
    Body(std::vector<BodyStep> steps, std::shared_ptr<ExchangeState> exchange,
         HttpRequest request, std::chrono::steady_clock::time_point started)
        : steps_(steps.begin(), steps.end()),
          exchange_(std::move(exchange)),
          request_(std::move(request)),
          started_(started),
          frontSince_(started) {}
    ~Body() override {
      std::lock_guard<std::mutex> lock(exchange_->mutex);
      exchange_->seen.bodyClosed = true;
    }

    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      {
        std::lock_guard<std::mutex> lock(exchange_->mutex);
        ++exchange_->seen.reads;
      }
      if (steps_.empty()) return std::size_t{0};
      BodyStep& step = steps_.front();
      switch (step.kind) {
        case BodyStep::Kind::Data: {
          if (Error cancelled = awaitArrival(); cancelled.failed()) return cancelled;
          std::size_t n = std::min(capacity, step.data.size());
          std::memcpy(buffer, step.data.data(), n);
          step.data.erase(0, n);
          if (step.data.empty()) pop();
          return n;
        }
        case BodyStep::Kind::Fail: {
          Error e = step.error;
          pop();
          return e;
        }
        case BodyStep::Kind::Stall:
          return stall();
      }
      return std::size_t{0};
    }

    std::size_t available() override {
      if (steps_.empty() || steps_.front().kind != BodyStep::Kind::Data) return 0;
      const BodyStep& step = steps_.front();
      if (step.after.count() > 0 && !step.awaited) return 0;
      return step.data.size();
    }

   private:
    std::chrono::steady_clock::time_point arrival() const {
      return frontSince_ + steps_.front().after;
    }
    void pop() {
      steps_.pop_front();
      frontSince_ = std::chrono::steady_clock::now();
    }
    // Waits until the front step's data has arrived; a fired cancel signal
    // ends the wait with an error, as it ends a real read.
    Error awaitArrival() {
      auto left = arrival() - std::chrono::steady_clock::now();
      if (left > std::chrono::steady_clock::duration::zero() &&
          (request_.cancel ? request_.cancel->waitFor(left) : (std::this_thread::sleep_for(left), false)))
        return Error::make("operation cancelled");
      steps_.front().awaited = true;
      return {};
    }

    // Waits for the first of: the cancel signal, the read limit, the overall
    // limit. A stall that nothing can end would hang the test, so it fails.
    Result<std::size_t> stall() {
      using namespace std::chrono;
      std::optional<steady_clock::time_point> deadline;
      if (request_.readLimit.count() > 0) deadline = steady_clock::now() + request_.readLimit;
      if (request_.overallLimit.count() > 0) {
        auto overall = started_ + request_.overallLimit;
        if (!deadline || overall < *deadline) deadline = overall;
      }
      if (!request_.cancel && !deadline) return Error::make("fake: a stall with no way to end");
      if (request_.cancel) {
        bool fired = deadline ? request_.cancel->waitFor(*deadline - steady_clock::now())
                              : (request_.cancel->wait(), true);
        if (fired) return Error::make("operation cancelled");
      } else {
        std::this_thread::sleep_until(*deadline);
      }
      return Error::make("Get \"" + request_.url + "\": timeout", 12002);
    }

    std::deque<BodyStep> steps_;
    std::shared_ptr<ExchangeState> exchange_;
    HttpRequest request_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point frontSince_;  // when the front step became the next
  };

  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<std::shared_ptr<ExchangeState>> exchanges_;
  bool unexpected_ = false;
};

}  // namespace kestrune::testing
