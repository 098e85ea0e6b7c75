#include "diagnostics/diagnostics.h"

#include <cstdio>

#include "base/paths.h"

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

std::string noTemporaryFolderText(std::string_view folder, const Error& why) {
  return "临时文件夹 " + std::string(folder) + " 不存在，也无法创建（" + why.message() +
         "），所以没有日志；本工具下载的安装包也要先放在那里。请接上它所在的磁盘，"
         "或把环境变量 TEMP 和 TMP 改成一个存在的文件夹（「系统属性」→「高级」→「环境变量」），然后重新运行本工具。";
}

Result<bool> Diagnostics::makeLogFolder() {
  const std::string folder = parentFolder(logPath_);
  if (Result<FileStatus> there = files_.status(folder); there.ok() && there.value.isDirectory) return false;
  if (Error e = files_.createDirectories(folder); e.failed()) {
    noLogFolder_ = e;
    return e;
  }
  return true;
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
  const std::string shown = noLogFolder_.failed()
                               ? std::string(text) + "\n\n" + noTemporaryFolderText(parentFolder(logPath_), noLogFolder_)
                               : failureDialogText(text, logPath_);
  (void)dialogs_.error(shown, options);
}

}  // namespace kestrune
