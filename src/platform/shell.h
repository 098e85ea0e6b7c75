// The Windows shell's own answers: where the user's Desktop is, and shortcut
// files written through the shell's shortcut object.
#pragma once

#include <string>

#include "base/error.h"

namespace kestrune {

// What a shortcut file holds.
struct ShellLink {
  std::string target;
  std::string arguments;
  std::string workingFolder;
  std::string iconFile;
  int iconIndex = 0;
  std::string description;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The Desktop folder as the shell knows it, also when it is redirected
  // (to OneDrive, say), made when it is missing; when it cannot be reached
  // or made, the path all the same (not verified); an error when the shell
  // cannot say.
  virtual Result<std::string> desktopFolder() const = 0;
  // Windows' system folder (System32) as the system reports it.
  virtual Result<std::string> systemFolder() const = 0;
  // Creates or replaces the shortcut file at path; a failure carries the
  // system's message.
  virtual Error saveShortcut(const std::string& path, const ShellLink& link) = 0;
};

}  // namespace kestrune
