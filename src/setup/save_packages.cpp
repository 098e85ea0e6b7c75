/*
 * Fills a folder with the packages that an installation without downloads needs, so that one PC
 * can fetch them for many. runSavePackages drives it: it sets up the log, builds the list with
 * offlinePackages, hands it to savePackages and shows the result. Each package carries a pinned
 * size and digest, and a file counts as saved only once it matches them. Files that already match
 * are kept, so running it again after a failure fetches only what is still lacking.
 */
#include "setup/save_packages.h"

#include <exception>
#include <memory>

#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "build_constants.h"
#include "diagnostics/diagnostics.h"
#include "install/claude_install.h"
#include "install/git_bash.h"
#include "install/local_package.h"
#include "setup/foreground_watcher.h"
#include "setup/sequence.h"

namespace kestrune {

std::optional<std::string> savePackagesFolder(const std::vector<std::string>& args) {
  // The first occurrence decides. No option gives nullopt, while an option without a value gives
  // an empty string: {"--save-packages", "--quiet"} is the second case, because the next argument
  // is itself an option.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kSavePackagesOption) continue;
    if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return std::string();
    return args[i + 1];
  }
  return std::nullopt;
}

std::vector<OfflinePackage> offlinePackages() {
  std::vector<OfflinePackage> packages;
  // Both processor types are listed whatever this PC has, since the folder may be carried to
  // either kind.
  for (Machine machine : {Machine::X64, Machine::Arm64}) {
    const ClaudePackage claude = claudePackageFor(machine);
    packages.push_back({claudeTarballURL(claude), PinnedFile(claude.size, 0, claude.digest),
                        "正在下载 Claude Code（" + std::string(claude.platform) + "）"});
  }
  packages.push_back({portableGitURL(), PinnedFile(portableGitSize, 0, portableGitDigest),
                      "正在下载便携版 Git"});
  return packages;
}

Result<std::vector<std::string>> savePackages(const InstallServices& services, const std::string& folder,
                                              const std::vector<OfflinePackage>& packages) {
  // Done before the first download, so a folder that cannot be made costs no traffic.
  if (Error e = services.files.createDirectories(folder); e.failed())
    return Error::wrap("无法创建文件夹 " + folder + "：" + e.message(), e);
  std::vector<std::string> saved;
  for (const OfflinePackage& package : packages) {
    const std::string path = joinPath(folder, {packageFileName(package.url)});
    // No fault means that the file is there and matches its pin, so the download is skipped. A
    // damaged or partial file has a fault and is fetched again.
    if (!pinnedFileFault(services, path, package.pinned, "已保存的安装包")) {
      services.log.debugLog("已有，校验通过：" + path);
    } else {
      // The first failure ends the run. Packages finished before it stay in the folder and pass
      // the check above next time.
      if (Error e = download(services, package.url, path, package.label, package.pinned); e.failed()) return e;
      // A mismatch removes the file, so that no wrong package is left under the name of a good
      // one.
      if (Error e = verifiedDownload(services, path, package.pinned, "安装包"); e.failed()) {
        (void)services.files.removeFile(path);  // ours, and wrong
        return e;
      }
      services.log.debugLog("已保存：" + path);
    }
    // Holds kept and new files alike, in the order of the packages.
    saved.push_back(path);
  }
  return saved;
}

std::string savedPackagesText(const std::string& folder, const std::vector<OfflinePackage>& packages,
                              bool besideTheExe) {
  std::string text = "离线安装包已保存到 " + folder + "：\n\n";
  // Adding half a unit before the integer division rounds to the nearest: 1.5 units show as 2, 1.4
  // as 1.
  for (const OfflinePackage& package : packages)
    text += "  " + packageFileName(package.url) + "（" +
            std::to_string((package.pinned.size + kMiB / 2) / kMiB) + " MB）\n";
  // The program has to lie next to the packages to find them, so when the folder is another one
  // the user is first told to copy it in.
  text += besideTheExe ? "\n使用方法：把这个文件夹连同里面的 kestrune.exe 一起复制到每台电脑上（用 U 盘也可以），"
                       : "\n使用方法：先把 kestrune.exe 放进这个文件夹，再把整个文件夹复制到每台电脑上（用 U 盘也可以），";
  text +=
      "或者把它设为共享文件夹。在那里双击 kestrune.exe，它会直接使用这些安装包，不用再从网上下载。\n"
      "请不要改动这些文件的名字。";
  return text;
}

ExitCode runSavePackages(Platform& platform, const std::string& folder, const std::string& programFolder,
                         const RunOptions& runOptions) {
  // Log and watcher are made outside the try so that the handlers below can still report through
  // the log. The watcher's destructor stops and joins its thread on every way out.
  Diagnostics log(platform.files, platform.clock, platform.dialogs,
                  runOptions.logFile.empty() ? logPathIn(platform.environment.tempDir()) : runOptions.logFile);
  ForegroundWatcher watcher(platform.windows);
  try {
    (void)log.makeLogFolder();  // a failure is told by the failure dialog, if there is one
    (void)platform.files.removeFile(log.logPath());
    log.debugLog("程序启动，保存离线安装包到 " + folder + "，目标版本 " + std::string(targetVersion));
    if (!runOptions.quiet) watcher.keepDialogsInFront();
    // Checked only after the log is set up, so that the refusal is recorded too.
    if (folder.empty()) {
      log.fail("保存离线安装包失败：不知道 kestrune.exe 在哪个文件夹里，请在 --save-packages 后面写上要保存到的文件夹。");
      return ExitCode::OtherFailure;
    }
    InstallServices services{platform.files, platform.environment, platform.http, platform.processes,
                             platform.dialogs, platform.digests, log};
    const std::vector<OfflinePackage> packages = offlinePackages();
    Result<std::vector<std::string>> saved = savePackages(services, folder, packages);
    if (!saved.ok()) {
      log.fail("保存离线安装包失败：\n" + saved.error.message());
      // A full disk ends with 6, a network error with 5, and anything else, such as a folder that
      // could not be made for another reason, with 1.
      return exitCodeFor(saved.error);
    }
    log.debugLog("离线安装包已全部保存");
    DialogOptions options;
    options.title = std::string(kProductTitle);
    options.okLabel = "完成";
    options.icon = IconKind::Info;
    (void)platform.dialogs.information(
        savedPackagesText(folder, packages, samePath(folder, programFolder)), options);
    return ExitCode::Complete;
  } catch (const std::exception& e) {
    // An exception does not leave this function: both handlers report it and fall through to
    // OtherFailure.
    log.fail(std::string("程序出现意外错误：\n") + e.what());
  } catch (...) {
    log.fail("程序出现意外错误。");
  }
  return ExitCode::OtherFailure;
}

}  // namespace kestrune
