// The Windows shell's own answers: where the user's Desktop and Start menu
// are, and shortcut files written and read through the shell's shortcut object.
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
  bool operator==(const ShellLink&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The Desktop folder as the shell knows it, also when it is redirected
  // (to OneDrive, say); an error when the shell cannot say.
  virtual Result<std::string> desktopFolder() const = 0;
  // The user's Start menu Programs folder (where Windows search finds
  // programs), as the shell knows it, also when it is not there yet; an
  // error when the shell cannot say.
  virtual Result<std::string> programsFolder() const = 0;
  // Windows' system folder (System32) as the system reports it.
  virtual Result<std::string> systemFolder() const = 0;
  // Creates or replaces the shortcut file at path; a failure carries the
  // system's message.
  virtual Error saveShortcut(const std::string& path, const ShellLink& link) = 0;
  // What the shortcut file at path holds, as stored (no variable expanded); an
  // error when it cannot be read as a shortcut.
  virtual Result<ShellLink> readShortcut(const std::string& path) const = 0;
};

}  // namespace kestrune
