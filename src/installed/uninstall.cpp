#include "installed/uninstall.h"

#include "base/paths.h"
#include "base/text.h"
#include "config/claude_config.h"
#include "diagnostics/close_dialog.h"
#include "install/claude_install.h"
#include "install/git_bash.h"
#include "installed/registration.h"
#include "winshell/shortcut.h"
#include "winshell/user_environment.h"

namespace kestrune {

namespace {

constexpr std::string_view kBaseURLName = "ANTHROPIC_BASE_URL";

std::string bullet(const std::string& text) { return "  • " + text + "\n"; }

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += bullet(item);
  return text;
}

const std::string* envText(const json::Object& settings, std::string_view name) {
  auto env = settings.find("env");
  if (env == settings.end() || !env->second.asObject()) return nullptr;
  auto it = env->second.asObject()->find(name);
  return it == env->second.asObject()->end() ? nullptr : it->second.asString();
}

// The settings with the values the record says the setup wrote, and that
// still hold them, taken out; nullopt when none of them is there.
std::optional<json::Object> withoutOurValues(const json::Object& settings, const InstallRecord& record) {
  json::Object result = settings;
  bool changed = false;
  if (auto env = result.find("env"); env != result.end() && env->second.asObject()) {
    json::Object& values = *env->second.asObject();
    for (const auto& [name, recorded] : record.envWritten) {
      auto it = values.find(name);
      if (it == values.end() || !it->second.asString() || !holdsRecordedValue(name, *it->second.asString(), recorded))
        continue;
      values.erase(it);
      changed = true;
    }
    // A key left without the relay's address would be sent to whatever
    // Claude Code talks to next, Anthropic by default: it goes with the
    // address, whichever relay key the user has put there since.
    if (!values.count(kBaseURLName) && settings.find("env")->second.asObject()->count(kBaseURLName))
      changed = values.erase("ANTHROPIC_AUTH_TOKEN") > 0 || changed;
    if (values.empty() && changed) result.erase(env);
  }
  if (record.modelWritten) {
    auto model = result.find("model");
    if (model != result.end() && model->second.asString() && *model->second.asString() == *record.modelWritten) {
      result.erase(model);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return result;
}

// The user's Path without the first entry that names folder; nullopt when
// no entry names it.
std::optional<UserVariable> pathWithout(const UserVariable& path, const std::string& folder) {
  std::vector<std::string_view> entries = pathEntries(path.text);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!namesFolder(*it, folder)) continue;
    entries.erase(it);
    UserVariable result{std::string(), path.expandable};
    for (std::size_t i = 0; i < entries.size(); ++i) result.text += (i ? ";" : "") + std::string(entries[i]);
    return result;
  }
  return std::nullopt;
}

void planClaude(UninstallPlan& plan, const InstallRecord& r, const Observed& seen) {
  if (!seen.claudeThere) return;
  if (!r.claudeInstalled) {
    plan.kept.push_back("Claude Code 程序 " + r.claudeExe + "：安装前就有，不是本工具装的");
  } else if (!r.claudeVersion.empty() && seen.claudeAnswer.find(r.claudeVersion) != std::string::npos) {
    plan.removals.push_back({Part::ClaudeCode, r.claudeExe, "Claude Code 程序 " + r.claudeExe});
  } else {
    plan.kept.push_back("Claude Code 程序 " + r.claudeExe + "：现在的版本是 " +
                        (seen.claudeAnswer.empty() ? std::string("（没有回答）") : seen.claudeAnswer) +
                        "，不是本工具安装的 " + r.claudeVersion);
  }
}

void planGit(UninstallPlan& plan, const InstallRecord& r, const Observed& seen) {
  if (r.portableGitInstalled) {
    if (seen.portableGitThere)
      plan.removals.push_back({Part::PortableGit, r.portableGit, "便携版 Git " + r.portableGit});
  } else if (!r.gitBashUsed.empty()) {
    plan.kept.push_back("Git " + r.gitBashUsed + "：不是本工具下载的");
  }
}

void planPath(UninstallPlan& plan, const InstallRecord& r, const Observed& seen) {
  if (!seen.userPath || r.pathEntry.empty()) return;
  std::optional<UserVariable> without = pathWithout(*seen.userPath, r.pathEntry);
  if (!without) return;
  if (!r.pathAdded) {
    plan.kept.push_back("用户 Path 里的 " + r.pathEntry + "：安装前就有");
    return;
  }
  plan.userPath = without;
  plan.removals.push_back({Part::UserPath, r.pathEntry, "用户 Path 里的 " + r.pathEntry});
}

void planShortcuts(UninstallPlan& plan, const InstallRecord& r, const Observed& seen) {
  for (const RecordedShortcut& s : r.shortcuts) {
    if (!seen.shortcutsThere.count(s.path)) continue;
    auto found = seen.shortcuts.find(s.path);
    const bool ours = found != seen.shortcuts.end() && found->second &&
                      samePath(found->second->target, s.target) && found->second->arguments == s.arguments;
    if (ours)
      plan.removals.push_back({Part::Shortcut, s.path, "快捷方式 " + s.path});
    else
      plan.kept.push_back("快捷方式 " + s.path + "：已经改成指向别处");
  }
}

void planSettings(UninstallPlan& plan, const InstallRecord& r, const Observed& seen) {
  if (!seen.settingsThere) return;
  if (!seen.settings) {
    plan.kept.push_back(r.settingsPath + "：不是能读懂的 JSON，原样保留");
    return;
  }
  std::optional<json::Object> without = withoutOurValues(*seen.settings, r);
  if (!without) return;  // nothing of ours left in it
  const std::string* relay = envText(*seen.settings, kBaseURLName);
  if (!relay || *relay != r.relayBaseURL) {
    plan.kept.push_back(r.settingsPath + "：Claude Code 已改为连接别的服务（" + std::string(kBaseURLName) +
                        " 已不是 Corvelune 中转），原样保留，没有改动");
    return;
  }
  plan.settings = std::move(without);
  plan.removals.push_back({Part::Settings, r.settingsPath,
                           r.settingsPath + " 里本工具写入的中转设置（先另存一份带日期的备份）"});
}

// The lines of what a run without the record cannot prove its own.
void planWithoutRecord(UninstallPlan& plan, const Places& places) {
  plan.kept.push_back(std::string(plan.read.damaged ? "安装记录已损坏" : "没有找到安装记录") +
                      "，无法确认下列内容是本工具所做，都保留了：Claude Code 程序 " + places.claudeExe +
                      "、便携版 Git " + places.portableGit + "、用户 Path、桌面和开始菜单的快捷方式、" +
                      places.settings);
}

bool exists(const Files& files, const std::string& path) { return files.status(path).ok(); }

ConfigServices configOf(const InstalledServices& s) { return {s.files, s.environment, s.clock, s.log}; }

// A record is ours only where it names the places the setup uses in this
// profile: one that names other folders (edited, or from a profile since
// moved) would have the uninstall delete whatever it names.
bool fitsThisProfile(const InstallRecord& r, const Environment& environment) {
  if (!samePath(r.claudeExe, claudeExePath(environment)) || !samePath(r.portableGit, portableGitDir(environment)) ||
      !samePath(r.settingsPath, claudeSettingsFile(environment)) || !samePath(r.pathEntry, parentFolder(r.claudeExe)))
    return false;
  for (const RecordedShortcut& s : r.shortcuts) {
    const std::string name(kShortcutFileName);
    if (s.path.size() <= name.size() || !samePath(s.path.substr(s.path.size() - name.size()), name) ||
        !isAbsolutePath(s.path))
      return false;
  }
  return true;
}

RecordRead readOwnRecord(const InstalledServices& s) {
  RecordRead read = readInstallRecord(configOf(s));
  if (read.record && !fitsThisProfile(*read.record, s.environment)) {
    s.log.debugLog("安装记录里的路径不是这个用户的，按没有记录处理");
    read.record.reset();
    read.damaged = true;
  }
  return read;
}

// Every path here is built on these two; relative, they would name folders
// under whatever folder the program was started in.
bool profileKnown(const Environment& environment) {
  return isAbsolutePath(environment.homeDir()) &&
         isAbsolutePath(environment.variable("LOCALAPPDATA").value_or(""));
}

Places placesOf(const InstalledServices& s, const RecordRead& read) {
  Places places;
  places.home = s.environment.homeDir();
  places.logPath = s.log.logPath();
  places.keptFolder = keptFolder(s.environment);
  places.keptFolderThere = exists(s.files, places.keptFolder);
  Result<std::optional<AppEntry>> entry = s.apps.read(std::string(kAppEntryId));
  // An entry that cannot be read is taken to be there: removing none is success.
  places.entryThere = !entry.ok() || entry.value.has_value();
  places.claudeExe = claudeExePath(s.environment);
  places.portableGit = portableGitDir(s.environment);
  places.settings = claudeSettingsFile(s.environment);
  places.claudeFolder = claudeConfigFolder(s.environment);
  places.claudeState = claudeStateFile(s.environment);
  // A record without one: no workspace could be made, and none is named. Nor
  // is the home folder, which earlier records name when it stood in.
  places.workspace = read.record ? read.record->workspace
                                 : joinPath(places.home, {"Desktop", std::string(kWorkspaceFolderName)});
  if (samePath(places.workspace, places.home)) places.workspace.clear();
  return places;
}

Observed observe(const InstalledServices& s, const RecordRead& read) {
  Observed seen;
  if (!read.record) return seen;
  const InstallRecord& r = *read.record;
  seen.claudeThere = exists(s.files, r.claudeExe);
  if (seen.claudeThere && r.claudeInstalled) seen.claudeAnswer = claudeVersionOf(s.processes, r.claudeExe);
  seen.portableGitThere = !r.portableGit.empty() && exists(s.files, r.portableGit);
  if (Result<std::optional<UserVariable>> path = s.userVariables.read("Path"); path.ok()) seen.userPath = path.value;
  for (const RecordedShortcut& shortcut : r.shortcuts) {
    if (!exists(s.files, shortcut.path)) continue;
    seen.shortcutsThere.insert(shortcut.path);
    Result<ShellLink> link = s.shell.readShortcut(shortcut.path);
    seen.shortcuts[shortcut.path] = link.ok() ? std::optional<ShellLink>(link.value) : std::nullopt;
  }
  Result<std::string> bytes = s.files.readFile(r.settingsPath);
  seen.settingsThere = bytes.ok() || !isMissingFile(bytes.error);
  if (bytes.ok()) {
    std::optional<std::string> text = jsonText(bytes.value);
    Result<json::Value> document = text ? json::parse(*text) : Result<json::Value>(Error::make("bad UTF-16"));
    if (document.ok() && document.value.asObject()) seen.settings = *document.value.asObject();
  }
  return seen;
}

// claude.exe deleted, or, while Claude Code runs (Windows refuses to delete
// a running program but lets it be renamed), moved aside as the install does.
Error removeClaude(const InstalledServices& s, const std::string& exe, std::string& note) {
  Error removed = s.files.removeFile(exe);
  if (removed.ok() || isMissingFile(removed)) return {};
  for (int slot = 1; slot <= kAsideSlots; ++slot) {
    const std::string aside = claudeAsidePath(exe, slot);
    if (exists(s.files, aside)) continue;
    if (s.files.rename(exe, aside).failed()) break;
    note = "（Claude Code 正在运行，程序已移到 " + aside + "，关掉 Claude Code 后可以删除它）";
    return {};
  }
  return removed;
}

// Windows' number for a rename that would cross disks.
constexpr std::uint32_t kNotSameDevice = 17;

// The kept copy, the record and the entry. The copy that is running cannot be
// deleted: it is moved into the temporary folder, from where Windows' own
// clean-up of temporary files removes it later. A rename cannot cross disks:
// with TEMP on another disk it goes to the usual temporary folder on
// LOCALAPPDATA's, and where that fails too, it stays and `note` says so,
// while the entry goes, since a second uninstall could only fail the same way.
// The record stays until the copy has moved: a copy that cannot move yet (a
// scanner reading it) leaves the second run the record of what is gone.
Error removeRegistration(const InstalledServices& s, const Places& places, std::string& note) {
  const std::string kept = keptCopyPath(s.environment);
  if (samePath(s.programPath, kept) && exists(s.files, kept)) {
    const std::string name = "kestrune-uninstalled-" + backupStamp(s.clock.now()) + ".exe";
    const std::string usualTemp = joinPath(s.environment.variable("LOCALAPPDATA").value_or(""), {"Temp"});
    std::string aside = joinPath(s.environment.tempDir(), {name});
    // A temporary folder cleaned away whole would fail every uninstall alike.
    (void)s.files.createDirectories(s.environment.tempDir());
    Error moved = s.files.rename(kept, aside);
    if (moved.failed() && moved.systemCode() == kNotSameDevice && !samePath(usualTemp, s.environment.tempDir())) {
      aside = joinPath(usualTemp, {name});
      (void)s.files.createDirectories(usualTemp);
      moved = s.files.rename(kept, aside);
    }
    if (moved.failed() && moved.systemCode() == kNotSameDevice) {
      (void)s.files.removeFile(installRecordPath(s.environment));
      s.log.debugLog("正在运行的副本没能移走：" + moved.message());
      note = "（正在运行的 " + kept + " 没能删除，可以手动删除它和它所在的文件夹）";
      return s.apps.remove(std::string(kAppEntryId));
    }
    if (moved.failed()) return moved;
    s.log.debugLog("正在运行的副本已移到 " + aside);
  }
  if (Error e = s.files.removeTree(places.keptFolder); e.failed()) return e;
  return s.apps.remove(std::string(kAppEntryId));
}

}  // namespace

bool wantsUninstall(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--uninstall") return true;
  return false;
}

UninstallPlan planUninstall(const RecordRead& read, const Observed& seen, const Places& places) {
  UninstallPlan plan;
  plan.read = read;
  if (!places.workspace.empty()) plan.alwaysKept.push_back("工作区 " + places.workspace + " 和里面的所有文件");
  plan.alwaysKept.insert(plan.alwaysKept.end(), {
      "Claude Code 的对话记录和项目 " + places.claudeFolder + "，以及 " + places.claudeState,
      "所有备份文件（settings.json.bak-… 等）",
      "排查日志 " + places.logPath,
  });
  if (read.record) {
    const InstallRecord& r = *read.record;
    planClaude(plan, r, seen);
    planGit(plan, r, seen);
    planPath(plan, r, seen);
    planShortcuts(plan, r, seen);
    planSettings(plan, r, seen);
  } else {
    planWithoutRecord(plan, places);
  }
  if (places.keptFolderThere || places.entryThere)
    plan.removals.push_back({Part::Registration, places.keptFolder,
                             "「设置 › 应用」里的条目，和本工具保存的副本与安装记录 " + places.keptFolder});
  return plan;
}

UninstallPlan lookBeforeUninstall(const InstalledServices& services) {
  if (!profileKnown(services.environment)) return {};
  const RecordRead read = readOwnRecord(services);
  return planUninstall(read, observe(services, read), placesOf(services, read));
}

UninstallReport carryOutUninstall(const InstalledServices& s) {
  UninstallReport report;
  if (!profileKnown(s.environment)) {
    report.failed.push_back(std::string(kProfileUnknownText));
    s.log.debugLog(std::string(kProfileUnknownText));
    return report;
  }
  const RecordRead read = readOwnRecord(s);
  const Places places = placesOf(s, read);
  const UninstallPlan plan = planUninstall(read, observe(s, read), places);
  // The report names what stays as the question did, always-kept first.
  report.kept = plan.alwaysKept;
  report.kept.insert(report.kept.end(), plan.kept.begin(), plan.kept.end());
  if (!read.record && plan.removals.empty() && !read.damaged) report.nothingFound = true;
  s.log.debugLog("开始卸载");
  auto failed = [&](const Removal& removal, const Error& e) {
    report.failed.push_back(removal.line + "：" + e.message());
    s.log.debugLog("卸载时没能删除 " + removal.path + "：" + e.message());
  };
  auto done = [&](const Removal& removal, const std::string& note = {}) {
    report.removed.push_back(removal.line + note);
    s.log.debugLog("已删除 " + removal.path + note);
  };
  for (const Removal& removal : plan.removals) {
    switch (removal.part) {
      case Part::ClaudeCode: {
        std::string note;
        if (Error e = removeClaude(s, removal.path, note); e.failed()) {
          failed(removal, e);
          break;
        }
        // What an interrupted install left beside it goes with it.
        (void)s.files.removeFile(removal.path + ".new");
        for (int slot = 1; slot <= kAsideSlots; ++slot) (void)s.files.removeFile(claudeAsidePath(removal.path, slot));
        done(removal, note);
        break;
      }
      case Part::PortableGit:
        if (Error e = s.files.removeTree(removal.path); e.failed())
          failed(removal, e);
        else
          done(removal);
        break;
      case Part::UserPath: {
        const UserVariable& path = *plan.userPath;
        Error e = path.text.empty() ? s.userVariables.remove("Path") : s.userVariables.write("Path", path);
        if (e.failed()) {
          failed(removal, e);
          break;
        }
        s.userVariables.announceChange();
        done(removal);
        break;
      }
      case Part::Shortcut:
        if (Error e = s.files.removeFile(removal.path); e.failed() && !isMissingFile(e))
          failed(removal, e);
        else
          done(removal);
        break;
      case Part::Settings: {
        Result<std::string> bytes = s.files.readFile(removal.path);
        const std::string backup = removal.path + ".bak-" + backupStamp(s.clock.now());
        Error e = bytes.ok() ? s.files.writeFile(backup, bytes.value) : bytes.error;
        if (e.ok()) e = writeJSONMap(s.files, removal.path, *plan.settings);
        if (e.failed()) {
          failed(removal, e);
          break;
        }
        done(removal, "，原来的内容备份在 " + backup);
        break;
      }
      case Part::Registration: {
        // Last, and only when everything else went: the entry is how the
        // user runs this again.
        if (!report.failed.empty()) {
          report.kept.push_back(removal.line + "：留着，以便再卸载一次");
          break;
        }
        std::string note;
        if (Error e = removeRegistration(s, places, note); e.failed())
          failed(removal, e);
        else
          done(removal, note);
        break;
      }
    }
  }
  s.log.debugLog(report.complete() ? "卸载完成" : "卸载没有全部完成");
  return report;
}

std::string uninstallQuestionText(const UninstallPlan& plan) {
  std::vector<std::string> removed;
  for (const Removal& removal : plan.removals) removed.push_back(removal.line);
  std::vector<std::string> kept = plan.alwaysKept;
  kept.insert(kept.end(), plan.kept.begin(), plan.kept.end());
  return "卸载 " + std::string(kAppDisplayName) + "，会删除本工具安装和写入的这些内容：\n" + lines(removed) +
         "\n会保留：\n" + lines(kept) + "\n点击「卸载」开始。";
}

std::string uninstallReportText(const UninstallReport& report) {
  if (report.nothingFound) return std::string(kNothingToUninstallText);
  std::string text = report.complete() ? "卸载完成。\n" : "卸载没有全部完成。\n";
  if (!report.removed.empty()) text += "\n已删除：\n" + lines(report.removed);
  if (!report.kept.empty()) text += "\n保留：\n" + lines(report.kept);
  if (!report.failed.empty())
    text += "\n没能删除：\n" + lines(report.failed) +
            "\n请关掉 Claude Code 和可能占用这些文件的程序，然后在「设置 › 应用」里再卸载一次。";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void runUninstall(const InstalledServices& s) {
  DialogOptions options;
  options.title = "Kestrune";
  if (!profileKnown(s.environment)) {
    options.icon = IconKind::Error;
    (void)s.dialogs.error(std::string(kProfileUnknownText), options);
    return;
  }
  const UninstallPlan plan = lookBeforeUninstall(s);
  if (plan.removals.empty()) {
    options.icon = IconKind::Info;
    std::string text(kNothingToUninstallText);
    // A record that says what it is all about is worth its lines; no record
    // at all, on a PC the setup never completed on, is not.
    if ((plan.read.record || plan.read.damaged) && !plan.kept.empty()) text += "\n\n保留：\n" + lines(plan.kept);
    while (text.back() == '\n') text.pop_back();
    (void)s.dialogs.information(text, options);
    return;
  }
  options.okLabel = "卸载";
  options.cancelLabel = "取消";
  options.icon = IconKind::Question;
  if (!s.dialogs.question(uninstallQuestionText(plan), options)) return;

  StepWindow working(s.dialogs, s.log, "正在卸载", Bar::Pulsating);
  UninstallReport report = carryOutUninstall(s);
  working.close();

  DialogOptions done;
  done.title = "Kestrune";
  done.okLabel = "完成";
  done.icon = report.complete() ? IconKind::Info : IconKind::Warning;
  (void)s.dialogs.information(uninstallReportText(report), done);
}

}  // namespace kestrune
