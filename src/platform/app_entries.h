// The current user's entries in Settings › Apps: the per-user Uninstall key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<id>), which
// needs no administrator rights.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"

namespace kestrune {

// The values of one entry: texts (REG_SZ) and numbers (REG_DWORD), by name.
struct AppEntry {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
  bool operator==(const AppEntry&) const = default;
};

class AppEntries {
 public:
  virtual ~AppEntries() = default;
  // nullopt when there is no entry of that id; values of other types are left out.
  virtual Result<std::optional<AppEntry>> read(const std::string& id) const = 0;
  // Creates the entry or sets these values in it; values of other names stay.
  virtual Error write(const std::string& id, const AppEntry& entry) = 0;
  // Deletes the entry with all its values; none is success.
  virtual Error remove(const std::string& id) = 0;
};

}  // namespace kestrune
