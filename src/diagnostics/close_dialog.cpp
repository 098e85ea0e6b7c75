#include "diagnostics/close_dialog.h"

#include <string>

#include "base/format.h"
#include "base/tasks.h"

namespace kestrune {

StepWindow::StepWindow(Dialogs& dialogs, const Diagnostics& log, std::string_view title, Bar bar) : log_(log) {
  DialogOptions options;
  options.title = std::string(title);
  if (bar == Bar::Pulsating)
    options.pulsating = true;
  else
    options.maxValue = 100;
  options.noCancel = true;
  window_ = dialogs.progress(options);
}

void closeDialog(const std::shared_ptr<ProgressWindow>& window, const Diagnostics& log,
                 std::chrono::milliseconds limit) {
  if (!window) return;
  auto closed = std::make_shared<Signal>();
  runInBackground([window, closed] {
    window->close();
    closed->fire();
  });
  if (!closed->waitFor(limit)) log.debugLog("进度窗口 " + limitText(limit) + "没关掉，跳过");
}

}  // namespace kestrune
