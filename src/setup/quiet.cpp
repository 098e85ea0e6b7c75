#include "setup/quiet.h"

#include <optional>

#include "config/json_store.h"
#include "install/download.h"
#include "installed/uninstall.h"

namespace kestrune {

RunOptions readRunOptions(const std::vector<std::string>& args) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kQuietOption) {
      options.quiet = true;
      continue;
    }
    std::string* value = args[i] == kKeyFileOption ? &options.keyFile
                         : args[i] == kLogOption   ? &options.logFile
                                                   : nullptr;
    if (!value) continue;
    if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      *value = args[++i];
    } else if (options.problem.empty()) {
      options.problem = "命令行里的 " + args[i] + " 后面缺少文件的路径";
    }
  }
  return options;
}

ExitCode exitCodeFor(const Error& error, ExitCode otherwise) {
  if (isDiskFull(error)) return ExitCode::DiskFull;
  if (error.fromNetwork()) return ExitCode::Network;
  return otherwise;
}

namespace {

// Where the first line of bytes ends, in the units of its encoding (a UTF-16
// line feed is two bytes), or npos when no line ends in them.
std::size_t firstLineEnd(std::string_view bytes) {
  const bool little = bytes.substr(0, 2) == "\xFF\xFE", big = bytes.substr(0, 2) == "\xFE\xFF";
  if (!little && !big) return bytes.find('\n');
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2)
    if (bytes[at + (little ? 0 : 1)] == '\n' && bytes[at + (little ? 1 : 0)] == '\0') return at;
  return std::string_view::npos;
}

}  // namespace

Result<std::string> readKeyFile(const Files& files, const std::string& path) {
  const std::string named = "Key 文件 " + path;
  Result<std::unique_ptr<FileReader>> reader = files.openForReading(path);
  if (!reader.ok()) return Error::wrap("读不了 " + named + "：" + reader.error.message(), reader.error);
  // One byte past the most a key may take tells a longer line from a full one.
  std::string bytes;
  char buffer[1024];
  while (bytes.size() <= kKeyFileMostBytes) {
    Result<std::size_t> got = reader.value->read(buffer, sizeof buffer);
    if (!got.ok()) return Error::wrap("读不了 " + named + "：" + got.error.message(), got.error);
    if (got.value == 0) break;
    bytes.append(buffer, got.value);
  }
  const std::size_t end = firstLineEnd(bytes);
  if (end != std::string::npos)
    bytes.resize(end);
  else if (bytes.size() > kKeyFileMostBytes)
    return Error::make(named + " 的第一行超过 " + std::to_string(kKeyFileMostBytes) + " 字节，不是 Key");
  // The same decoding as Claude Code's own files get.
  std::optional<std::string> text = jsonText(bytes);
  if (!text) return Error::make(named + " 不是文本（UTF-16 的内容不完整）");
  return *text;
}

ExitCode runQuietUninstall(const InstalledServices& services) {
  const UninstallReport report = carryOutUninstall(services);
  const ExitCode code = report.complete() ? ExitCode::Complete : ExitCode::OtherFailure;
  services.log.debugLog("静默卸载结束，退出码 " + std::to_string(static_cast<int>(code)));
  return code;
}

}  // namespace kestrune
