// The five dialog kinds drawn by Windows itself: task dialogs for the messages,
// small dialogs of our own for the text entry and the progress window.
#pragma once

#include "platform/dialogs.h"

namespace kestrune::win32 {

class Win32Dialogs final : public Dialogs {
 public:
  bool question(const std::string& text, const DialogOptions& options) override;
  bool information(const std::string& text, const DialogOptions& options) override;
  bool error(const std::string& text, const DialogOptions& options) override;
  std::optional<std::string> textEntry(const std::string& prompt,
                                       const DialogOptions& options) override;
  std::shared_ptr<ProgressWindow> progress(const DialogOptions& options) override;
};

}  // namespace kestrune::win32
