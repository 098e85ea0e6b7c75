// The per-run diagnostic log and the failure report that points the user to it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/files.h"

namespace kestrune {

inline constexpr std::string_view kLogFileName = "kestrune-debug.log";

// The temporary folder joined with the log's file name by a backslash.
std::string logPathIn(std::string_view tempDir);
// "HH:MM:SS.mmm", milliseconds truncated.
std::string formatTimeOfDay(const LocalTime& time);
// One log entry: "[" time "] " text LF; the text is copied byte for byte.
std::string formatLogEntry(const LocalTime& time, std::string_view text);
// What the failure dialog shows: the text, a blank line and where the log is.
std::string failureDialogText(std::string_view text, std::string_view logPath);
// What it shows instead of the log's path when the temporary folder could
// not be made: there is no log, and the downloads had nowhere to go either.
std::string noTemporaryFolderText(std::string_view folder, const Error& why);

class Diagnostics {
 public:
  Diagnostics(Files& files, const Clock& clock, Dialogs& dialogs, std::string logPath)
      : files_(files), clock_(clock), dialogs_(dialogs), logPath_(std::move(logPath)) {}

  const std::string& logPath() const { return logPath_; }
  // Makes the log's folder, the temporary folder, with its parents: a TEMP
  // that names a folder no longer there (a RAM disk not mounted, a cleaned
  // profile) would fail the log, the copies and the downloads alike. True
  // when it had to be made. When it cannot be, the failure dialog says so
  // in place of the log's path.
  Result<bool> makeLogFolder();
  // Appends one entry; a log that cannot be written loses the entry silently.
  void debugLog(std::string_view text) const;
  // Logs "失败：" + text, then shows the failure dialog until it is dismissed.
  void fail(std::string_view text) const;

 private:
  Files& files_;
  const Clock& clock_;
  Dialogs& dialogs_;
  std::string logPath_;
  Error noLogFolder_;
};

}  // namespace kestrune
