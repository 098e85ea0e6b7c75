#include "install/git_bash.h"

#include <memory>
#include <optional>
#include <vector>

#include "build_constants.h"
#include "install/download.h"
#include "setup/dialog_conduct.h"

namespace kestrune {

namespace {

std::string variableOf(const Environment& environment, const std::string& name) {
  return environment.variable(name).value_or("");
}

// The folder holding path: "X:\Tools\Git\cmd" for "X:\Tools\Git\cmd\git.exe".
// A drive's root keeps its separator, so git.exe at a drive's root still
// points at that drive and not at the current folder.
std::string containingFolder(const std::string& path) {
  std::size_t last = path.find_last_of("\\/");
  if (last == std::string::npos) return ".";
  std::string parent = path.substr(0, last);
  if (parent.empty() || parent.back() == ':') return path.substr(0, last + 1);
  return parent;
}

}  // namespace

std::string portableGitDir(const Environment& environment) {
  return joinPath(variableOf(environment, "LOCALAPPDATA"), {"Corvelune", "PortableGit"});
}

std::string portableGitURL() {
  return std::string(packageMirrorURL) + "/-/binary/git-for-windows/" +
         std::string(portableGitRelease) + "/" + std::string(portableGitFile);
}

std::string findGitBash(const Environment& environment, const Files& files,
                        const ProcessLauncher& processes) {
  std::vector<std::string> candidates = {
      joinPath(variableOf(environment, "ProgramFiles"), {"Git", "bin", "bash.exe"}),
      joinPath(variableOf(environment, "ProgramFiles(x86)"), {"Git", "bin", "bash.exe"}),
      joinPath(variableOf(environment, "LOCALAPPDATA"), {"Programs", "Git", "bin", "bash.exe"}),
      joinPath(portableGitDir(environment), {"bin", "bash.exe"}),
  };
  // Git for Windows puts cmd\git.exe on PATH; bash lives in bin beside cmd.
  if (std::optional<std::string> git = processes.findProgram("git"))
    candidates.push_back(joinPath(containingFolder(containingFolder(*git)), {"bin", "bash.exe"}));

  for (const std::string& candidate : candidates) {
    Result<FileStatus> status = files.status(candidate);
    if (status.ok() && !status.value.isDirectory) return candidate;
  }
  return {};
}

Result<std::string> ensureGitBash(const InstallServices& services) {
  if (std::string found = findGitBash(services.environment, services.files, services.processes);
      !found.empty()) {
    services.log.debugLog("已有 Git Bash：" + found);
    return found;
  }

  const std::string archive = joinPath(services.environment.tempDir(), {"PortableGit.7z.exe"});
  RemoveOnExit removeArchive(services.files, archive);

  if (Error e = download(services, portableGitURL(), archive, std::string(kGitDownloadLabel),
                         portableGitSize);
      e.failed())
    return e;
  if (Error e = checkDownloadDigest(services.digests, archive, portableGitDigest, "便携版 Git"); e.failed()) return e;

  DialogOptions options;
  options.title = std::string(kGitExtractTitle);
  options.pulsating = true;
  options.noCancel = true;
  std::shared_ptr<ProgressWindow> window = services.dialogs.progress(options);

  const std::string folder = portableGitDir(services.environment);
  // Not examined: if it fails, the extractor's own outcome tells.
  (void)services.files.createDirectories(folder);
  services.log.debugLog("开始解压 Git 到 " + folder);

  ProcessSpec extractor;
  extractor.program = archive;
  extractor.args = {"-y", "-o" + folder};
  extractor.hiddenWindow = true;
  ProcessOutcome outcome = services.processes.run(extractor);
  closeDialog(window, services.log);
  if (outcome.error.failed())
    return Error::wrap("解压便携版 Git 失败：" + outcome.error.message(), outcome.error);

  const std::string bash = joinPath(folder, {"bin", "bash.exe"});
  if (!services.files.status(bash).ok()) return Error::make("解压后没有找到 " + bash);
  services.log.debugLog("便携版 Git 已就绪：" + bash);
  return bash;
}

}  // namespace kestrune
