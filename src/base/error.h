// One error type for the whole program: success, or a message for the user or
// the log, with the Windows error number where the platform supplied one and the
// error it was built around, if any.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kestrune {

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  static Error make(std::string message, std::uint32_t systemCode = 0) {
    Error e;
    e.failed_ = true;
    e.message_ = std::move(message);
    e.systemCode_ = systemCode;
    return e;
  }

  // An error whose message already embeds the cause's message; the cause is kept
  // so callers can still reach the platform's code and the network mark.
  static Error wrap(std::string message, const Error& cause) {
    Error e = make(std::move(message), cause.systemCode_);
    e.network_ = cause.network_;
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  // The same error, marked as a failure of the network or of a server the
  // program talks to (no answer, a refusal, a file that is not the one asked
  // for) rather than of this PC. Only a caller that must tell the two apart
  // asks (the quiet run's exit code); the message is unchanged.
  Error onNetwork() const {
    Error e = *this;
    e.network_ = failed_;
    return e;
  }

  bool failed() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  std::uint32_t systemCode() const { return systemCode_; }
  bool fromNetwork() const { return network_; }
  const Error* cause() const { return cause_.get(); }

  // The "%v" form: the message, or "<nil>" for success.
  std::string text() const { return failed_ ? message_ : std::string("<nil>"); }

 private:
  bool failed_ = false;
  std::string message_;
  std::uint32_t systemCode_ = 0;
  bool network_ = false;
  std::shared_ptr<const Error> cause_;
};

// A value or an error; the value is meaningful only when error is ok.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose, like a return value
  Result(Error e) : error(std::move(e)) {}  // NOLINT
  bool ok() const { return error.ok(); }
};

}  // namespace kestrune
