// Files and the user's environment. Paths are UTF-8 with Windows separators;
// the Windows implementation converts at its boundary only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrune {

class Files {
 public:
  virtual ~Files() = default;
  virtual Result<std::string> readFile(const std::string& path) const = 0;
  // Replaces the whole file, or creates it as an ordinary writable file.
  virtual Error writeFile(const std::string& path, std::string_view data) = 0;
  // Opens for appending (creating, never truncating), writes once, closes.
  virtual Error appendFile(const std::string& path, std::string_view data) = 0;
  virtual Error removeFile(const std::string& path) = 0;
  // Creates the folder and every missing parent; an existing folder is success.
  virtual Error createDirectories(const std::string& path) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // %USERPROFILE% as the system reports it; empty when it cannot.
  virtual std::string homeDir() const = 0;
  // The current user's temporary folder, without a trailing separator.
  virtual std::string tempDir() const = 0;
  virtual std::optional<std::string> variable(const std::string& name) const = 0;
};

}  // namespace kestrune
