#include "diagnostics/diagnostics.h"

#include <cstdio>

namespace kestrune {

std::string logPathIn(std::string_view tempDir) {
  std::string path(tempDir);
  path += '\\';
  path += kLogFileName;
  return path;
}

std::string formatTimeOfDay(const LocalTime& time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", time.hour, time.minute, time.second,
                time.nanosecond / 1'000'000);
  return buf;
}

std::string formatLogEntry(const LocalTime& time, std::string_view text) {
  std::string entry = "[";
  entry += formatTimeOfDay(time);
  entry += "] ";
  entry += text;
  entry += '\n';
  return entry;
}

std::string failureDialogText(std::string_view text, std::string_view logPath) {
  std::string shown(text);
  shown += "\n\n排查日志：";
  shown += logPath;
  return shown;
}

void Diagnostics::debugLog(std::string_view text) const {
  // One append per entry and no handle kept, so the user may open or delete the
  // file meanwhile; a failed write is not worth interrupting the setup for.
  (void)files_.appendFile(logPath_, formatLogEntry(clock_.now(), text));
}

void Diagnostics::fail(std::string_view text) const {
  std::string logged = "失败：";
  logged += text;
  debugLog(logged);
  DialogOptions options;
  options.title = "Kestrune";
  options.icon = IconKind::Error;
  (void)dialogs_.error(failureDialogText(text, logPath_), options);
}

}  // namespace kestrune
