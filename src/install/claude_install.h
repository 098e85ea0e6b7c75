// Claude Code's native Windows build at the version this tool was built for,
// at %USERPROFILE%\.local\bin\claude.exe: asked for its version, and replaced
// from the npm package tarball when the answer does not name that version.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/download.h"
#include "install/install_services.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace kestrune {

// How long claude.exe --version may take before it is killed.
inline constexpr std::chrono::milliseconds kVersionProbeLimit = std::chrono::seconds(30);
inline constexpr std::string_view kClaudeMember = "package/claude.exe";
inline constexpr std::string_view kClaudeDownloadLabel = "正在下载 Claude Code";
// The windows of the steps around the download, each of which can take
// seconds: asking the installed claude.exe its version (a program of two
// hundred megabytes that security software may scan before it runs),
// unpacking it, and the new one's first start.
inline constexpr std::string_view kClaudeProbeTitle = "正在查看已安装的 Claude Code";
inline constexpr std::string_view kClaudeExtractTitle = "正在解压 Claude Code";
inline constexpr std::string_view kClaudeFirstStartTitle = "正在确认 Claude Code 可以运行";
// How many older claude.exe files that were still running when they were
// replaced may wait beside it, as claude.exe.old-1 ... claude.exe.old-8, until
// a later run finds them ended and deletes them.
inline constexpr int kAsideSlots = 8;

// One build of Claude Code's native package: its npm platform tag, the
// SHA-256 and size of its tarball at targetVersion, the size of the
// claude.exe inside (for the disk-space check before the download), and the
// machine it is chosen for.
struct ClaudePackage {
  std::string_view platform;
  std::string_view digest;
  std::int64_t size = 0;
  std::int64_t exeSize = 0;
  Machine machine = Machine::X64;
  PinnedFile pinned() const { return {size, exeSize, digest}; }
};

// The package that runs natively on machine: the ARM64 build on Windows on
// ARM, where the x64 one crashes under emulation; the x64 build otherwise.
ClaudePackage claudePackageFor(Machine machine);

// The machine field of a Windows program's PE header (0x8664 x64, 0xAA64
// ARM64), read from the file's first bytes; nothing when they are not a PE
// header.
std::optional<std::uint16_t> peMachine(std::string_view image);
inline constexpr std::uint16_t kPeMachineArm64 = 0xAA64;

// home + "\.local\bin\claude.exe"; relative when the home folder is unknown.
std::string claudeExePath(const Environment& environment);
// The npm tarball of targetVersion for package on packageMirrorURL.
std::string claudeTarballURL(const ClaudePackage& package);
// Where that tarball is downloaded to: the temporary folder's
// claude-code-<platform>-<version>.tgz, its partial file beside it.
std::string claudeTarballPath(const Environment& environment, const ClaudePackage& package);
// Whether name is that of a tarball this program downloads, of any platform
// or version (an earlier release of this program left claude-code-<version>.tgz).
bool isClaudeTarballName(std::string_view name);
// exe + ".old-" + slot: where a running exe is moved aside (slot 1..kAsideSlots).
std::string claudeAsidePath(const std::string& exe, int slot);

// The trimmed standard output of `exe --version`, or the empty text when it
// cannot be started, exits non-zero or is killed at the limit. The program
// always uses the 30-second limit; tests shorten it.
std::string claudeVersionOf(ProcessLauncher& processes, const std::string& exe,
                            std::chrono::milliseconds limit = kVersionProbeLimit);
// The same answer, with the launcher's error when exe could not be started at all.
struct VersionAnswer {
  std::string text;
  Error notStarted;
};
VersionAnswer askClaudeVersion(ProcessLauncher& processes, const std::string& exe,
                               std::chrono::milliseconds limit = kVersionProbeLimit);

// No error when claude.exe answers with targetVersion, whether it already did
// or has just been installed. When `package` is the one for Windows on ARM, it
// must also be the ARM64 build: an x64 one answers the probe under emulation
// and then crashes. Downloads only when it does not, `package` (the program
// passes claudePackageFor the system's native machine), and extracts only a tarball
// of that package's size and SHA-256; a verified copy from the offline folder
// (takeLocalPackage) stands in for the download. First, a claude.exe found only aside (claude.exe missing)
// is put back, the newest aside copy; when that fails, so does the step,
// deleting nothing. Then whatever an interrupted earlier run may have left
// is deleted: claude.exe.new, the aside files of executables that have
// ended, and the tarballs and partial files of other platforms or versions.
// The chosen package's partial file is resumed, and its tarball, kept by a
// run that could not unpack it, is unpacked once its digest matches.
// Gives the path of claude.exe (claudeExePath) when it answers with the target
// version, so that the steps after it use the file this one vouched for.
Result<std::string> ensureClaude(const InstallServices& services, const ClaudePackage& package);

// Writes the data of the entry named exactly `member` of a gzip-compressed tar
// archive to destination + ".new", then moves it over destination in one step.
// A destination that cannot be replaced because it is running is renamed to
// the first free claudeAsidePath slot and the new file moved in; destination
// is never deleted, so at every moment one of the two is in place.
// progress, when given, hears how many of the member's bytes are written
// after each piece, and how many there are.
using ExtractProgress = std::function<void(std::int64_t written, std::int64_t total)>;
Error extractFromTgz(Files& files, const std::string& archive, std::string_view member,
                     const std::string& destination, const ExtractProgress& progress = {});

}  // namespace kestrune
