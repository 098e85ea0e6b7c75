// The per-user Uninstall key through the registry functions.
#pragma once

#include "platform/app_entries.h"

namespace kestrune::win32 {

class Win32AppEntries final : public AppEntries {
 public:
  Result<std::optional<AppEntry>> read(const std::string& id) const override;
  Error write(const std::string& id, const AppEntry& entry) override;
  Error remove(const std::string& id) override;
};

}  // namespace kestrune::win32
