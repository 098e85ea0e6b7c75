// What a completed run leaves so that Windows knows Claude Code: a kept copy
// of kestrune.exe that the entry runs, the record of what the setup made, and
// the entry in Settings › Apps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "installed/install_record.h"
#include "installed/installed_services.h"
#include "platform/app_entries.h"

namespace kestrune {

// The entry's key name under HKCU\...\Uninstall.
inline constexpr std::string_view kAppEntryId = "Corvelune.Kestrune";
// What Settings › Apps lists: the program the user installed, and through
// whom it talks, rather than the name of the setup tool.
inline constexpr std::string_view kAppDisplayName = "Claude Code（Corvelune 中转）";
inline constexpr std::string_view kPublisher = "Corvelune";

// Whether version a ("1.2.0.0") is newer than b, number by number; a text
// that is no version is older than any version.
bool isNewerVersion(std::string_view a, std::string_view b);


// The entry's values for the record, with the kept copy at keptCopy and
// `installedBytes` of files the setup installed.
AppEntry appEntryFor(const InstallRecord& record, const std::string& keptCopy, std::int64_t installedBytes);

// The kept copy at keptCopyPath: written from the running exe under a side
// name, compared by SHA-256 with it, and then renamed into place. Left alone
// when this run is that copy, when an earlier record names a newer version,
// or when it already is byte for byte the running exe.
Error keepCopy(const InstalledServices& services, std::string_view earlierVersion);

// At the end of a completed run: the kept copy, then the record (this run's
// merged into an earlier one), then the entry, so that the entry never
// points at a copy that is not there. Each failure is logged, and the run
// goes on; the entry is written only once the copy it runs is in place.
void registerSetup(const InstalledServices& services, const InstallRecord& thisRun);

}  // namespace kestrune
