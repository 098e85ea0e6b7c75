// The user's environment and the machine Windows runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// The processor architecture Windows itself runs on.
enum class Machine { X64, Arm64 };

// The version of Windows by its numbers (10.0.17763); all zero when it could
// not be read.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // %USERPROFILE% as the system reports it; empty when it cannot.
  virtual std::string homeDir() const = 0;
  // The current user's temporary folder, without a trailing separator.
  virtual std::string tempDir() const = 0;
  virtual std::optional<std::string> variable(const std::string& name) const = 0;
  // Takes the variable out of our own environment, and so out of every
  // request and program of ours from now on; the user's stored variables
  // stay as they are.
  virtual void unsetVariable(const std::string& name) = 0;
  // The machine of the system, not the one this program is run as: an x64
  // program on Windows on ARM is emulated, and still sees Arm64 here.
  virtual Machine nativeMachine() const = 0;
};

}  // namespace kestrune
