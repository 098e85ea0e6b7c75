// The Win32 implementation of the shell's answers: the known-folder call
// and the shell's shortcut object, saved and loaded.
#pragma once

#include "platform/shell.h"

namespace kestrune::win32 {

class Win32Shell final : public Shell {
 public:
  Result<std::string> desktopFolder() const override;
  Result<std::string> programsFolder() const override;
  Result<std::string> systemFolder() const override;
  Error saveShortcut(const std::string& path, const ShellLink& link) override;
  Result<ShellLink> readShortcut(const std::string& path) const override;
};

}  // namespace kestrune::win32
