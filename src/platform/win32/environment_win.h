// What the system is: the user's environment, the machine and the version
// of Windows.
#pragma once

#include "platform/environment.h"

namespace kestrune::win32 {

class Win32Environment final : public Environment {
 public:
  std::string homeDir() const override;
  std::string tempDir() const override;
  std::optional<std::string> variable(const std::string& name) const override;
  void unsetVariable(const std::string& name) override;
  Machine nativeMachine() const override;
};

// The version Windows really has (RtlGetVersion), not the one GetVersionEx
// makes up for a program without the right manifest entries.
WindowsVersion realWindowsVersion();

}  // namespace kestrune::win32
