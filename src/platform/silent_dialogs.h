// Dialogs for a run that nobody watches (kestrune.exe --quiet, from a script):
// nothing is shown, and every dialog ends as one that could not be shown.
#pragma once

#include "platform/dialogs.h"

namespace kestrune {

class SilentDialogs final : public Dialogs {
 public:
  // Never accepted: nothing may be agreed to in the user's name.
  bool question(const std::string&, const DialogOptions&) override { return false; }
  bool information(const std::string&, const DialogOptions&) override { return false; }
  bool error(const std::string&, const DialogOptions&) override { return false; }
  std::optional<std::string> textEntry(const std::string&, const DialogOptions&) override {
    return std::nullopt;
  }
  // No window: every step carries on without one.
  std::shared_ptr<ProgressWindow> progress(const DialogOptions&) override { return nullptr; }
};

}  // namespace kestrune
