#include "setup/sequence.h"

#include <exception>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "build_constants.h"
#include "check/claude_check.h"
#include "config/claude_config.h"
#include "install/claude_install.h"
#include "install/git_bash.h"
#include "relay/api_key.h"
#include "relay/model_choice.h"
#include "setup/completion.h"
#include "winshell/launch.h"
#include "winshell/shortcut.h"
#include "winshell/user_environment.h"

namespace kestrune {

Error checkProfileFolders(const Environment& environment) {
  const std::pair<const char*, std::string> folders[] = {
      {"USERPROFILE", environment.homeDir()},
      {"LOCALAPPDATA", environment.variable("LOCALAPPDATA").value_or(std::string())},
  };
  for (const auto& [name, value] : folders)
    if (!isAbsolutePath(value))
      return Error::make(std::string("找不到你的用户文件夹：环境变量 ") + name +
                         (value.empty() ? " 是空的" : " 不是完整路径（" + quoted(value) + "）") +
                         "，本工具不知道该把文件放到哪里，什么都没有改动。\n请注销后重新登录 Windows，"
                         "或在正常的用户账户里直接双击运行本工具。");
  return {};
}

namespace {

// After Claude Code's first start: its long-context default put back to the
// opus tier the setup chose, and the log says so and why.
void putBackDefaultModelLogged(const ConfigServices& config, const Diagnostics& log) {
  Result<DefaultModel> found = putBackDefaultModel(config);
  if (!found.ok()) {
    log.debugLog("把默认模型改回 opus 失败：" + found.error.message());
  } else if (found.value == DefaultModel::SetBack) {
    log.debugLog("Claude Code 首次启动时把默认模型 opus 改成了 opus[1m]（100 万 token 的长上下文版），"
                 "已改回 opus：不少中转服务不提供长上下文，提供的也按更高的价格计费；"
                 "需要时可以在 Claude Code 里用 /model 选择");
  } else if (found.value == DefaultModel::NotYet) {
    log.debugLog("Claude Code 把默认模型改成了 opus[1m]，但还没有记下它的首次启动，"
                 "现在改回 opus 下次启动还会被改，所以没有改回");
  }
}

// What the helpful steps leave for the check and the launch, and which of
// them did not work.
struct HelpfulSteps {
  std::string workFolder;  // the Desktop work folder, or the home folder when it cannot be made
  std::vector<std::string> removed;  // the old variables taken out of the user's environment
  ComfortFailures failed;
};

// The work folder, the onboarding in ~/.claude.json, the old variables, the
// Path and the shortcut, in that order. Each failure is logged and the run
// goes on without that step; the error is the one failure that ends the run.
Result<HelpfulSteps> takeHelpfulSteps(Platform& platform, const ShellServices& shell,
                                      const ConfigServices& config) {
  const Diagnostics& log = shell.log;
  HelpfulSteps steps;
  ComfortFailures& failed = steps.failed;
  // Looked up once, so that the work folder and the shortcut are in one place.
  const Desktop desktop = findDesktop(shell);
  if (!desktop.shown) {
    log.debugLog((desktop.unreachable.empty() ? std::string("找不到桌面文件夹")
                                              : "桌面文件夹 " + desktop.unreachable + " 无法访问") +
                 "（" + desktop.why.message() + "），工作区和快捷方式改放在 " + desktop.folder);
    failed.notOnDesktop = desktop.folder;
    failed.unreachableDesktop = desktop.unreachable;
  }
  steps.workFolder = joinPath(desktop.folder, {kWorkspaceFolderName});
  if (Error e = platform.files.createDirectories(steps.workFolder); e.failed()) {
    log.debugLog("创建工作区失败：" + e.message());
    steps.workFolder = platform.environment.homeDir();
    failed.workspace = true;
  }
  if (Error e = markOnboardingDone(config, steps.workFolder); e.failed()) {
    // Left under its backup name alone, the user's state file would be
    // written afresh by the first Claude Code started: none is started.
    if (leftUnderBackupName(platform.files, claudeStatePath(platform.environment.homeDir())))
      return Error::wrap("写入 ~/.claude.json 失败：\n" + e.message(), e);
    log.debugLog("写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：" + e.message());
    failed.state = true;
  }
  steps.removed = removeOldEnvVars(platform.userVariables, platform.files, log,
                                   removedVariablesPath(platform.environment.homeDir(), platform.clock.now()),
                                   &failed.keptVariables);
  if (Error e = addUserPath(platform.userVariables, log, parentFolder(shell.claudeExe)); e.failed()) {
    log.debugLog("加入 PATH 失败：" + e.message());
    failed.path = true;
  }
  if (Error e = createShortcut(shell, desktop, steps.workFolder); e.failed()) {
    log.debugLog("创建桌面快捷方式失败：" + e.message());
    failed.shortcut = true;
  }
  return steps;
}

}  // namespace

void SetupSequence::init() {
  log_.emplace(platform_.files, platform_.clock, platform_.dialogs,
               logPathIn(platform_.environment.tempDir()));
  watcher_ = std::make_unique<ForegroundWatcher>(platform_.windows);
}

void SetupSequence::main() {
  if (!log_) init();
  // No exception may end the run without a word: whatever escapes a step is
  // logged and shown like any other fatal failure.
  try {
    runSteps();
  } catch (const std::exception& e) {
    log_->fail(std::string("程序出现意外错误：\n") + e.what());
  } catch (...) {
    log_->fail("程序出现意外错误。");
  }
}

void SetupSequence::runSteps() {
  Result<bool> madeTemp = log_->makeLogFolder();
  const Diagnostics& log = *log_;
  (void)platform_.files.removeFile(log.logPath());
  // Chosen once, for the machine Windows runs on: the package the start line
  // names is the one installed.
  const ClaudePackage package = claudePackageFor(platform_.environment.nativeMachine());
  log.debugLog(std::string("程序启动，目标版本 ") + std::string(targetVersion) + "，安装包 " +
               std::string(package.platform));
  if (madeTemp.ok() && madeTemp.value) log.debugLog("临时文件夹 " + parentFolder(log.logPath()) + " 不存在，已创建");
  watcher_->keepDialogsInFront();

  DialogOptions welcome;
  welcome.title = kProductTitle;
  welcome.okLabel = "开始配置";
  welcome.cancelLabel = "取消";
  welcome.icon = IconKind::Info;
  if (!platform_.dialogs.question(std::string(kWelcomeText), welcome)) return;

  if (Error e = checkProfileFolders(platform_.environment); e.failed()) {
    log.fail(e.message());
    return;
  }

  APIKeyEntry entry =
      askAPIKey({platform_.dialogs, platform_.http, platform_.processes, log});
  if (!entry.accepted) return;

  Result<ModelChoice> models = pickModels(entry.modelIds);
  if (!models.ok()) {
    log.fail(models.error.message());
    return;
  }
  const ModelChoice& choice = models.value;
  log.debugLog("模型：opus=" + choice.opus + " sonnet=" + choice.sonnet + " haiku=" + choice.haiku);

  InstallServices install{platform_.files, platform_.environment, platform_.http,
                          platform_.processes, platform_.dialogs, platform_.digests, log};
  install.packageFolder = packageFolder_;
  Result<std::string> claude = ensureClaude(install, package);
  if (!claude.ok()) {
    log.fail("安装 Claude Code 失败：\n" + claude.error.message());
    return;
  }
  const std::string& claudeExe = claude.value;
  Result<std::string> gitBash = ensureGitBash(install);
  if (!gitBash.ok()) {
    log.fail("准备 Git 失败：\n" + gitBash.error.message());
    return;
  }

  ConfigServices config{platform_.files, platform_.environment, platform_.clock, log};
  if (Error e = writeClaudeSettings(config, entry.key, choice.opus, choice.sonnet, choice.haiku,
                                    gitBash.value);
      e.failed()) {
    log.fail("写入配置失败：\n" + e.message());
    return;
  }

  ShellServices shell{platform_.processes, platform_.shell, platform_.files, platform_.environment, log,
                      claudeExe};
  Result<HelpfulSteps> helpful = takeHelpfulSteps(platform_, shell, config);
  if (!helpful.ok()) {
    log.fail(helpful.error.message());
    return;
  }
  const std::string& workFolder = helpful.value.workFolder;
  const std::vector<std::string>& removed = helpful.value.removed;

  // Before the promise, the proof: the Claude Code just set up answers both
  // requests of the user's window, started as that window will start it.
  ClaudeCheckRequest request{claudeExe, choice.haiku, workFolder,
                             userWindowEnvironment(shell, removed), entry.key};
  FirstStart firstStart{[&config] { return claudeFirstStartDone(config); },
                        [&config, &log] { putBackDefaultModelLogged(config, log); }};
  ClaudeCheck check = checkClaude({platform_.processes, platform_.dialogs, log, firstStart}, request);

  log.debugLog("全部完成");

  CompletionDialog done = completionDialog(check, helpful.value.failed, log.logPath());
  (void)platform_.dialogs.information(done.text, done.options);

  launchClaude(shell, workFolder, removed);
}

}  // namespace kestrune
