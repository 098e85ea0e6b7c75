#include "setup/sequence.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "build_constants.h"
#include "check/claude_check.h"
#include "config/claude_config.h"
#include "install/claude_install.h"
#include "install/git_bash.h"
#include "platform/proxy.h"
#include "installed/install_record.h"
#include "installed/registration.h"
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

// Where Claude Code's settings and state go, when the user's environment
// moves them.
void logConfigFolder(const Environment& environment, const Diagnostics& log) {
  if (std::string dir = followedConfigDir(environment); !dir.empty())
    log.debugLog("环境变量 CLAUDE_CONFIG_DIR 指向 " + dir + "：Claude Code 的设置和状态写在 " +
                 claudeSettingsFile(environment) + " 和 " + claudeStateFile(environment));
  else if (std::string unfollowed = unfollowedConfigDir(environment); !unfollowed.empty())
    log.debugLog("环境变量 CLAUDE_CONFIG_DIR（" + unfollowed +
                 "）不是完整路径，Claude Code 会在它启动的文件夹里找；设置和状态写在用户文件夹里，"
                 "本工具检查和打开的 Claude Code 不带这个变量");
}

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

// The one switch of Claude Code's request features the check may set in the
// settings, for a relay that refuses the request itself; undone, it puts back
// whatever value the variable had.
FeatureSwitch experimentalBetasSwitch(const ConfigServices& config) {
  const std::string name(kExperimentalBetasSwitch);
  auto before = std::make_shared<std::optional<json::Value>>();
  return {name + "=1",
          [&config, name, before]() -> Error {
            Result<std::optional<json::Value>> set = setSettingsVariable(config, name, "1");
            if (!set.ok()) return set.error;
            *before = set.value;
            return {};
          },
          [&config, name, before]() -> Error {
            Result<std::optional<json::Value>> undone = setSettingsVariable(config, name, *before);
            return undone.ok() ? Error() : undone.error;
          }};
}

// The proxy variables a dead proxy may stand in, in the user's scope. Claude
// Code takes HTTP_PROXY for an https request when HTTPS_PROXY is not set, so
// both count.
constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "HTTP_PROXY"};

// The user's own proxy variables that name the proxy that did not answer.
std::vector<std::string> userVariablesNaming(const UserVariables& variables, const DeadProxy& proxy) {
  std::vector<std::string> names;
  for (const char* name : kProxyVariables) {
    Result<std::optional<UserVariable>> stored = variables.read(name);
    if (!stored.ok() || !stored.value) continue;
    const std::string text = stored.value->text;
    // Read by the same rules as for a request, as if it were HTTPS_PROXY.
    Result<std::optional<ProxyServer>> named =
        proxyForURL("https://relay.invalid/", [&text](const std::string& variable) {
          return variable == "HTTPS_PROXY" ? std::optional<std::string>(text) : std::nullopt;
        });
    if (named.ok() && named.value && named.value->address() == proxy.address) names.emplace_back(name);
  }
  return names;
}

// A proxy from the environment did not answer, while the relay did without
// it: said, and where the user set it, the user chooses to remove it (the
// values kept, with the old relay variables) or to keep it for a proxy
// program about to be started. Removed, it is gone from our own environment
// at once, so that the downloads and the check go without it. Returns the
// user variables to remove.
std::vector<std::string> settleDeadProxy(Platform& platform, const Diagnostics& log, const DeadProxy& proxy) {
  const std::string named = "环境变量 " + proxy.variable + " 指定的代理 " + proxy.address;
  log.debugLog(named + " 没有响应，不经代理可以连上中转服务");
  const std::vector<std::string> names = userVariablesNaming(platform.userVariables, proxy);
  const std::string said = named + " 没有响应，不经代理却能连上中转服务。\n多半是设置这个代理的程序"
                                   "（例如 Clash、v2rayN）现在没有运行。Claude Code 也会用这个代理，"
                                   "它不响应时，Claude Code 同样连不上中转服务。";
  if (names.empty()) {
    DialogOptions options;
    options.title = "代理没有响应";
    options.icon = IconKind::Warning;
    (void)platform.dialogs.information(
        said + "\n\n这个变量不在你的用户环境变量里（可能是系统环境变量），本工具不会改动它："
               "请先打开代理程序，或在「编辑系统环境变量」里删除它。",
        options);
    log.debugLog("这个代理不是用户环境变量设置的，没有改动");
    return {};
  }
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : "、") + name;
  DialogOptions options;
  options.title = "代理没有响应";
  options.okLabel = "删除代理设置";
  options.cancelLabel = "保留";
  options.icon = IconKind::Question;
  const bool remove = platform.dialogs.question(
      said + "\n\n「删除代理设置」：删除用户环境变量 " + list +
          "（原来的值会先保存下来），以后 Claude Code 直接连接中转服务。\n"
          "「保留」：以后使用 Claude Code 前你会先打开代理程序。请现在就打开它，再点「保留」。",
      options);
  if (!remove) {
    log.debugLog("保留代理设置 " + list + "，以后需要先打开代理程序");
    return {};
  }
  for (const std::string& name : names) platform.environment.unsetVariable(name);
  log.debugLog("删除代理设置：" + list);
  return names;
}

// The variables the user's Claude Code must not take from the user's
// environment: the old relay ones and those that choose another credential,
// endpoint or model, each once.
std::vector<std::string> staleUserVariables() {
  std::vector<std::string> names(kOldEnvVars.begin(), kOldEnvVars.end());
  for (const std::string& name : clearedVariableNames())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

// The work folder: the Desktop's workspace, else one of the same name in the
// profile, which failed names; empty when none can be made. Each failure is
// logged.
std::string makeWorkFolder(Platform& platform, const ShellServices& shell, const Desktop& desktop,
                           ComfortFailures& failed) {
  const std::string name(kWorkspaceFolderName);
  const std::string places[] = {
      joinPath(desktop.folder, {name}),
      joinPath(platform.environment.homeDir(), {name}),
      joinPath(platform.environment.variable("LOCALAPPDATA").value_or(""), {"Corvelune", name}),
  };
  for (const std::string& place : places) {
    if (Error e = platform.files.createDirectories(place); e.failed()) {
      shell.log.debugLog("创建工作区失败：" + e.message());
      failed.workspace = true;
      continue;
    }
    if (failed.workspace) {
      shell.log.debugLog("工作区改在 " + place);
      failed.workspaceInstead = place;
    }
    return place;
  }
  shell.log.debugLog("没有可用的工作区：Claude Code 在用户文件夹里打开，不把它标为信任，由 Claude Code 自己询问");
  return {};
}

// What the helpful steps leave for the check and the launch, and which of
// them did not work.
struct HelpfulSteps {
  std::string workFolder;  // the work folder, or the home folder when none can be made
  std::string workspace;   // the work folder made; empty when none could be
  std::vector<std::string> removed;  // the old variables taken out of the user's environment
  std::vector<std::string> shortcuts;  // the shortcuts saved: the Desktop's, the Start menu's
  ComfortFailures failed;
};

// The work folder, the onboarding in ~/.claude.json, the old variables, the
// Path and the shortcut, in that order. Each failure is logged and the run
// goes on without that step; the error is the one failure that ends the run.
Result<HelpfulSteps> takeHelpfulSteps(Platform& platform, const ShellServices& shell,
                                      const ConfigServices& config, const std::vector<std::string>& proxyVariables) {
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
  // The home folder stands in when no work folder can be made, but is never
  // marked trusted: every repository under it would open without the question.
  const std::string trusted = makeWorkFolder(platform, shell, desktop, failed);
  steps.workspace = trusted;
  steps.workFolder = trusted.empty() ? platform.environment.homeDir() : trusted;
  bool stateStranded = false;
  if (Error e = markOnboardingDone(config, trusted, &stateStranded); e.failed()) {
    // Left under its backup name alone, the user's state file would be
    // written afresh by the first Claude Code started: none is started.
    if (stateStranded)
      return Error::wrap("写入 ~/.claude.json 失败：\n" + e.message(), e);
    log.debugLog("写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：" + e.message());
    failed.state = true;
    if (!followedConfigDir(platform.environment).empty()) failed.stateFile = claudeStateFile(platform.environment);
  }
  std::vector<std::string> stale = staleUserVariables();
  stale.insert(stale.end(), proxyVariables.begin(), proxyVariables.end());
  steps.removed = removeOldEnvVars(platform.userVariables, platform.files, log,
                                   removedVariablesPath(platform.environment, platform.clock.now()), stale,
                                   &failed.keptVariables);
  // One the user's environment still holds (not deleted) would win over the
  // settings for every window Explorer opens: turned off there as well.
  if (Error e = neutraliseInSettings(config, variablesHeld(platform.userVariables, clearedVariableNames(),
                                                           false));
      e.failed())
    log.debugLog("在设置里关掉留下的环境变量失败：" + e.message());
  if (Error e = addUserPath(platform.userVariables, log, parentFolder(shell.claudeExe)); e.failed()) {
    log.debugLog("加入 PATH 失败：" + e.message());
    failed.path = true;
  }
  const std::string desktopShortcut = joinPath(desktop.folder, {kShortcutFileName});
  if (Error e = createShortcut(shell, desktop, steps.workFolder); e.failed()) {
    log.debugLog("创建桌面快捷方式失败：" + e.message());
    failed.shortcut = true;
  } else {
    steps.shortcuts.push_back(desktopShortcut);
  }
  // So that Windows search finds Claude Code; the Desktop's is the one the
  // completion dialog names.
  if (Error e = createStartMenuShortcut(shell, steps.workFolder); e.failed())
    log.debugLog("创建开始菜单快捷方式失败：" + e.message());
  else if (Result<std::string> startMenu = startMenuShortcutPath(shell); startMenu.ok())
    steps.shortcuts.push_back(startMenu.value);
  return steps;
}

// What was there before the steps that may make it, for the record.
struct FoundBefore {
  std::optional<FileStatus> claudeExe;
  bool portableGit = false;
  SettingsView settings;
  bool pathNamesClaude = false;
};

// The record of this run: what it created, what was there before it, and the
// values it wrote; registerSetup merges it into an earlier run's.
InstallRecord recordOfThisRun(Platform& platform, const ConfigServices& config, const FoundBefore& before,
                              const std::optional<InstallRecord>& earlier, const std::string& claudeExe,
                              const std::string& gitBash, const HelpfulSteps& steps) {
  InstallRecord record;
  record.claudeExe = claudeExe;
  record.claudeVersion = std::string(targetVersion);
  // Written by this run: it was not there, or it is not the file it was.
  Result<FileStatus> claudeNow = platform.files.status(claudeExe);
  record.claudeInstalled = !before.claudeExe ||
                           (claudeNow.ok() && (claudeNow.value.lastWritten != before.claudeExe->lastWritten ||
                                               claudeNow.value.size != before.claudeExe->size));
  record.portableGit = portableGitDir(platform.environment);
  record.portableGitInstalled = !before.portableGit && gitBash == joinPath(record.portableGit, {"bin", "bash.exe"});
  record.gitBashUsed = gitBash;
  record.pathEntry = parentFolder(claudeExe);
  record.pathAdded = !before.pathNamesClaude && userPathNames(platform.userVariables, record.pathEntry);
  // As the shell stored them, which is what the uninstall compares.
  for (const std::string& path : steps.shortcuts)
    if (Result<ShellLink> link = platform.shell.readShortcut(path); link.ok())
      record.shortcuts.push_back({path, link.value.target, link.value.arguments});
  record.settingsPath = claudeSettingsFile(platform.environment);
  record.relayBaseURL = std::string(relayBaseURL);
  const SettingsView after = readSettingsView(config);
  record.envWritten = envWrittenBy(before.settings.env, after.env,
                                   earlier ? earlier->envWritten : std::map<std::string, std::string>());
  record.modelWritten = modelWrittenBy(before.settings.model, after.model,
                                       earlier ? earlier->modelWritten : std::nullopt);
  // The home folder that stood in is no workspace of ours.
  record.workspace = steps.workspace;
  return record;
}

}  // namespace

void SetupSequence::init() {
  log_.emplace(platform_.files, platform_.clock, platform_.dialogs,
               options_.logFile.empty() ? logPathIn(platform_.environment.tempDir()) : options_.logFile);
  watcher_ = std::make_unique<ForegroundWatcher>(platform_.windows);
}

int SetupSequence::main() {
  if (!log_) init();
  ExitCode code = ExitCode::OtherFailure;
  // No exception may end the run without a word: whatever escapes a step is
  // logged and shown like any other fatal failure.
  try {
    code = runSteps();
  } catch (const std::exception& e) {
    code = fatal(std::string("程序出现意外错误：\n") + e.what(), ExitCode::OtherFailure);
  } catch (...) {
    code = fatal("程序出现意外错误。", ExitCode::OtherFailure);
  }
  if (!options_.quiet) return 0;
  log_->debugLog("静默运行结束，退出码 " + std::to_string(static_cast<int>(code)));
  return static_cast<int>(code);
}

ExitCode SetupSequence::fatal(std::string_view text, ExitCode code) const {
  log_->fail(text);
  return code;
}

ExitCode SetupSequence::takeQuietKey(const std::optional<std::string>& configured, APIKeyEntry& entry) const {
  const Diagnostics& log = *log_;
  if (!options_.problem.empty()) return fatal(options_.problem, ExitCode::NoKey);
  std::string given;
  if (!options_.keyFile.empty()) {
    Result<std::string> line = readKeyFile(platform_.files, options_.keyFile);
    if (!line.ok()) return fatal(line.error.message(), ExitCode::NoKey);
    if (trimWhiteSpace(line.value).empty())
      return fatal("Key 文件 " + options_.keyFile + " 的第一行是空的", ExitCode::NoKey);
    log.debugLog("静默运行，Key 来自文件 " + options_.keyFile);
    given = std::move(line.value);
  } else if (configured) {
    log.debugLog("静默运行，继续使用已配置的 Key");
    given = *configured;
  } else {
    return fatal("静默运行需要 Key：没有用 --key-file 指定 Key 文件，这台电脑上也没有本工具配置过的 Key",
                 ExitCode::NoKey);
  }
  GivenKey checked = checkGivenKey({platform_.dialogs, platform_.http, platform_.processes, platform_.shell, log}, given);
  if (checked.error.failed())
    return fatal(checked.error.message(), checked.keyRefused ? ExitCode::KeyRefused : exitCodeFor(checked.error));
  entry = std::move(checked.entry);
  return ExitCode::Complete;
}

ExitCode SetupSequence::runSteps() {
  Result<bool> madeTemp = log_->makeLogFolder();
  const Diagnostics& log = *log_;
  const bool quiet = options_.quiet;
  (void)platform_.files.removeFile(log.logPath());
  // Chosen once, for the machine Windows runs on: the package the start line
  // names is the one installed.
  const ClaudePackage package = claudePackageFor(platform_.environment.nativeMachine());
  log.debugLog(std::string("程序启动，目标版本 ") + std::string(targetVersion) + "，安装包 " +
               std::string(package.platform));
  if (madeTemp.ok() && madeTemp.value)
    log.debugLog((options_.logFile.empty() ? "临时文件夹 " : "日志文件夹 ") + parentFolder(log.logPath()) +
                 " 不存在，已创建");

  // Nobody is there to answer the welcome of a quiet run, and it has no
  // window to keep in front.
  if (!quiet) {
    watcher_->keepDialogsInFront();
    DialogOptions welcome;
    welcome.title = kProductTitle;
    welcome.okLabel = "开始配置";
    welcome.cancelLabel = "取消";
    welcome.icon = IconKind::Info;
    // Given up: the user's choice, nothing failed.
    if (!platform_.dialogs.question(std::string(kWelcomeText), welcome)) return ExitCode::Complete;
  }

  if (Error e = checkProfileFolders(platform_.environment); e.failed())
    return fatal(e.message(), ExitCode::OtherFailure);

  ConfigServices config{platform_.files, platform_.environment, platform_.clock, log};
  // Where the setup completed before and the settings still point at the
  // relay, the key found there is offered: the repair needs no retyping.
  const RecordRead earlier = readInstallRecord(config);
  const std::optional<std::string> configured =
      earlier.record ? configuredRelayKey(config) : std::optional<std::string>();
  APIKeyEntry entry;
  if (quiet) {
    if (ExitCode code = takeQuietKey(configured, entry); code != ExitCode::Complete) return code;
  } else {
    // The key is copied from the console's page: the key dialogs come to the
    // front but let the browser come above them. The later windows stay above
    // the others again.
    RelayServices relay{platform_.dialogs, platform_.http, platform_.processes, platform_.shell, log};
    relay.consoleOpened = [this] { watcher_->keepOnTop(false); };
    relay.environment = &platform_.environment;
    entry = askAPIKey(relay, configured);
    watcher_->keepOnTop(true);
    if (!entry.accepted) return ExitCode::Complete;
  }
  const std::vector<std::string> proxyVariables =
      entry.deadProxy ? settleDeadProxy(platform_, log, *entry.deadProxy) : std::vector<std::string>();

  Result<ModelChoice> models = pickModels(entry.modelIds);
  if (!models.ok()) return fatal(models.error.message(), ExitCode::NoUsableModel);
  const ModelChoice& choice = models.value;
  log.debugLog("模型：opus=" + choice.opus + " sonnet=" + choice.sonnet + " haiku=" + choice.haiku);

  InstallServices install{platform_.files, platform_.environment, platform_.http,
                          platform_.processes, platform_.dialogs, platform_.digests, log};
  install.packageFolder = packageFolder_;
  FoundBefore before;
  if (Result<FileStatus> found = platform_.files.status(claudeExePath(platform_.environment)); found.ok())
    before.claudeExe = found.value;
  before.portableGit = platform_.files.status(joinPath(portableGitDir(platform_.environment), {"bin", "bash.exe"})).ok();
  Result<std::string> claude = ensureClaude(install, package);
  if (!claude.ok()) return fatal("安装 Claude Code 失败：\n" + claude.error.message(), exitCodeFor(claude.error));
  const std::string& claudeExe = claude.value;
  Result<std::string> gitBash = ensureGitBash(install);
  if (!gitBash.ok()) return fatal("准备 Git 失败：\n" + gitBash.error.message(), exitCodeFor(gitBash.error));

  logConfigFolder(platform_.environment, log);
  // Set for the whole PC, they stay; the settings turn them off.
  const std::vector<std::string> machineHeld =
      variablesHeld(platform_.userVariables, clearedVariableNames(), true);
  for (const std::string& name : machineHeld)
    log.debugLog("系统环境变量 " + name + " 是为整台电脑设置的，只有管理员能删除；已在 Claude Code 的设置里让它不起作用");
  before.settings = readSettingsView(config);
  if (Error e = writeClaudeSettings(config, entry.key, choice.opus, choice.sonnet, choice.haiku,
                                    gitBash.value, machineHeld);
      e.failed())
    return fatal("写入配置失败：\n" + e.message(), exitCodeFor(e));

  ShellServices shell{platform_.processes, platform_.shell, platform_.files, platform_.environment, log,
                      claudeExe};
  before.pathNamesClaude = userPathNames(platform_.userVariables, parentFolder(claudeExe));
  Result<HelpfulSteps> helpful = takeHelpfulSteps(platform_, shell, config, proxyVariables);
  if (!helpful.ok()) return fatal(helpful.error.message(), exitCodeFor(helpful.error));
  const std::string& workFolder = helpful.value.workFolder;
  helpful.value.failed.machineVariables = machineHeld;
  // Whatever of them our own environment holds (from whoever started us)
  // stays out of the check's and the window's, with those just deleted.
  std::vector<std::string> removed = helpful.value.removed;
  for (const std::string& name : staleUserVariables())
    if (std::find(removed.begin(), removed.end(), name) == removed.end()) removed.push_back(name);
  if (!unfollowedConfigDir(platform_.environment).empty()) removed.push_back("CLAUDE_CONFIG_DIR");

  // Before the promise, the proof: the Claude Code just set up answers both
  // requests of the user's window, started as that window will start it.
  ClaudeCheckRequest request{claudeExe, choice.haiku, workFolder,
                             userWindowEnvironment(shell, removed), entry.key};
  FirstStart firstStart{[&config] { return claudeFirstStartDone(config); },
                        [&config, &log] { putBackDefaultModelLogged(config, log); }};
  ClaudeCheck check = checkClaude(
      {platform_.processes, platform_.dialogs, log, firstStart, experimentalBetasSwitch(config)}, request);

  // Settings › Apps, the kept copy and the record: so that the setup can be
  // found, repaired and removed. Each failure is logged and the run goes on.
  if (!programPath_.empty()) {
    InstalledServices installed{platform_.files, platform_.environment, platform_.processes, platform_.shell,
                                platform_.userVariables, platform_.apps, platform_.digests, platform_.clock,
                                platform_.dialogs, log, programPath_};
    registerSetup(installed, recordOfThisRun(platform_, config, before, earlier.record, claudeExe,
                                             gitBash.value, helpful.value));
  }

  log.debugLog("全部完成");

  // Nobody to tell, and nobody at the PC may be expecting a window: the
  // code says whether Claude Code answered.
  if (quiet) return check.answered ? ExitCode::Complete : ExitCode::CheckFailed;

  CompletionDialog done = completionDialog(check, helpful.value.failed, log.logPath());
  (void)platform_.dialogs.information(done.text, done.options);

  // The dialog has just promised the window: when it cannot be opened, the
  // user is told how to open Claude Code instead.
  if (Error e = launchClaude(shell, workFolder, removed); e.failed()) {
    log.debugLog("打开 Claude Code 失败：" + e.message());
    DialogOptions options;
    options.title = kProductTitle;
    options.icon = IconKind::Error;
    // The icon is named where the completion dialog has just said it is.
    const ComfortFailures& failed = helpful.value.failed;
    (void)platform_.dialogs.error(
        launchFailureText(e, !failed.shortcut, workFolder, claudeExe, failed.notOnDesktop), options);
  }
  return ExitCode::Complete;
}

}  // namespace kestrune
