// kestrune.exe --uninstall: what the setup made, and nobody changed since,
// removed; everything else kept. Looking (lookBeforeUninstall, over the pure
// planUninstall) and the work (carryOutUninstall) say nothing to the user
// and show no window; runUninstall puts the question before them, a
// progress window around the work and the report after them. A run without
// any window calls carryOutUninstall alone and judges its report.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "installed/install_record.h"
#include "installed/installed_services.h"
#include "platform/shell.h"
#include "platform/user_variables.h"

namespace kestrune {

// Whether the arguments ask for the uninstall.
bool wantsUninstall(const std::vector<std::string>& arguments);

// What the uninstall found on the machine, for what the record names.
struct Observed {
  bool claudeThere = false;
  std::string claudeAnswer;  // what `claude.exe --version` said; empty when nothing
  bool portableGitThere = false;
  std::optional<UserVariable> userPath;  // nullopt: none, or it could not be read
  // By path: what each recorded shortcut holds now; nullopt when it is gone
  // or cannot be read as a shortcut.
  std::map<std::string, std::optional<ShellLink>> shortcuts;
  std::set<std::string> shortcutsThere;
  bool settingsThere = false;
  std::optional<json::Object> settings;  // nullopt when missing or not a JSON object
};

// Where the things are that are always kept, and the setup's own places.
struct Places {
  std::string home;
  std::string workspace;
  std::string logPath;
  std::string keptFolder;
  bool keptFolderThere = false;
  bool entryThere = false;
  // Without a record: where the setup would have put these, named as kept.
  std::string claudeExe;
  std::string portableGit;
  std::string settings;
};

enum class Part { ClaudeCode, PortableGit, UserPath, Shortcut, Settings, Registration };

// One thing the uninstall removes: what, where, and the line the dialogs show.
struct Removal {
  Part part;
  std::string path;
  std::string line;
};

struct UninstallPlan {
  RecordRead read;
  std::vector<Removal> removals;
  std::vector<std::string> kept;  // what is kept and why, beyond what is always kept
  std::vector<std::string> alwaysKept;
  // The settings without the values the setup wrote, when they are to be written.
  std::optional<json::Object> settings;
  // The user's Path without the entry the setup added; an empty text deletes it.
  std::optional<UserVariable> userPath;
};

// The decision alone, from the record and what was found: nothing is touched.
UninstallPlan planUninstall(const RecordRead& read, const Observed& seen, const Places& places);

// Looks at the machine (reading the record, asking claude.exe its version,
// reading the Path, the shortcuts and the settings) and plans. Changes
// nothing. A record that names other places than this profile's is no
// record of ours.
UninstallPlan lookBeforeUninstall(const InstalledServices& services);

struct UninstallReport {
  std::vector<std::string> removed;
  std::vector<std::string> kept;
  std::vector<std::string> failed;  // what could not be removed, with the reason
  bool nothingFound = false;        // neither the record nor anything of ours was there
  bool complete() const { return failed.empty(); }
};

// The work: looks again, then removes in this order: claude.exe, the
// portable Git, the Path entry, the shortcuts, the settings' values (after a
// dated backup), and last the kept copy, the record and the entry, so that
// a run killed at any moment can be run again from Settings › Apps. When
// anything of ours could not be removed, the copy, the record and the entry
// stay for that second run. Logs each step; shows nothing.
UninstallReport carryOutUninstall(const InstalledServices& services);

// The question's text: what goes, then what stays and why.
std::string uninstallQuestionText(const UninstallPlan& plan);
// The report's text: what went, what stayed and where, and what could not
// be removed, with what to do about it.
std::string uninstallReportText(const UninstallReport& report);
inline constexpr std::string_view kProfileUnknownText =
    "找不到你的用户文件夹（环境变量 USERPROFILE 或 LOCALAPPDATA 不是完整路径），什么都没有改动。";
inline constexpr std::string_view kNothingToUninstallText =
    "没有找到本工具安装或写入的内容，什么都没有改动。";

// The interactive uninstall: the question listing what is removed and kept,
// the work behind a progress window, and the report dialog.
void runUninstall(const InstalledServices& services);

}  // namespace kestrune
