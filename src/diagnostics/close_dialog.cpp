#include "diagnostics/close_dialog.h"

#include <string>

#include "base/format.h"
#include "base/tasks.h"

namespace kestrune {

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
