// A Git Bash for Claude Code: one already on the machine, or the portable Git
// for Windows downloaded from the package mirror and unpacked into a folder of
// our own under %LOCALAPPDATA%.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/install_services.h"

namespace kestrune {

inline constexpr std::string_view kGitDownloadLabel = "正在下载 Git（Claude Code 需要）";
inline constexpr std::string_view kGitExtractTitle = "正在解压 Git";
// How long the portable Git's extractor may run before it and everything it
// started are ended. Unpacking takes well under a minute on an ordinary disk.
inline constexpr std::chrono::milliseconds kExtractLimit = std::chrono::minutes(10);

// %LOCALAPPDATA%\Corvelune\PortableGit.
std::string portableGitDir(const Environment& environment);
// The portable folder + ".new": the archive is unpacked here and the folder
// renamed into place only once it holds bin\bash.exe, so the portable folder
// is never half unpacked.
std::string portableGitSideDir(const Environment& environment);
// The temporary folder's PortableGit.7z.exe.
std::string portableGitArchivePath(const Environment& environment);
// The portable Git's self-extracting archive on packageMirrorURL.
std::string portableGitURL();

// The first existing bash.exe that is not a folder, among Git for Windows
// under ProgramFiles, ProgramFiles(x86), LOCALAPPDATA\Programs, the portable
// folder, and two folders above a git found on PATH; empty when none is.
std::string findGitBash(const Environment& environment, const Files& files,
                        const ProcessLauncher& processes);

// A usable bash.exe: found, or unpacked from the portable Git whose SHA-256 is
// portableGitDigest. On error the path is empty. First, whatever an
// interrupted earlier run may have left is deleted: the archive, its ".part"
// and the side folder. The program always uses kExtractLimit; tests shorten it.
Result<std::string> ensureGitBash(const InstallServices& services,
                                  std::chrono::milliseconds extractLimit = kExtractLimit);

}  // namespace kestrune
