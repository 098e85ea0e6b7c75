// The offline folder: the pinned packages kept beside kestrune.exe, under the
// mirror's own file names, so that a classroom or a closed network downloads
// them once (kestrune.exe --save-packages) and every PC takes them from there.
// A package found there is copied into the temporary folder and checked
// there, so what is checked is what is unpacked; the folder itself is only
// ever read (a read-only USB stick, a network share).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "install/download.h"
#include "install/install_services.h"

namespace kestrune {

inline constexpr std::string_view kLocalCopyTitle = "正在复制本地安装包";

// The file name a package has on the mirror and in the offline folder: the
// last part of its URL, "claude-code-win32-x64-2.1.296.tgz" for
// ".../-/claude-code-win32-x64-2.1.296.tgz".
std::string packageFileName(std::string_view url);

// Takes the package of url from services.packageFolder when a file of its
// name is there: copied to destination (its folder must exist) and checked
// there against pinned. True when destination then holds the pinned file.
// False, with nothing left at destination, when the step must download it:
// no such file (nothing is logged), or one that cannot be read or is not the
// pinned file (logged; the file itself is left as it is).
bool takeLocalPackage(const InstallServices& services, const std::string& url,
                      const std::string& destination, const PinnedFile& pinned);

}  // namespace kestrune
