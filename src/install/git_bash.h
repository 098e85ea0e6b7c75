// A Git Bash for Claude Code: one already on the machine, or the portable Git
// for Windows downloaded from the package mirror and unpacked into a folder of
// our own under %LOCALAPPDATA%.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/download.h"
#include "install/install_services.h"
#include "platform/environment.h"

namespace kestrune {

inline constexpr std::string_view kGitDownloadLabel = "正在下载 Git（Claude Code 需要）";
inline constexpr std::string_view kGitExtractTitle = "正在解压 Git";
// About what the portable Git takes once unpacked, for the disk-space check
// before its download.
inline constexpr std::int64_t kPortableGitUnpackedBytes = std::int64_t(350) << 20;
// How long the portable Git's extractor may run before it and everything it
// started are ended. Unpacking takes well under a minute on an ordinary disk.
inline constexpr std::chrono::milliseconds kExtractLimit = std::chrono::minutes(10);

// %LOCALAPPDATA%\Corvelune\PortableGit.
std::string portableGitDir(const Environment& environment);
// The portable folder + ".new": the archive is unpacked here and the folder
// renamed into place only once it holds bin\bash.exe, so the portable folder
// is never half unpacked.
std::string portableGitSideDir(const Environment& environment);
// The temporary folder's archive of the pinned release, under the release's
// own file name (PortableGit-<version>-64-bit.7z.exe); its partial file beside it.
std::string portableGitArchivePath(const Environment& environment);
// Whether name is that of a portable Git archive this program downloads, of
// any release (an earlier release of this program left PortableGit.7z.exe).
bool isPortableGitArchiveName(std::string_view name);
// The portable Git's self-extracting archive on packageMirrorURL, and what
// the build pins of it.
std::string portableGitURL();
PinnedFile portableGitArchive();

// The first existing bash.exe that is not a folder, among Git for Windows
// under ProgramFiles, ProgramFiles(x86), LOCALAPPDATA\Programs, the portable
// folder, and two folders above a git found on PATH; empty when none is.
std::string findGitBash(const Environment& environment, const Files& files,
                        const ProcessLauncher& processes);

// A usable bash.exe: found, or unpacked from the portable Git archive of the
// pinned size and SHA-256, downloaded or taken from the offline folder
// (takeLocalPackage). On error the path is empty. First, whatever an
// interrupted earlier run may have left is deleted: the side folder, and the
// archives and partial files of other releases. The pinned release's partial
// file is resumed, and its archive, kept by a run whose disk filled while
// unpacking, is unpacked once its digest matches. The program
// always uses kExtractLimit and portableGitArchive(); tests give their own.
Result<std::string> ensureGitBash(const InstallServices& services,
                                  std::chrono::milliseconds extractLimit = kExtractLimit,
                                  const PinnedFile& archive = portableGitArchive());

}  // namespace kestrune
