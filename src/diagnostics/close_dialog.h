// Closing a progress window without ever letting a stuck one hang the setup.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"

namespace kestrune {

// Closes a progress window, waiting at most `limit`; when it takes longer the
// close is left to finish on its own and a line naming the limit is logged.
void closeDialog(const std::shared_ptr<ProgressWindow>& window, const Diagnostics& log,
                 std::chrono::milliseconds limit = std::chrono::seconds(3));

// How a step's progress is shown: a bar over its percent, or one that moves
// for a step whose length nobody knows; a step that goes on whatever the user
// does offers no Cancel.
enum class Bar { Percent, Pulsating };

// A progress window without Cancel, titled title, open while this lives or
// until close (null when the dialogs cannot show one), closed by closeDialog.
class StepWindow {
 public:
  StepWindow(Dialogs& dialogs, const Diagnostics& log, std::string_view title, Bar bar = Bar::Percent);
  ~StepWindow() { close(); }
  void close() {
    closeDialog(window_, log_);
    window_.reset();
  }
  StepWindow(const StepWindow&) = delete;
  StepWindow& operator=(const StepWindow&) = delete;
  ProgressWindow* get() const { return window_.get(); }

 private:
  const Diagnostics& log_;
  std::shared_ptr<ProgressWindow> window_;
};

}  // namespace kestrune
