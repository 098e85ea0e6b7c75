// kestrune.exe --save-packages [folder]: the offline folder. One PC downloads
// the pinned packages once, for both Claude Code builds and the portable Git,
// into a folder (the exe's own when none is named); copied with kestrune.exe
// to each PC, or shared, it spares every run its download. It asks for no key
// and changes nothing on the PC but that folder (and the diagnostic log).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/download.h"
#include "install/install_services.h"
#include "platform/platform.h"
#include "setup/quiet.h"

namespace kestrune {

inline constexpr std::string_view kSavePackagesOption = "--save-packages";

// What the command line asks of the program (the arguments after its name):
// nothing, for the ordinary run, or the folder to save the packages into,
// the argument after kSavePackagesOption; the empty text when none follows
// it, or only another option. Every other argument is ignored. A folder typed
// with a backslash before its closing quote ("D:\离线包\") is taken as meant.
std::optional<std::string> savePackagesFolder(const std::vector<std::string>& args);

// One file of the offline folder.
struct OfflinePackage {
  std::string url;    // on the mirror; its last part is the file's name
  PinnedFile pinned;  // its size and SHA-256
  std::string label;  // the download window's title
};
// Claude Code for x64, Claude Code for ARM64, the portable Git.
std::vector<OfflinePackage> offlinePackages();

// Puts each package into folder (created if need be) under its mirror name.
// One already there with the pinned size and SHA-256 is kept as it is; any
// other is downloaded (the same download as a run's, resumed from its
// partial file) and checked. The saved paths, in order.
Result<std::vector<std::string>> savePackages(const InstallServices& services, const std::string& folder,
                                              const std::vector<OfflinePackage>& packages);

// The closing dialog's text: where the files are, which they are, and how to
// hand them out. besideTheExe: the folder is the one kestrune.exe is in.
std::string savedPackagesText(const std::string& folder, const std::vector<OfflinePackage>& packages,
                              bool besideTheExe);

// The whole --save-packages run: the log, the downloads, then one dialog,
// the closing one or the failure report (none with platform's dialogs
// silent, for --quiet). programFolder: where kestrune.exe is. options: the
// run's --quiet (no window is raised either) and --log. How it ended, as a
// quiet run's exit code.
ExitCode runSavePackages(Platform& platform, const std::string& folder, const std::string& programFolder,
                         const RunOptions& options = {});

}  // namespace kestrune
