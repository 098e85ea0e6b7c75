// The user's persistent variables in HKCU\Environment (and, to read, the
// machine's in HKLM), through the registry functions, and the WM_SETTINGCHANGE broadcast that makes Explorer reload them.
#pragma once

#include "platform/user_variables.h"

namespace kestrune::win32 {

class Win32UserVariables final : public UserVariables {
 public:
  Result<std::optional<UserVariable>> read(const std::string& name) const override;
  Result<std::optional<UserVariable>> readMachine(const std::string& name) const override;
  Error write(const std::string& name, const UserVariable& variable) override;
  Error remove(const std::string& name) override;
  std::string expand(const std::string& text) const override;
  // WM_SETTINGCHANGE "Environment" to every top-level window, skipping hung
  // ones and waiting at most three seconds for each of the others.
  void announceChange() override;
};

}  // namespace kestrune::win32
