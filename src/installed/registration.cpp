/*
 * Leaves behind what Windows needs to list and uninstall the program. registerSetup merges this
 * run into the earlier record, has keepCopy put the running exe in its lasting place, writes the
 * record and then writes the entry that appEntryFor builds. Each step depends on the one before,
 * so the first failure is logged and ends the sequence. Version comparison decides in two places,
 * which copy is kept and which version is recorded, and both must use the same earlier version to
 * agree.
 */
#include "installed/registration.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "build_constants.h"
#include "install/git_bash.h"

namespace kestrune {

namespace {

// The numbers of a dotted version; nothing when it is not one.
std::optional<std::vector<long>> versionNumbers(std::string_view text) {
  // Each number needs at least one digit: "1.2.0" gives {1, 2, 0}, while "", ".1", "1..2", "1."
  // and "v1" give nothing.
  std::vector<long> numbers;
  long number = 0;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Tested before multiplying, so the largest result is 1000000009, which still fits the
      // 32-bit long of Windows.
      if (number > 100000000) return std::nullopt;
      number = number * 10 + (c - '0');
      digit = true;
    } else if (c == '.' && digit) {
      numbers.push_back(number);
      number = 0;
      digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  numbers.push_back(number);
  return numbers;
}

std::string quotedPath(const std::string& path) { return "\"" + path + "\""; }

ConfigServices configOf(const InstalledServices& s) { return {s.files, s.environment, s.clock, s.log}; }

std::string installDateOf(const LocalTime& time) {
  // Relies on backupStamp starting with the date as eight digits.
  return backupStamp(time).substr(0, 8);
}

std::int64_t sizeOf(const Files& files, const std::string& path) {
  Result<FileStatus> status = files.status(path);
  // A folder or a file that cannot be examined counts as 0, so a failed lookup only lowers the
  // size shown.
  return status.ok() && !status.value.isDirectory ? status.value.size : 0;
}

}  // namespace

bool isNewerVersion(std::string_view a, std::string_view b) {
  std::optional<std::vector<long>> first = versionNumbers(a), second = versionNumbers(b);
  // The order of these two tests matters: when neither text is a version, neither is newer. An
  // empty earlier version is thus never newer than the running one.
  if (!first) return false;
  if (!second) return true;
  const std::size_t n = std::max(first->size(), second->size());
  for (std::size_t i = 0; i < n; ++i) {
    const long x = i < first->size() ? (*first)[i] : 0, y = i < second->size() ? (*second)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

AppEntry appEntryFor(const InstallRecord& record, const std::string& keptCopy, std::int64_t installedBytes) {
  AppEntry entry;
  entry.texts["DisplayName"] = std::string(kAppDisplayName);
  entry.texts["DisplayVersion"] =
      record.kestruneVersion + " (Claude Code " + record.claudeVersion + ")";
  entry.texts["Publisher"] = std::string(kPublisher);
  entry.texts["DisplayIcon"] = keptCopy + ",0";
  entry.texts["InstallLocation"] = parentFolder(keptCopy);
  entry.texts["InstallDate"] = record.installDate;
  // The quotes keep a path with spaces, such as one under a user name of two words, together as
  // one program name. wantsUninstall looks for exactly this argument.
  entry.texts["UninstallString"] = quotedPath(keptCopy) + " --uninstall";
  entry.texts["QuietUninstallString"] = quotedPath(keptCopy) + " --uninstall --quiet";
  // "Modify" runs the setup again, which offers to keep the configured key:
  // the repair. There is no separate repair action.
  entry.texts["ModifyPath"] = quotedPath(keptCopy);
  entry.numbers["NoRepair"] = 1;
  // EstimatedSize is counted in KiB and rounded up: 1 byte gives 1 and 1025 bytes give 2.
  const std::int64_t kib = (installedBytes + 1023) / 1024;
  // The limit is applied before the cast, which would otherwise wrap a huge size round to a small
  // one.
  entry.numbers["EstimatedSize"] = static_cast<std::uint32_t>(std::min<std::int64_t>(kib, 0xFFFFFFFF));
  return entry;
}

Error keepCopy(const InstalledServices& services, std::string_view earlierVersion) {
  Files& files = services.files;
  const std::string kept = keptCopyPath(services.environment);
  if (services.programPath.empty()) return Error::make("系统没有告诉本程序它自己在哪里，没有保存副本");
  // Started from the kept copy, for example through "Modify", there is nothing to copy, and
  // replacing the file would mean replacing the running program.
  if (samePath(services.programPath, kept)) return {};
  if (files.status(kept).ok()) {
    if (isNewerVersion(earlierVersion, kestruneVersion)) {
      services.log.debugLog("保留较新版本 " + std::string(earlierVersion) + " 的副本 " + kept);
      return {};
    }
    Result<std::string> ours = services.digests.sha256File(services.programPath);
    Result<std::string> theirs = services.digests.sha256File(kept);
    // A digest that fails is no error here: the two files just do not count as equal, and the copy
    // is made anew.
    if (ours.ok() && theirs.ok() && ours.value == theirs.value) return {};
  }
  Result<std::string> bytes = files.readFile(services.programPath);
  if (!bytes.ok()) return bytes.error;
  if (Error e = files.createDirectories(parentFolder(kept)); e.failed()) return e;
  // Written beside it and checked before it takes the name the entry runs.
  const std::string side = kept + ".kestrune-copy";
  if (Error e = files.writeFile(side, bytes.value); e.failed()) {
    (void)files.removeFile(side);
    return e;
  }
  Result<std::string> written = services.digests.sha256File(side);
  // The exe is hashed again from disk rather than from the bytes read above, so a change to it
  // during the copying shows up as well.
  Result<std::string> original = services.digests.sha256File(services.programPath);
  if (!written.ok() || !original.ok() || written.value != original.value) {
    (void)files.removeFile(side);
    if (!written.ok()) return written.error;
    if (!original.ok()) return original.error;
    return Error::make("复制出的 " + side + " 与 " + services.programPath + " 不一致，没有使用它");
  }
  // Until this point the kept name has not been touched, so each earlier failure leaves a previous
  // copy as it was.
  if (Error e = files.rename(side, kept); e.failed()) {
    (void)files.removeFile(side);
    return e;
  }
  services.log.debugLog("已保存本程序的副本：" + kept);
  return {};
}

void registerSetup(const InstalledServices& services, const InstallRecord& thisRun) {
  const ConfigServices config = configOf(services);
  // A damaged record arrives here as no record: the merge then treats this as a first run, and the
  // write below replaces the file.
  const RecordRead earlier = readInstallRecord(config);
  InstallRecord record = mergeRecords(earlier.record, thisRun);
  if (record.installDate.empty()) record.installDate = installDateOf(services.clock.now());
  // The entry names the version of the copy it runs: a newer one that an
  // earlier run kept stays, and so does its version.
  const std::string earlierVersion = earlier.record ? earlier.record->kestruneVersion : "";
  record.kestruneVersion =
      isNewerVersion(earlierVersion, kestruneVersion) ? earlierVersion : std::string(kestruneVersion);

  const std::string kept = keptCopyPath(services.environment);
  if (Error e = keepCopy(services, earlierVersion); e.failed()) {
    services.log.debugLog("保存本程序的副本失败（「设置 › 应用」里不会有卸载入口）：" + e.message());
    return;
  }
  // No entry without a record: an uninstall that finds none keeps claude.exe, Git, the Path and
  // the shortcuts, as it cannot prove whose they are.
  if (Error e = writeInstallRecord(config, record); e.failed()) {
    services.log.debugLog("写安装记录失败（「设置 › 应用」里不会有卸载入口）：" + e.message());
    return;
  }
  std::int64_t bytes = sizeOf(services.files, kept);
  // The flags are the merged ones, so a rerun that installed nothing still counts what an earlier
  // run did.
  if (record.claudeInstalled) bytes += sizeOf(services.files, record.claudeExe);
  if (record.portableGitInstalled) bytes += kPortableGitUnpackedBytes;
  // If this fails, the copy and the record stay, and the next run builds on them.
  if (Error e = services.apps.write(std::string(kAppEntryId), appEntryFor(record, kept, bytes)); e.failed()) {
    services.log.debugLog("写入「设置 › 应用」的条目失败：" + e.message());
    return;
  }
  services.log.debugLog("已登记到「设置 › 应用」：" + std::string(kAppDisplayName));
}

}  // namespace kestrune
