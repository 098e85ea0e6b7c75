// The user's persistent environment: the per-user variables that Windows hands
// to every new process of the user (HKCU\Environment). Values are read and
// written as stored, with their type, so a %NAME% reference in them is never
// frozen at today's value.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace kestrune {

struct UserVariable {
  std::string text;         // as stored: %NAME% references left in place
  bool expandable = false;  // REG_EXPAND_SZ (expanded for each new process), else REG_SZ
};

class UserVariables {
 public:
  virtual ~UserVariables() = default;
  // nullopt when there is no such variable; an error when it cannot be read,
  // is not text, or holds an unpaired surrogate (which UTF-8 cannot carry, so
  // a value written back from the text would be another).
  virtual Result<std::optional<UserVariable>> read(const std::string& name) const = 0;
  // The machine-wide variable of that name (under HKLM, the key
  // System\CurrentControlSet\Control\Session Manager\Environment), which
  // every user's processes get too and only an administrator can change;
  // read only. nullopt when there
  // is none; an error when it cannot be read or is not text.
  virtual Result<std::optional<UserVariable>> readMachine(const std::string& name) const = 0;
  // Creates or replaces the variable with this text and type.
  virtual Error write(const std::string& name, const UserVariable& variable) = 0;
  // Deletes the variable; one that does not exist is success.
  virtual Error remove(const std::string& name) = 0;
  // The text with its %NAME% references replaced from our own environment, as
  // Windows expands a REG_EXPAND_SZ value. Only for comparing: what is written
  // stays unexpanded.
  virtual std::string expand(const std::string& text) const = 0;
  // Tells the running programs, Explorer above all, that the variables
  // changed, so that what they start from now on sees the change. Returns at
  // once: a busy program may take seconds to answer, and the run does not
  // wait for it; the announcement is done before the process ends. Nothing
  // to report.
  virtual void announceChange() = 0;
};

}  // namespace kestrune
