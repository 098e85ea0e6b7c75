#include "setup/sequence.h"

#include <exception>
#include <string>
#include <vector>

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
  const Diagnostics& log = *log_;
  (void)platform_.files.removeFile(log.logPath());
  log.debugLog(std::string("程序启动，目标版本 ") + std::string(targetVersion));
  watcher_->keepDialogsInFront();

  DialogOptions welcome;
  welcome.title = kProductTitle;
  welcome.okLabel = "开始配置";
  welcome.cancelLabel = "取消";
  welcome.icon = IconKind::Info;
  if (!platform_.dialogs.question(std::string(kWelcomeText), welcome)) return;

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
  Result<std::string> claude = ensureClaude(install);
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

  ShellServices shell{platform_.processes, platform_.files, platform_.environment, log, claudeExe};
  std::string workFolder = workspaceDir(shell);
  if (Error e = platform_.files.createDirectories(workFolder); e.failed()) {
    log.debugLog("创建工作区失败：" + e.message());
    workFolder = platform_.environment.homeDir();
  }
  if (Error e = markOnboardingDone(config, workFolder); e.failed())
    log.debugLog("写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：" + e.message());
  const std::vector<std::string> removed = removeOldEnvVars(platform_.userVariables, log);
  if (Error e = addUserPath(platform_.userVariables, log, parentFolder(claudeExe)); e.failed())
    log.debugLog("加入 PATH 失败：" + e.message());
  if (Error e = createShortcut(shell, workFolder); e.failed())
    log.debugLog("创建桌面快捷方式失败：" + e.message());

  // Before the promise, the proof: the Claude Code just set up answers once,
  // started as the user's window will start it.
  ClaudeCheckRequest request{claudeExe, choice.haiku, workFolder,
                             userWindowEnvironment(shell, removed), entry.key};
  ClaudeCheck check = checkClaude({platform_.processes, platform_.dialogs, log}, request);

  log.debugLog("全部完成");

  CompletionDialog done = completionDialog(check, log.logPath());
  (void)platform_.dialogs.information(done.text, done.options);

  launchClaude(shell, workFolder, removed);
}

}  // namespace kestrune
