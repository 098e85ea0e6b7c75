#include "diagnostics/close_dialog.h"

#include <string>

#include "base/tasks.h"

namespace kestrune {

namespace {

// The limit as the log names it: whole seconds in seconds, anything else in
// milliseconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " 秒";
  return std::to_string(limit.count()) + " 毫秒";
}

}  // namespace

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
