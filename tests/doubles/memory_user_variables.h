// The user's persistent variables in memory: values with their type, %NAME%
// expanded from a map of our own environment, and a count of announcements.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/user_variables.h"

namespace kestrune::testing {

class MemoryUserVariables final : public UserVariables {
 public:
  Result<std::optional<UserVariable>> read(const std::string& name) const override {
    if (unreadable.count(name)) return Error::make("read HKCU\\Environment\\" + name + ": Access is denied.", 5);
    auto it = values.find(name);
    if (it == values.end()) return std::optional<UserVariable>();
    return std::optional<UserVariable>(it->second);
  }
  Result<std::optional<UserVariable>> readMachine(const std::string& name) const override {
    auto it = machine.find(name);
    if (it == machine.end()) return std::optional<UserVariable>();
    return std::optional<UserVariable>(it->second);
  }
  Error write(const std::string& name, const UserVariable& variable) override {
    if (unwritable.count(name))
      return Error::make("write HKCU\\Environment\\" + name + ": Access is denied.", 5);
    values[name] = variable;
    return {};
  }
  Error remove(const std::string& name) override {
    if (unwritable.count(name))
      return Error::make("delete HKCU\\Environment\\" + name + ": Access is denied.", 5);
    values.erase(name);
    return {};
  }
  // %NAME% replaced from ours; an unknown name or a lone % stays as it is.
  std::string expand(const std::string& text) const override {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      size_t open = text.find('%', at);
      size_t close = open == std::string::npos ? open : text.find('%', open + 1);
      if (close == std::string::npos) break;
      auto it = ours.find(text.substr(open + 1, close - open - 1));
      if (it == ours.end()) {
        out += text.substr(at, close - at);
        at = close;
        continue;
      }
      out += text.substr(at, open - at) + it->second;
      at = close + 1;
    }
    return out + text.substr(at);
  }
  void announceChange() override { ++announcements; }

  std::map<std::string, UserVariable> values;
  std::map<std::string, UserVariable> machine;  // the machine-wide ones, read only
  std::map<std::string, std::string> ours;  // our own environment, for expand
  std::set<std::string> unreadable;
  std::set<std::string> unwritable;
  int announcements = 0;
};

}  // namespace kestrune::testing
