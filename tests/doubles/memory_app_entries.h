// The user's Settings › Apps entries in memory, with entries that refuse to
// be written or removed.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/app_entries.h"

namespace kestrune::testing {

class MemoryAppEntries final : public AppEntries {
 public:
  Result<std::optional<AppEntry>> read(const std::string& id) const override {
    auto it = entries.find(id);
    if (it == entries.end()) return std::optional<AppEntry>();
    return std::optional<AppEntry>(it->second);
  }
  Error write(const std::string& id, const AppEntry& entry) override {
    if (refused.count(id)) return Error::make("write HKCU\\...\\Uninstall\\" + id + ": Access is denied.", 5);
    AppEntry& stored = entries[id];
    for (const auto& [name, value] : entry.texts) stored.texts[name] = value;
    for (const auto& [name, value] : entry.numbers) stored.numbers[name] = value;
    return {};
  }
  Error remove(const std::string& id) override {
    if (refused.count(id)) return Error::make("delete HKCU\\...\\Uninstall\\" + id + ": Access is denied.", 5);
    entries.erase(id);
    return {};
  }

  std::map<std::string, AppEntry> entries;
  std::set<std::string> refused;
};

}  // namespace kestrune::testing
