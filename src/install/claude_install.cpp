#include "install/claude_install.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "build_constants.h"
#include "diagnostics/close_dialog.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/local_package.h"
#include "install/refused_start.h"

namespace kestrune {

namespace {


bool isTarget(const std::string& answer) { return answer.find(targetVersion) != std::string::npos; }

// A tar type flag as a message shows it: the character, or its code in
// hexadecimal when it is not a printable one.
std::string tarTypeName(char type) {
  auto code = static_cast<unsigned char>(type);
  if (code > ' ' && code < 0x7f) return std::string(1, type);
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[code >> 4] + digits[code & 0xF];
}

// Enough for any PE header a linker writes: e_lfanew points within it.
constexpr std::size_t kHeaderBytes = 4096;

// True when exe is built for the machine the package was chosen for. On x64
// whatever answers the probe runs natively; on ARM64 only the ARM64 build does.
bool runsNatively(Files& files, const std::string& exe, Machine machine) {
  if (machine != Machine::Arm64) return true;
  Result<std::unique_ptr<FileReader>> opened = files.openForReading(exe);
  if (!opened.ok()) return false;
  std::string header(kHeaderBytes, '\0');
  std::size_t filled = 0;
  while (filled < header.size()) {
    Result<std::size_t> got = opened.value->read(header.data() + filled, header.size() - filled);
    if (!got.ok() || got.value == 0) break;
    filled += got.value;
  }
  header.resize(filled);
  return peMachine(header) == kPeMachineArm64;
}

// claudeVersionOf behind a window of that title.
VersionAnswer versionShown(const InstallServices& services, const std::string& exe, std::string_view title) {
  StepWindow window(services.dialogs, services.log, title, Bar::Pulsating);
  return askClaudeVersion(services.processes, exe);
}

// extractFromTgz behind a window whose bar follows the bytes written, open
// also while the new file is moved into place, which waits for a scanner.
Error extractShown(const InstallServices& services, const std::string& archive, const std::string& exe) {
  StepWindow shown(services.dialogs, services.log, kClaudeExtractTitle);
  ProgressWindow* window = shown.get();
  int percentShown = -1;
  return extractFromTgz(services.files, archive, kClaudeMember, exe,
                           [&](std::int64_t written, std::int64_t total) {
                             if (!window || total <= 0) return;
                             const int percent = static_cast<int>(std::min(written, total) * 100 / total);
                             if (percent == percentShown) return;
                             percentShown = percent;
                             // A full bar enables OK, which closes the window:
                             // not before the file is in place.
                             window->setValue(std::min(percent, 99));
                             window->setText(progressText(kClaudeExtractTitle, written, total));
                           });
}

std::string replaceFailure(const std::string& destination, const Error& cause) {
  return "替换 " + destination + " 失败（是不是 Claude Code 正在运行？请关掉后重试）：" + cause.message();
}

// One-step replace first. Windows refuses to replace or delete the image of a
// running program but lets it be renamed, so when Claude Code is open its file
// goes aside and the new one takes its name; the running one keeps working
// from the aside file until it ends.
Error moveIntoPlace(Files& files, const std::string& replacement, const std::string& destination) {
  Error cause = files.rename(replacement, destination);
  if (cause.ok()) return {};
  if (!files.status(destination).ok()) return Error::wrap(replaceFailure(destination, cause), cause);
  for (int slot = 1; slot <= kAsideSlots; ++slot) {
    const std::string aside = claudeAsidePath(destination, slot);
    // Taken by one that was still running when this run began.
    if (files.status(aside).ok()) continue;
    if (files.rename(destination, aside).failed()) break;
    Error moved = files.rename(replacement, destination);
    if (moved.ok()) return {};
    // Never leave the user without a claude.exe: the old one goes back, and
    // where it cannot, the user is told where it is; the next run puts it back.
    if (Error back = files.rename(aside, destination); back.failed())
      return Error::wrap(replaceFailure(destination, moved) + "\n原来的 claude.exe 也没能放回，它现在是 " +
                             aside + "：" + back.message(),
                         back);
    cause = moved;
    break;
  }
  return Error::wrap(replaceFailure(destination, cause), cause);
}

// A claude.exe that a failed put-back or a killed run left only aside comes
// back before anything deletes the aside copies: the newest of them, since
// an older one may be the version a yet earlier run replaced.
Error restoreSetAside(Files& files, const std::string& exe) {
  if (Result<FileStatus> there = files.status(exe); there.ok() || !isMissingFile(there.error))
    return {};
  std::string newest;
  std::int64_t newestWritten = 0;
  for (int slot = 1; slot <= kAsideSlots; ++slot) {
    const std::string aside = claudeAsidePath(exe, slot);
    Result<FileStatus> status = files.status(aside);
    if (!status.ok() || status.value.isDirectory) continue;
    if (newest.empty() || status.value.lastWritten > newestWritten) {
      newest = aside;
      newestWritten = status.value.lastWritten;
    }
  }
  if (newest.empty()) return {};
  if (Error e = files.rename(newest, exe); e.failed())
    return Error::wrap("claude.exe 不在原处，它留在 " + newest + " 的副本也没能放回：" + e.message(), e);
  return {};
}

}  // namespace

std::optional<std::uint16_t> peMachine(std::string_view image) {
  auto byte = [image](std::size_t at) -> std::uint32_t { return static_cast<unsigned char>(image[at]); };
  if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return std::nullopt;
  const std::uint32_t pe = byte(0x3c) | byte(0x3d) << 8 | byte(0x3e) << 16 | byte(0x3f) << 24;
  if (pe > image.size() || image.size() - pe < 6 || image.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  return static_cast<std::uint16_t>(byte(pe + 4) | byte(pe + 5) << 8);
}

std::string claudeExePath(const Environment& environment) {
  return joinPath(environment.homeDir(), {".local", "bin", "claude.exe"});
}

ClaudePackage claudePackageFor(Machine machine) {
  if (machine == Machine::Arm64)
    return {claudeArm64Platform, claudeArm64TarballDigest, claudeArm64TarballSize, claudeArm64ExeSize,
            Machine::Arm64};
  return {claudePlatform, claudeTarballDigest, claudeTarballSize, claudeExeSize, Machine::X64};
}

std::string claudeTarballURL(const ClaudePackage& package) {
  const std::string platform(package.platform);
  return std::string(packageMirrorURL) + "/@anthropic-ai/claude-code-" + platform +
         "/-/claude-code-" + platform + "-" + std::string(targetVersion) + ".tgz";
}

std::string claudeTarballPath(const Environment& environment, const ClaudePackage& package) {
  return joinPath(environment.tempDir(), {"claude-code-" + std::string(package.platform) + "-" +
                                          std::string(targetVersion) + ".tgz"});
}

bool isClaudeTarballName(std::string_view name) {
  constexpr std::string_view kStart = "claude-code-", kEnd = ".tgz";
  if (name.size() <= kStart.size() + kEnd.size() || name.substr(0, kStart.size()) != kStart ||
      name.substr(name.size() - kEnd.size()) != kEnd)
    return false;
  std::string_view middle = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  if (isVersionText(middle)) return true;
  // win32-<architecture>-<version>
  constexpr std::string_view kWindows = "win32-";
  if (middle.substr(0, kWindows.size()) != kWindows) return false;
  middle.remove_prefix(kWindows.size());
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  for (char c : middle.substr(0, dash))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return isVersionText(middle.substr(dash + 1));
}

std::string claudeAsidePath(const std::string& exe, int slot) {
  return exe + ".old-" + std::to_string(slot);
}

std::string claudeVersionOf(ProcessLauncher& processes, const std::string& exe,
                            std::chrono::milliseconds limit) {
  return askClaudeVersion(processes, exe, limit).text;
}

VersionAnswer askClaudeVersion(ProcessLauncher& processes, const std::string& exe,
                               std::chrono::milliseconds limit) {
  ProcessSpec spec;
  spec.program = exe;
  spec.args = {"--version"};
  spec.hiddenWindow = true;
  spec.capture = Capture::Stdout;
  spec.timeLimit = limit;
  ProcessOutcome outcome = processes.run(spec);
  if (outcome.error.failed()) return {{}, outcome.exitCode ? Error() : outcome.error};
  return {std::string(trimmed(outcome.output)), {}};
}

Result<std::string> ensureClaude(const InstallServices& services, const ClaudePackage& package) {
  Files& files = services.files;
  const std::string exe = claudeExePath(services.environment);
  if (Error e = restoreSetAside(files, exe); e.failed()) return e;
  // What a run that was killed may have left, whatever this run then decides.
  // An aside file whose program still runs cannot be deleted yet; a later run
  // will.
  (void)files.removeFile(exe + ".new");
  for (int slot = 1; slot <= kAsideSlots; ++slot) (void)files.removeFile(claudeAsidePath(exe, slot));

  const std::string tarball = claudeTarballPath(services.environment, package);
  // A package or partial file of another platform or version is of no use to
  // this run or any later one.
  removeOtherDownloads(files, services.environment.tempDir(), tarball.substr(parentFolder(tarball).size() + 1),
                       isClaudeTarballName);

  // Only a claude.exe that is there can take long to answer.
  const std::string answer = files.status(exe).ok() ? versionShown(services, exe, kClaudeProbeTitle).text
                                                    : claudeVersionOf(services.processes, exe);
  if (isTarget(answer)) {
    if (runsNatively(files, exe, package.machine)) {
      services.log.debugLog("Claude Code 已是目标版本：" + answer);
      // Nothing left to unpack or resume them for.
      (void)files.removeFile(tarball);
      (void)files.removeFile(tarball + ".part");
      return exe;
    }
    services.log.debugLog("已安装的 Claude Code 不是 ARM64 版本，重新安装：" + answer);
  }

  const std::string folder = parentFolder(exe);
  if (Error e = files.createDirectories(folder); e.failed()) return e;

  RemoveOnExit removeTarball(files, tarball);

  // A run that could not unpack it kept the package; its digest decides
  // whether it is used.
  if (keptDownload(services, tarball, package.pinned(), "安装包")) {
    services.log.debugLog("使用上次下载的安装包 " + tarball);
  } else if (takeLocalPackage(services, claudeTarballURL(package), tarball, package.pinned())) {
    (void)files.removeFile(tarball + ".part");  // nothing left to resume it for
  } else {
    PinnedFile pinned = package.pinned();
    pinned.unpackInto = folder;
    if (Error e = download(services, claudeTarballURL(package), tarball,
                           std::string(kClaudeDownloadLabel), pinned);
        e.failed())
      return e;
    if (Error e = verifiedDownload(services, tarball, package.pinned(), "安装包"); e.failed())
      return e;
  }
  if (Error e = extractShown(services, tarball, exe); e.failed()) {
    if (!isDiskFull(e)) return e;
    // The verified package waits for the next run, which unpacks it without
    // downloading it again; the half-written copy gives its space back.
    removeTarball.keep();
    (void)files.removeFile(exe + ".new");
    Result<std::int64_t> free = files.freeSpace(folder);
    return Error::wrap(diskFull(folder, package.exeSize - (free.ok() ? free.value : 0)).message(), e);
  }

  const VersionAnswer installed = versionShown(services, exe, kClaudeFirstStartTitle);
  services.log.debugLog("安装完成，版本：" + installed.text);
  if (std::optional<std::string> refused = refusedStartText(installed.notStarted, exe)) {
    // In place and verified, but not allowed to start yet: the package stays,
    // so the next run unpacks it again without a download.
    removeTarball.keep();
    return Error::wrap(*refused, installed.notStarted);
  }
  if (!isTarget(installed.text))
    return Error::make("安装后运行 claude --version 没有得到预期版本（得到：" + quoted(installed.text) +
                       "）。\n可能被安全软件拦截，请把 " + exe + " 加入信任后重试。");
  return exe;
}

Error extractFromTgz(Files& files, const std::string& archive, std::string_view member,
                     const std::string& destination, const ExtractProgress& progress) {
  Result<std::unique_ptr<FileReader>> opened = files.openForReading(archive);
  if (!opened.ok()) return opened.error;
  FileSource file(*opened.value);
  GzipReader gzip(file);
  TarReader tar(gzip);
  std::int64_t total = 0;
  for (;;) {
    Result<std::optional<TarEntry>> entry = tar.next();
    if (!entry.ok()) return entry.error;
    if (!entry.value) return Error::make("安装包里没有找到 " + std::string(member));
    if (entry.value->name != member) continue;
    total = entry.value->size;
    // A link, folder or device under the name has no data of its own: taken
    // as it stands, it would become an empty or wrong executable.
    if (char type = entry.value->type; type != '0' && type != '7')
      return Error::make("安装包里的 " + std::string(member) + " 不是普通文件（tar 类型 " +
                         tarTypeName(type) + "），安装包可能已损坏");
    break;
  }

  const std::string replacement = destination + ".new";
  {
    Result<std::unique_ptr<FileWriter>> created = files.openForWriting(replacement, WriteMode::Truncate);
    if (!created.ok()) return created.error;
    // A failed copy leaves the replacement file behind; the next run truncates it.
    std::vector<char> buffer(kCopyBufferSize);
    std::int64_t written = 0;
    for (;;) {
      Result<std::size_t> got = tar.read(buffer.data(), buffer.size());
      if (!got.ok()) return got.error;
      if (got.value == 0) break;
      if (Error e = created.value->write(std::string_view(buffer.data(), got.value)); e.failed())
        return e;
      written += static_cast<std::int64_t>(got.value);
      if (progress) progress(written, total);
    }
  }  // closed here, before it is moved

  return moveIntoPlace(files, replacement, destination);
}

}  // namespace kestrune
