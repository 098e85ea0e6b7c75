#include "setup/sequence.h"

#include <exception>
#include <string>

#include "build_constants.h"
#include "relay/api_key.h"
#include "relay/model_choice.h"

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

  log.debugLog("全部完成");

  DialogOptions done;
  done.title = kProductTitle;
  done.okLabel = "完成";
  done.icon = IconKind::Info;
  (void)platform_.dialogs.information(std::string(kCompletionText), done);
}

}  // namespace kestrune
