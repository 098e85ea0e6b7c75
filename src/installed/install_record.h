// The small record of what the setup made, kept beside the kept copy of
// kestrune.exe: what it created, what was there before, and the values it
// wrote, so that the uninstall removes what is ours and nothing else.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/json_store.h"
#include "platform/environment.h"

namespace kestrune {

// %LOCALAPPDATA%\Corvelune\Kestrune: the kept copy and the record.
std::string keptFolder(const Environment& environment);
// keptFolder + "\kestrune.exe": the copy the Settings › Apps entry runs.
std::string keptCopyPath(const Environment& environment);
// keptFolder + "\install-record.json".
std::string installRecordPath(const Environment& environment);

// A shortcut the setup saved, and what it pointed at.
struct RecordedShortcut {
  std::string path;
  std::string target;
  std::string arguments;
  bool operator==(const RecordedShortcut&) const = default;
};

struct InstallRecord {
  std::string kestruneVersion;  // of the last run that wrote the record
  std::string installDate;      // "YYYYMMDD" of the first complete run

  std::string claudeExe;
  std::string claudeVersion;     // the version the setup installed
  bool claudeInstalled = false;  // false: it was there before, and is not ours

  std::string portableGit;            // the folder
  bool portableGitInstalled = false;  // false: not downloaded by the setup
  std::string gitBashUsed;            // the bash.exe the settings name

  std::string pathEntry;     // the folder the setup puts on the user's Path
  bool pathAdded = false;    // false: the entry was there before

  std::vector<RecordedShortcut> shortcuts;

  std::string settingsPath;
  std::string relayBaseURL;
  // The env values the setup wrote; secrets only as recordedSecret gives them.
  std::map<std::string, std::string> envWritten;
  std::optional<std::string> modelWritten;

  std::string workspace;  // never removed; named in the dialogs

  bool operator==(const InstallRecord&) const = default;
};

// The env names whose values are secrets: never kept in the clear.
bool isSecretName(std::string_view name);
// What the record keeps of a secret: its first three bytes, "…" and its last
// four (enough to tell one key from another, never enough to use it).
std::string recordedSecret(std::string_view value);
// Whether the value now in the settings is the one the record says was
// written under that name.
bool holdsRecordedValue(std::string_view name, std::string_view current, std::string_view recorded);

json::Object recordToJSON(const InstallRecord& record);
// nullopt when the document is not a record of ours (missing members,
// members of the wrong type, an unknown form).
std::optional<InstallRecord> recordFromJSON(const json::Object& document);

// What reading the record found.
struct RecordRead {
  std::optional<InstallRecord> record;
  bool damaged = false;  // a file is there but is no record of ours
};
// Reads only: nothing is set aside or logged.
RecordRead readInstallRecord(const ConfigServices& services);
// Written whole through the JSON store.
Error writeInstallRecord(const ConfigServices& services, const InstallRecord& record);

// What the setup has written into the settings' env block, as the record
// keeps it: each value this run changed or added (before → after), and each
// value an earlier run wrote that is still there unchanged.
std::map<std::string, std::string> envWrittenBy(const json::Object& before, const json::Object& after,
                                                const std::map<std::string, std::string>& earlier);

// The same for the default model: the one now there, when this run set it
// or an earlier one did and it is unchanged.
std::optional<std::string> modelWrittenBy(const std::optional<std::string>& before,
                                          const std::optional<std::string>& after,
                                          const std::optional<std::string>& earlier);

// The record after this run: what an earlier run made stays ours (the file
// it installed, the entry it added, the shortcuts it saved), except values
// the run has since written anew; the first run's date stays.
InstallRecord mergeRecords(const std::optional<InstallRecord>& earlier, const InstallRecord& now);

}  // namespace kestrune
