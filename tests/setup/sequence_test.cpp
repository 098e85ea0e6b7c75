#include "setup/sequence.h"

#include "replies/relay_reply.h"
#include "setup/completion.h"
#include "config/claude_config.h"
#include "base/json.h"
#include "winshell/user_environment.h"
#include "build_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <stdexcept>
#include <set>

#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/fake_shell.h"
#include "doubles/fake_window_system.h"
#include "doubles/memory_app_entries.h"
#include "doubles/memory_system.h"
#include "doubles/memory_user_variables.h"
#include "doubles/scripted_dialogs.h"
#include "setup/completion_texts.h"
#include "winshell/launch.h"
#include "setup/save_packages.h"
#include "installed/install_record.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

class SequenceTest : public ::testing::Test {
 protected:
  std::string logPath() const { return env.temp + "\\kestrune-debug.log"; }
  // The completion text's parts around the lines of the steps that did not work.
  static std::string notAllWorked() { return "Claude Code 已安装并配置好，可以使用，但有几项没有完成：\n"; }
  std::string whereLogged() const { return "详情见日志：" + logPath() + "\n\n"; }

  ScriptedDialogs dialogs;
  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  FakeWindowSystem windows;
  FakeHttp http;
  FakeProcesses processes;
  FakeDigests digests;
  MemoryUserVariables userVariables;
  FakeShell shell;
  MemoryAppEntries apps;
  Platform platform{dialogs, files, env, clock, windows, http, processes, digests, userVariables, shell, apps};

  const std::string home = "C:\\Users\\测试";
  const std::string claudeExe = home + "\\.local\\bin\\claude.exe";
  const std::string bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  const std::string desktop = home + "\\Desktop";
  const std::string workspace = desktop + "\\Claude Code工作区";
  const std::string programs = home + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";

  // Claude Code and Git are already there, the shell answers the Desktop
  // query and saves the shortcut it is asked for; everything succeeds.
  void SetUp() override {
    env.variables["ProgramFiles"] = "C:\\Program Files";
    env.variables["LOCALAPPDATA"] = home + "\\AppData\\Local";
    files.files[bash] = "bash";
    files.directories.insert(env.temp);
    shell.desktop = desktop;
    shell.programs = programs;
    shell.files = &files;
    processes.setFallback([this](const ProcessSpec& spec) {
      if (isClaudeCheck(spec)) return checkOutcome;
      if (spec.program == claudeExe) return ProcessOutcome{"2.1.296 (Claude Code)\n", {}};
      return ProcessOutcome{};
    });
  }
  // What Claude Code's own answer through the relay comes to.
  ProcessOutcome checkOutcome = answered();

  static ProcessOutcome answered() {
    ProcessOutcome outcome;
    outcome.output = R"({"type":"result","is_error":false,"result":"OK"})";
    outcome.exitCode = 0;
    outcome.elapsed = std::chrono::milliseconds(5250);
    return outcome;
  }
  bool isClaudeCheck(const ProcessSpec& spec) const {
    return spec.program == claudeExe && !spec.args.empty() && spec.args[0] == "-p";
  }


  // Welcome accepted, console declined, a key typed, confirmed and accepted by
  // the relay with these models.
  void scriptKeyAccepted(const std::string& modelsJson) {
    dialogs.answer(true).answer(false).type("  sk-test-key-123 \n").answer(true);
    http.respond(200).chunk(modelsJson);
  }
  std::string log() { return files.files[logPath()]; }
  // The log with the check's own timings, which depend on the machine (the
  // whole check, and when its default request started), as T.
  std::string logWithoutCheckTimes() {
    std::string text = std::regex_replace(log(), std::regex(R"(用时 \d+\.\d 秒：)"), "用时 T 秒：");
    return std::regex_replace(text, std::regex(R"(第 \d+\.\d 秒开始)"), "第 T 秒开始");
  }
};

TEST_F(SequenceTest, TheStartLineNamesThePackageForThisMachine) {
  struct Case {
    Machine machine;
    const char* line;
  };
  const Case cases[] = {
      {Machine::X64, "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n"},
      {Machine::Arm64, "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-arm64\n"},
  };
  for (const Case& c : cases) {
    env.machine = c.machine;
    dialogs.answer(false);
    SetupSequence setup(platform);
    setup.init();
    setup.main();
    EXPECT_EQ(log(), c.line);
  }
}

// On Windows on ARM the package the start line names is the one installed:
// a claude.exe that answers with the target version but is no ARM64 program
// is replaced, from the ARM64 package's address.
TEST_F(SequenceTest, ThePackageNamedAtTheStartIsTheOneInstalled) {
  env.machine = Machine::Arm64;
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  files.files[claudeExe] = "an x64 claude.exe";
  http.respond(404);
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const std::string text = log();
  EXPECT_EQ(text.rfind("[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-arm64\n", 0), 0u) << text;
  EXPECT_NE(text.find("] 已安装的 Claude Code 不是 ARM64 版本，重新安装：2.1.296 (Claude Code)\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("] 下载 " + std::string(packageMirrorURL) +
                      "/@anthropic-ai/claude-code-win32-arm64/-/claude-code-win32-arm64-2.1.296.tgz\n"),
            std::string::npos) << text;
  EXPECT_EQ(dialogs.calls.back().text.rfind("安装 Claude Code 失败：\n", 0), 0u) << dialogs.calls.back().text;
}

// A completed run leaves its kept copy, its record and its entry; the next
// run on that PC offers the key the settings hold and, kept, goes on
// without the key entry.
TEST_F(SequenceTest, ACompletedRunIsRegisteredAndTheNextOneOffersItsKey) {
  const std::string models = R"({"data":[{"id":"claude-opus-4-7"},{"id":"claude-haiku-4-5"}]})";
  const std::string program = "D:\\下载\\kestrune.exe";
  const std::string local = home + "\\AppData\\Local";
  files.files[program] = "kestrune.exe itself";
  digests.answer([this](const std::string& path) -> Result<std::string> {
    Result<std::string> bytes = files.readFile(path);
    if (!bytes.ok()) return bytes.error;
    return "sha:" + bytes.value;
  });
  scriptKeyAccepted(models);
  {
    SetupSequence setup(platform, "", program);
    setup.init();
    setup.main();
  }
  EXPECT_EQ(files.files[local + "\\Corvelune\\Kestrune\\kestrune.exe"], "kestrune.exe itself");
  const std::string record = files.files[local + "\\Corvelune\\Kestrune\\install-record.json"];
  EXPECT_NE(record.find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-…-123\""), std::string::npos) << record;
  EXPECT_EQ(record.find("sk-test-key-123"), std::string::npos) << record;
  ASSERT_EQ(apps.entries.count("Corvelune.Kestrune"), 1u);
  EXPECT_EQ(apps.entries["Corvelune.Kestrune"].texts["DisplayName"], "Claude Code（Corvelune 中转）");
  EXPECT_NE(log().find("] 已登记到「设置 › 应用」：Claude Code（Corvelune 中转）\n[15:04:05.040] 全部完成\n"),
            std::string::npos) << log();

  const std::size_t before = dialogs.calls.size();
  dialogs.answer(true).answer(true);  // welcome, and the offer to keep the key
  http.respond(200).chunk(models);
  SetupSequence again(platform, "", program);
  again.init();
  again.main();
  std::vector<std::string> kinds;
  for (std::size_t i = before; i < dialogs.calls.size(); ++i)
    kinds.push_back(dialogs.calls[i].kind + " " + dialogs.calls[i].options.title);
  EXPECT_EQ(kinds, (std::vector<std::string>{"question Kestrune", "question API Key", "progress 正在验证 API Key",
                                             "progress 正在检查 Claude Code", "information Kestrune"}));
  EXPECT_EQ(dialogs.calls[before + 1].options.okLabel, "继续使用已配置的 Key sk-…-123");
  EXPECT_NE(log().find("] 全部完成\n"), std::string::npos) << log();
  EXPECT_TRUE(dialogs.scriptFollowed());
}

// A TEMP that names a folder no longer there is made before the log's
// first line, which the log then says.
TEST_F(SequenceTest, AMissingTemporaryFolderIsMadeFirst) {
  files.directories.clear();
  dialogs.answer(false);
  SetupSequence setup(platform);
  setup.init();
  setup.main();
  EXPECT_EQ(files.directories, std::set<std::string>{env.temp});
  EXPECT_EQ(files.files[logPath()], "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n"
                                    "[15:04:05.040] 临时文件夹 " + env.temp + " 不存在，已创建\n");
}

TEST_F(SequenceTest, CancelAtWelcomeLeavesOnlyTheStartLine) {
  files.files[logPath()] = "[00:00:00.000] 上一次运行\n";
  dialogs.answer(false);
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_EQ(files.files[logPath()], "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n");
  EXPECT_EQ(files.files.size(), 2u);  // the log and the Git Bash the fixture placed
  EXPECT_EQ(files.directories, std::set<std::string>{env.temp});
  EXPECT_TRUE(processes.launches().empty());
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_TRUE(dialogs.scriptFollowed());

  const DialogCall& welcome = dialogs.calls[0];
  EXPECT_EQ(welcome.kind, "question");
  EXPECT_EQ(welcome.text,
            "本工具将自动安装并配置 Claude Code：\n\n  • 无需 Anthropic 账号，国内网络直接使用\n"
            "  • 不需要提前安装 Node.js\n\n准备好后点击「开始配置」。");
  EXPECT_EQ(welcome.options.title, "Kestrune");
  EXPECT_EQ(welcome.options.okLabel, "开始配置");
  EXPECT_EQ(welcome.options.cancelLabel, "取消");
  EXPECT_EQ(welcome.options.icon, IconKind::Info);
}

TEST_F(SequenceTest, CompleteRunLogsEveryStepAndEndsWithTheLaunch) {
  scriptKeyAccepted(
      R"({"data":[{"id":"claude-haiku-4-5"},{"id":"claude-opus-4-7"},{"id":"claude-sonnet-4-6"}]})");
  userVariables.values["ANTHROPIC_API_KEY"] = {"sk-old", false};
  userVariables.values["Path"] = {"%SystemRoot%\\tools", true};
  env.variables["PATH"] = "C:\\Windows";
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_EQ(logWithoutCheckTimes(),
            "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n"
            "[15:04:05.040] Key 验证通过，可用模型 3 个\n"
            "[15:04:05.040] 模型：opus=claude-opus-4-7 sonnet=claude-sonnet-4-6 haiku=claude-haiku-4-5\n"
            "[15:04:05.040] Claude Code 已是目标版本：2.1.296 (Claude Code)\n"
            "[15:04:05.040] 已有 Git Bash：" + bash + "\n"
            "[15:04:05.040] 旧环境变量原来的值已保存到 " + home +
            "\\.claude\\removed-variables-20250102-150405.txt\n"
            "[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：<nil>\n"
            "[15:04:05.040] 已创建桌面快捷方式：" + desktop + "\\Claude Code.lnk\n"
            "[15:04:05.040] 已创建开始菜单快捷方式：" + programs + "\\Claude Code.lnk\n"
            "[15:04:05.040] 检查通过：默认模型（opus 档）和快速模型（haiku 档）都经中转服务回答了，"
            "用时 T 秒：快速模型 5.2 秒；默认模型 5.2 秒，第 T 秒开始\n"
            "[15:04:05.040] 全部完成\n");
  const std::string settings = files.files[home + "\\.claude\\settings.json"];
  EXPECT_NE(settings.find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-test-key-123\""), std::string::npos);
  EXPECT_NE(settings.find("\"CLAUDE_CODE_GIT_BASH_PATH\": \"C:\\\\Program Files\\\\Git"),
            std::string::npos) << settings;
  EXPECT_NE(files.files[home + "\\.claude.json"].find("C:/Users/测试/Desktop/Claude Code工作区"),
            std::string::npos);
  EXPECT_EQ(files.directories.count(workspace), 1u);
  // The shortcut, saved by the shell on the Desktop it reported, and the
  // same one in the Start menu.
  ASSERT_EQ(shell.saved.size(), 2u);
  EXPECT_EQ(shell.saved[0].path, desktop + "\\Claude Code.lnk.kestrune-new");
  EXPECT_TRUE(files.files.count(desktop + "\\Claude Code.lnk"));
  EXPECT_EQ(shell.saved[0].link.workingFolder, workspace);
  EXPECT_EQ(shell.saved[0].link.iconFile, claudeExe);
  EXPECT_EQ(shell.saved[1].path, programs + "\\Claude Code.lnk.kestrune-new");
  EXPECT_TRUE(files.files.count(programs + "\\Claude Code.lnk"));
  EXPECT_EQ(shell.saved[1].link, shell.saved[0].link);
  // The last thing is the launch: PowerShell in a console of its own, not waited for.
  // It is the only PowerShell of the run: nothing hidden is started before it.
  auto launches = processes.launches();
  ASSERT_GE(launches.size(), 3u);
  // Just before it, Claude Code's answers through the relay: the haiku tier's
  // request, then the default one, naming no model; in the workspace, with
  // the environment the new window gets.
  const ProcessSpec& fast = launches[launches.size() - 3].spec;
  const ProcessSpec& byDefault = launches[launches.size() - 2].spec;
  ASSERT_TRUE(isClaudeCheck(fast));
  ASSERT_TRUE(isClaudeCheck(byDefault));
  EXPECT_EQ(fast.args.back(), "claude-haiku-4-5");
  EXPECT_EQ(std::count(byDefault.args.begin(), byDefault.args.end(), "--model"), 0);
  EnvironmentChanges windowEnvironment = launches.back().spec.environmentChanges;
  windowEnvironment.emplace_back("CLAUDE_CODE_MAX_RETRIES", "3");
  for (const ProcessSpec* check : {&fast, &byDefault}) {
    EXPECT_EQ(check->workingFolder, workspace);
    EXPECT_EQ(check->environmentChanges, windowEnvironment);
  }
  EXPECT_FALSE(launches.back().waited);
  EXPECT_TRUE(launches.back().spec.newConsole);
  EXPECT_EQ(launches.back().spec.program, "C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
  for (std::size_t i = 0; i + 1 < launches.size(); ++i) EXPECT_EQ(launches[i].spec.program, claudeExe);
  // The user's environment: the stale key gone, Claude Code's folder first on
  // Path; and the window opened now sees the same, though ours is older.
  const std::string bin = home + "\\.local\\bin";
  EXPECT_FALSE(userVariables.values.count("ANTHROPIC_API_KEY"));
  EXPECT_NE(files.files[home + "\\.claude\\removed-variables-20250102-150405.txt"].find(
                "\nANTHROPIC_API_KEY=sk-old\r\n"),
            std::string::npos);
  EXPECT_EQ(userVariables.values["Path"].text, bin + ";%SystemRoot%\\tools");
  EXPECT_TRUE(userVariables.values["Path"].expandable);
  // Every variable that would take Claude Code elsewhere stays out, whoever
  // set it; the one just deleted first.
  EnvironmentChanges expected;
  for (const char* name :
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "CLAUDE_CODE_OAUTH_TOKEN",
        "ANTHROPIC_CUSTOM_HEADERS", "ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL",
        "CLAUDE_CODE_SUBAGENT_MODEL", "CLAUDE_CODE_SUBAGENT_MODEL_FORCE", "CLAUDE_CODE_WORKFLOW_SUBAGENT_MODEL",
        "CLAUDE_CODE_BG_CLASSIFIER_MODEL", "CLAUDE_CODE_AUTO_MODE_MODEL", "CLAUDE_CODE_USE_BEDROCK",
        "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDE_CODE_USE_ANTHROPIC_AWS",
        "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD", "CLAUDE_CODE_USE_MANTLE", "CLAUDE_CODE_USE_GATEWAY",
        "ANTHROPIC_UNIX_SOCKET"})
    expected.emplace_back(name, std::nullopt);
  expected.emplace_back("Path", bin + ";C:\\Windows");
  EXPECT_EQ(launches.back().spec.environmentChanges, expected);
  EXPECT_EQ(log().find("sk-test"), std::string::npos);  // the key never reaches the log
  ASSERT_EQ(http.exchanges().size(), 1u);
  EXPECT_EQ(http.exchanges()[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer sk-test-key-123"}}));
  ASSERT_FALSE(dialogs.calls.empty());
  const DialogCall& done = dialogs.calls.back();
  EXPECT_EQ(done.kind, "information");
  EXPECT_EQ(done.text, kCompletionText);
  EXPECT_EQ(done.options.title, "Kestrune");
  EXPECT_EQ(done.options.okLabel, "完成");
  EXPECT_EQ(done.options.icon, IconKind::Info);
  EXPECT_TRUE(dialogs.scriptFollowed());
}

TEST_F(SequenceTest, EveryHelpfulStepFailingStillCompletesAndLaunches) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  files.files[workspace] = "a file where the folder should be";
  files.unwritable.insert(home + "\\.claude.json");
  shell.saveError = Error::make("save shortcut " + desktop + "\\Claude Code.lnk: Access is denied.", 5);
  userVariables.unwritable.insert("Path");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  std::string text = log();
  const char* lines[] = {"] 创建工作区失败：", "] 写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：",
                         "] 加入 PATH 失败：write HKCU\\Environment\\Path: Access is denied.", "] 创建桌面快捷方式失败：save shortcut " ,
                         "] 全部完成\n"};
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
  // The completion dialog all the same, saying what did not work.
  const std::string instead = home + "\\Claude Code工作区";
  EXPECT_EQ(dialogs.calls.back().kind, "information");
  EXPECT_EQ(dialogs.calls.back().text, notAllWorked() + workspaceElsewhereLine(instead) + kNoPathLine +
                                           kNoShortcutLine + kNoStateLine + whereLogged() + kLaterByRerun +
                                           workspaceElsewhereFolderLine(instead) + kTipsText);
  auto launches = processes.launches();
  ASSERT_FALSE(launches.empty());
  EXPECT_TRUE(launches.back().spec.newConsole);
  // The profile's workspace stands in for the Desktop's everywhere after it.
  EXPECT_FALSE(files.directories.count(workspace));
  EXPECT_EQ(processes.launches()[launches.size() - 2].spec.workingFolder, instead);
}

// Where the Desktop's workspace cannot be made, one of the same name in the
// profile is; where none can be, Claude Code opens in the home folder, which
// is never marked trusted, and the dialog says it will ask.
TEST_F(SequenceTest, TheWorkspaceFallsBackWithinTheProfileAndTheHomeIsNeverTrusted) {
  const std::string inHome = home + "\\Claude Code工作区";
  const std::string inLocal = home + "\\AppData\\Local\\Corvelune\\Claude Code工作区";
  struct Case {
    const char* what;
    std::vector<std::string> blocked;  // a file where the folder should be
    std::string folder;                // where Claude Code works
    std::string trusted;               // the folder trusted, in its forward-slash form; empty: none
    std::string line, filesLine;       // what the dialog says
  };
  const Case cases[] = {
      {"the Desktop's", {}, workspace, "C:/Users/测试/Desktop/Claude Code工作区", "", kWorkspaceFolderLine},
      {"the home folder's", {workspace}, inHome, "C:/Users/测试/Claude Code工作区",
       workspaceElsewhereLine(inHome), workspaceElsewhereFolderLine(inHome)},
      {"local application data's", {workspace, inHome}, inLocal,
       "C:/Users/测试/AppData/Local/Corvelune/Claude Code工作区", workspaceElsewhereLine(inLocal),
       workspaceElsewhereFolderLine(inLocal)},
      {"none", {workspace, inHome, inLocal}, home, "", kNoWorkspaceLine, ""},
  };
  // Registered, so that the record shows which workspace the uninstall will
  // name: the home folder that stands in for none is none.
  const std::string program = "D:\\下载\\kestrune.exe";
  digests.answer([this](const std::string& path) -> Result<std::string> {
    Result<std::string> bytes = files.readFile(path);
    if (!bytes.ok()) return bytes.error;
    return "sha:" + bytes.value;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.files.clear();
    files.directories.clear();
    files.files[bash] = "bash";
    files.files[program] = "kestrune.exe itself";
    for (const std::string& path : c.blocked) files.files[path] = "a file";
    dialogs.calls.clear();
    scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
    SetupSequence setup(platform, "", program);
    setup.init();
    setup.main();
    Result<json::Value> record =
        json::parse(files.files[home + "\\AppData\\Local\\Corvelune\\Kestrune\\install-record.json"]);
    ASSERT_TRUE(record.ok() && record.value.asObject()) << log();
    const json::Value* named = record.value.asObject()->count("workspace")
                                   ? &record.value.asObject()->at("workspace")
                                   : nullptr;
    ASSERT_TRUE(named && named->asString());
    EXPECT_EQ(*named->asString(), c.trusted.empty() ? std::string() : c.folder);

    auto launches = processes.launches();
    ASSERT_GE(launches.size(), 2u);
    EXPECT_EQ(launches[launches.size() - 2].spec.workingFolder, c.folder);
    ASSERT_EQ(shell.saved.size(), 2u);  // the Desktop's and the Start menu's
    for (const auto& saved : shell.saved) EXPECT_EQ(saved.link.workingFolder, c.folder);
    shell.saved.clear();
    Result<json::Value> state = json::parse(files.files[home + "\\.claude.json"]);
    ASSERT_TRUE(state.ok() && state.value.asObject());
    const json::Object& top = *state.value.asObject();
    EXPECT_TRUE(top.count("hasCompletedOnboarding"));
    const json::Object* projects = top.count("projects") ? top.at("projects").asObject() : nullptr;
    std::vector<std::string> trusted;
    if (projects)
      for (const auto& [key, value] : *projects) trusted.push_back(key);
    if (c.trusted.empty()) {
      EXPECT_TRUE(trusted.empty()) << ::testing::PrintToString(trusted);
    } else {
      std::string backslashed = c.trusted;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      EXPECT_EQ(trusted, (std::vector<std::string>{c.trusted, backslashed}));
    }
    const std::string text = dialogs.calls.back().text;
    if (c.line.empty()) {
      EXPECT_EQ(text, kCompletionText);
    } else {
      EXPECT_EQ(text, notAllWorked() + c.line + whereLogged() + kLaterByIcon + c.filesLine + kTipsText);
    }
  }
}

// What others' guides and tools leave: a key and a model for the whole PC,
// a model in the user's variables and in the settings, and Claude Code's
// folder moved. The settings turn off what stays, the user's go (kept in the
// file), and the dialog names what only an administrator can delete.
TEST_F(SequenceTest, OthersOverridesAreClearedOrTurnedOffAndTheMachineOnesNamed) {
  const std::string dir = "D:\\cc配置";
  env.variables["CLAUDE_CONFIG_DIR"] = dir;
  env.variables["ANTHROPIC_API_KEY"] = "sk-ant-inherited";
  userVariables.machine["ANTHROPIC_API_KEY"] = {"sk-ant-machine", false};
  userVariables.machine["CLAUDE_CODE_USE_BEDROCK"] = {"1", false};
  userVariables.machine["ANTHROPIC_BASE_URL"] = {"https://other.example", false};  // the settings win anyway
  userVariables.values["ANTHROPIC_MODEL"] = {"glm-4.6", false};
  userVariables.values["CLAUDE_CODE_SUBAGENT_MODEL"] = {"glm-4.5", false};
  userVariables.unwritable.insert("CLAUDE_CODE_SUBAGENT_MODEL");
  files.files[dir + "\\settings.json"] = R"({"env":{"ANTHROPIC_MODEL":"glm-4.6"},"apiKeyHelper":"key.cmd"})";
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  Result<json::Value> settings = json::parse(files.files[dir + "\\settings.json"]);
  ASSERT_TRUE(settings.ok() && settings.value.asObject()) << files.files[dir + "\\settings.json"];
  const json::Object& top = *settings.value.asObject();
  EXPECT_FALSE(top.count("apiKeyHelper"));
  const json::Object& envBlock = *top.at("env").asObject();
  EXPECT_EQ(*envBlock.at("ANTHROPIC_API_KEY").asString(), "");
  EXPECT_EQ(*envBlock.at("CLAUDE_CODE_USE_BEDROCK").asString(), "0");
  EXPECT_FALSE(envBlock.count("ANTHROPIC_MODEL"));
  // The user's variable that could not be deleted is turned off as well.
  EXPECT_EQ(*envBlock.at("CLAUDE_CODE_SUBAGENT_MODEL").asString(), "");
  EXPECT_EQ(*envBlock.at("ANTHROPIC_AUTH_TOKEN").asString(), "sk-test-key-123");
  EXPECT_FALSE(files.files.count(home + "\\.claude\\settings.json"));
  EXPECT_TRUE(files.files.count(dir + "\\.claude.json"));
  EXPECT_FALSE(files.files.count(home + "\\.claude.json"));
  EXPECT_FALSE(userVariables.values.count("ANTHROPIC_MODEL"));
  EXPECT_EQ(files.files[dir + "\\removed-variables-20250102-150405.txt"],
            std::string(kRemovedVariablesHeading) + "ANTHROPIC_MODEL=glm-4.6\r\nCLAUDE_CODE_SUBAGENT_MODEL=glm-4.5\r\n");

  const std::string text = log();
  for (const std::string& line :
       {"] 环境变量 CLAUDE_CONFIG_DIR 指向 " + dir + "：Claude Code 的设置和状态写在 " + dir + "\\settings.json 和 " +
            dir + "\\.claude.json\n",
        std::string("] 系统环境变量 ANTHROPIC_API_KEY 是为整台电脑设置的，只有管理员能删除；已在 Claude Code 的设置里让它不起作用\n"),
        std::string("] 系统环境变量 CLAUDE_CODE_USE_BEDROCK 是为整台电脑设置的，只有管理员能删除；已在 Claude Code 的设置里让它不起作用\n"),
        "] 旧环境变量原来的值已保存到 " + dir + "\\removed-variables-20250102-150405.txt\n",
        std::string("] 删除旧环境变量 ANTHROPIC_MODEL：<nil>\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("sk-ant-"), std::string::npos);
  EXPECT_EQ(text.find("glm-4"), std::string::npos);
  EXPECT_EQ(text.find("ANTHROPIC_BASE_URL 是为整台电脑"), std::string::npos);

  // The check and the window see none of them, whoever started us.
  auto launches = processes.launches();
  ASSERT_GE(launches.size(), 3u);
  for (std::size_t i = launches.size() - 3; i < launches.size(); ++i) {
    const EnvironmentChanges& changes = launches[i].spec.environmentChanges;
    for (const char* name : {"ANTHROPIC_API_KEY", "ANTHROPIC_MODEL", "CLAUDE_CODE_USE_BEDROCK"})
      EXPECT_NE(std::find(changes.begin(), changes.end(), EnvironmentChanges::value_type(name, std::nullopt)),
                changes.end())
          << name;
  }
  EXPECT_EQ(dialogs.calls.back().text, notAllWorked() +
                                           machineVariablesLine("ANTHROPIC_API_KEY、CLAUDE_CODE_USE_BEDROCK") +
                                           whereLogged() + kLaterByIcon + kWorkspaceFolderLine + kTipsText);
}

// The completion dialog has promised the window: a start that fails is
// logged and followed by an error dialog that says how to open Claude Code,
// through the Desktop icon when the run made one, where the run made it.
TEST_F(SequenceTest, AWindowThatCannotBeOpenedIsToldWithWhatToDo) {
  const std::string powershell = "C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const Error refused =
      Error::make("exec: \"" + powershell + "\": This program is blocked by group policy.", 1260);
  const std::string command = "请打开「命令提示符」（在开始菜单里搜索 cmd），输入下面这一行后按回车：\n\n"
                              "cd /d \"" + workspace + "\" && \"" + claudeExe + "\"";
  const std::string gone = "D:\\桌面";
  struct Case {
    const char* what;
    bool shortcutSaved;
    bool desktopReached;
    std::string icon;  // what the text says of the icon
  };
  const Case cases[] = {
      {"icon on the Desktop", true, true, "请双击桌面上的「Claude Code」图标打开它。如果图标也打不开，"},
      {"no icon", false, true, ""},
      // The Desktop the user sees is out of reach: the icon is where the
      // completion dialog has just said it is, not on that Desktop.
      {"icon beside an unreachable Desktop", true, false,
       "请双击 " + desktop + " 里的「Claude Code」图标打开它。如果图标也打不开，"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.files.erase(logPath());
    dialogs.calls.clear();
    shell.saveError = c.shortcutSaved ? Error() : Error::make("save shortcut: Access is denied.", 5);
    shell.desktop = c.desktopReached ? desktop : gone;
    if (c.desktopReached)
      files.files.erase(gone);
    else
      files.files[gone] = "";  // cannot be made a folder
    scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
    processes.setFallback([this, &refused, &powershell](const ProcessSpec& spec) {
      if (isClaudeCheck(spec)) return checkOutcome;
      if (spec.program == claudeExe) return ProcessOutcome{"2.1.296 (Claude Code)\n", {}};
      if (spec.program == powershell) return ProcessOutcome{"", refused};
      return ProcessOutcome{};
    });
    SetupSequence setup(platform);
    setup.init();
    setup.main();

    const std::string text = log();
    const std::string done = "] 全部完成\n";
    ASSERT_NE(text.find(done), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find(done) + done.size()),
              "[15:04:05.040] 打开 Claude Code 失败：" + refused.message() + "\n");
    ASSERT_GE(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[dialogs.calls.size() - 2].kind, "information");  // the completion first
    const DialogCall& told = dialogs.calls.back();
    EXPECT_EQ(told.kind, "error");
    EXPECT_EQ(told.options.title, "Kestrune");
    EXPECT_EQ(told.options.icon, IconKind::Error);
    EXPECT_EQ(told.text, "没能自动打开 Claude Code：" + refused.message() + "\n\n" + c.icon + command);
    EXPECT_TRUE(dialogs.scriptFollowed());
  }
}

// A proxy the user once set that does not answer, while the relay does
// without it: the user is asked, and "删除代理设置" takes it out of the user's
// variables (its value kept with the old relay variables) and out of our own
// environment, so that nothing after it, the check included, goes through it.
// "保留" leaves it everywhere. One set elsewhere than the user's variables is
// only told.
TEST_F(SequenceTest, AProxyThatDoesNotAnswerIsRemovedOrKeptAsTheUserChooses) {
  const struct {
    const char* name;
    bool userScope;  // the user's variables hold it
    bool remove;     // the answer to the question
  } cases[] = {{"removed", true, true}, {"kept", true, false}, {"not the user's", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs dialogs;
    FakeHttp http;
    FakeProcesses processes;
    processes.setFallback([this](const ProcessSpec& spec) {
      if (isClaudeCheck(spec)) return checkOutcome;
      if (spec.program == claudeExe) return ProcessOutcome{"2.1.296 (Claude Code)\n", {}};
      return ProcessOutcome{};
    });
    Platform platform{dialogs, files, env, clock, windows, http, processes, digests, userVariables, shell, apps};
    files.files.erase(logPath());
    files.files.erase(removedVariablesPath(env, clock.now()));
    env.variables["HTTPS_PROXY"] = "http://127.0.0.1:7890";
    userVariables.values.erase("HTTPS_PROXY");
    if (c.userScope) userVariables.values["HTTPS_PROXY"] = {"http://127.0.0.1:7890", false};
    dialogs.answer(true).answer(false).type("sk-test-key-123").answer(true);
    http.failWith(Error::make("Get \"" + std::string(relayBaseURL) +
                              "/v1/models\": 环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:7890 没有响应", 12029));
    http.respond(200).chunk(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
    if (c.userScope) dialogs.answer(c.remove);
    SetupSequence setup(platform);
    setup.init();
    setup.main();

    auto asked = std::find_if(dialogs.calls.begin(), dialogs.calls.end(),
                              [](const DialogCall& d) { return d.options.title == "代理没有响应"; });
    ASSERT_NE(asked, dialogs.calls.end());
    EXPECT_NE(asked->text.find("环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:7890 没有响应"), std::string::npos)
        << asked->text;
    EXPECT_EQ(asked->kind, c.userScope ? "question" : "information");
    EXPECT_EQ(userVariables.values.count("HTTPS_PROXY"), c.remove ? 0u : static_cast<std::size_t>(c.userScope));
    EXPECT_EQ(env.variables.count("HTTPS_PROXY"), c.remove ? 0u : 1u);
    const std::string kept = files.files[removedVariablesPath(env, clock.now())];
    EXPECT_EQ(kept.find("HTTPS_PROXY=http://127.0.0.1:7890\r\n") != std::string::npos, c.remove) << kept;
    // The check's requests and the window: without the proxy once removed.
    for (const auto& launch : processes.launches()) {
      if (!isClaudeCheck(launch.spec) && !launch.spec.newConsole) continue;
      const auto& changes = launch.spec.environmentChanges;
      const bool leftOut = std::find(changes.begin(), changes.end(),
                                     std::make_pair(std::string("HTTPS_PROXY"), std::optional<std::string>())) !=
                           changes.end();
      EXPECT_EQ(leftOut, c.remove);
    }
    EXPECT_NE(log().find("] 环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:7890 没有响应，不经代理可以连上中转服务\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(dialogs.calls.back().options.okLabel, "完成");
  }
}

TEST_F(SequenceTest, NoAnswerFromClaudeCodeIsToldAndClaudeCodeStillOpens) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  checkOutcome.exitCode = 1;
  checkOutcome.error = Error::make("exit status 1");
  checkOutcome.output =
      R"({"is_error":true,"api_error_status":403,"result":"API Error: 403 令牌 sk-test-key-123 额度已用尽"})";
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  // Both requests refused alike: said once, naming both.
  const std::string reason =
      "默认模型（opus 档）和快速模型（haiku 档）：Claude Code 收到的答复（HTTP 403）：API Error: 403 令牌 <API Key> 额度已用尽\n" +
      meaningText(ReplyMeaning::Balance);
  const DialogCall& done = dialogs.calls.back();
  EXPECT_EQ(done.kind, "information");
  EXPECT_EQ(done.options.icon, IconKind::Warning);
  EXPECT_NE(done.text.find("\n\n" + reason + "\n\n"), std::string::npos) << done.text;
  EXPECT_NE(done.text.find(logPath()), std::string::npos) << done.text;
  EXPECT_NE(logWithoutCheckTimes().find("] 检查未通过（用时 T 秒：快速模型 5.2 秒；默认模型 5.2 秒，第 T 秒开始）：" +
                                        reason + "\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("] 全部完成\n"), std::string::npos);
  EXPECT_EQ(log().find("sk-test"), std::string::npos);
  EXPECT_EQ(done.text.find("sk-test"), std::string::npos);
  auto launches = processes.launches();
  ASSERT_FALSE(launches.empty());
  EXPECT_TRUE(launches.back().spec.newConsole);
  EXPECT_FALSE(launches.back().waited);
}

// Without a full home or local-app-data folder every path would be relative
// to the folder the program started in: the run ends before anything is
// downloaded or written, naming the variable.
TEST_F(SequenceTest, AnUnknownProfileFolderEndsTheRunBeforeAnythingIsDone) {
  const std::string fix =
      "，本工具不知道该把文件放到哪里，什么都没有改动。\n请注销后重新登录 Windows，"
      "或在正常的用户账户里直接双击运行本工具。";
  struct Case {
    std::string home;
    std::optional<std::string> localAppData;
    std::string message;
  };
  const Case cases[] = {
      {"", home + "\\AppData\\Local", "找不到你的用户文件夹：环境变量 USERPROFILE 是空的" + fix},
      {".", home + "\\AppData\\Local",
       "找不到你的用户文件夹：环境变量 USERPROFILE 不是完整路径（\".\"）" + fix},
      {"C:Users\\测试", home + "\\AppData\\Local",
       "找不到你的用户文件夹：环境变量 USERPROFILE 不是完整路径（\"C:Users\\\\测试\"）" + fix},
      {home, std::nullopt, "找不到你的用户文件夹：环境变量 LOCALAPPDATA 是空的" + fix},
      {home, "AppData\\Local",
       "找不到你的用户文件夹：环境变量 LOCALAPPDATA 不是完整路径（\"AppData\\\\Local\"）" + fix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedDialogs script;
    MemoryFiles disk;
    FakeHttp network;
    FakeProcesses programs;
    env.home = c.home;
    if (c.localAppData)
      env.variables["LOCALAPPDATA"] = *c.localAppData;
    else
      env.variables.erase("LOCALAPPDATA");
    script.answer(true);
    Platform p{script, disk, env, clock, windows, network, programs, digests, userVariables, shell, apps};
    SetupSequence setup(p);
    setup.init();
    setup.main();

    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[1].kind, "error");
    EXPECT_EQ(script.calls[1].text, c.message + "\n\n排查日志：" + logPath());
    EXPECT_TRUE(network.exchanges().empty());
    EXPECT_TRUE(programs.launches().empty());
    EXPECT_EQ(disk.files.size(), 1u);  // the log alone
    EXPECT_EQ(disk.directories, std::set<std::string>{env.temp});
  }
}

TEST_F(SequenceTest, GitFailureEndsTheRunBeforeAnySettingIsWritten) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  files.files.erase(bash);
  http.respond(404);
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_EQ(last.text.rfind("准备 Git 失败：\n镜像站上没有要下载的文件", 0), 0u) << last.text;
  EXPECT_EQ(last.text.substr(last.text.size() - (std::string("\n\n排查日志：") + logPath()).size()),
            "\n\n排查日志：" + logPath());
  EXPECT_FALSE(files.files.count(home + "\\.claude\\settings.json"));
  EXPECT_EQ(log().find("全部完成"), std::string::npos);
  for (const auto& launch : processes.launches()) EXPECT_FALSE(launch.spec.newConsole);
}

// A configuration file held by another program: a whole run with the key
// accepted, and the error its read meets.
class HeldFileTest : public SequenceTest {
 protected:
  Error runWithHeld(const std::string& path, const std::string& content) {
    files.files[path] = content;
    const Error busy = Error::make("open " + path + ": 另一个程序正在使用此文件，进程无法访问。", 32);
    files.unreadable[path] = busy;
    scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
    SetupSequence setup(platform);
    setup.init();
    setup.main();
    return busy;
  }
};

// Held settings stop the step that reads them and are left exactly as they were.
TEST_F(HeldFileTest, SettingsThatCannotBeReadEndTheRunUntouched) {
  const std::string settings = home + "\\.claude\\settings.json";
  const std::string held = "{\"theme\":\"dark\"}";
  const Error busy = runWithHeld(settings, held);

  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_EQ(last.text, "写入配置失败：\n" + busy.message() + "\n\n排查日志：" + logPath());
  EXPECT_EQ(files.files[settings], held);
  for (const auto& [path, content] : files.files)
    EXPECT_EQ(path.find(".bak-"), std::string::npos) << path;
  EXPECT_FALSE(files.files.count(home + "\\.claude.json"));
  EXPECT_EQ(log().find("全部完成"), std::string::npos);
}

// The completion dialog names the state file where Claude Code keeps it,
// in the folder CLAUDE_CONFIG_DIR names when the user's environment sets it.
TEST_F(HeldFileTest, StateFileThatCannotBeReadIsLoggedAndTheRunGoesOn) {
  const std::string moved = "D:\\cc配置";
  for (const std::string& dir : {std::string(), moved}) {
    SCOPED_TRACE(dir);
    files.files.erase(logPath());
    dialogs.calls.clear();
    if (!dir.empty()) env.variables["CLAUDE_CONFIG_DIR"] = dir;
    const std::string state = (dir.empty() ? home : dir) + "\\.claude.json";
    const std::string held = "{\"numStartups\":3}";
    const Error busy = runWithHeld(state, held);

    EXPECT_NE(log().find("] 写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：" +
                         busy.message() + "\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(files.files[state], held);
    EXPECT_NE(log().find("] 全部完成\n"), std::string::npos);
    EXPECT_EQ(dialogs.calls.back().kind, "information");
    // Said in the completion dialog too: the first start will ask again.
    const std::string stateLine =
        dir.empty() ? kNoStateLine
                    : "  • 没能写入 " + state + "，Claude Code 第一次打开时会先显示引导，并询问是否信任这个文件夹\n";
    EXPECT_EQ(dialogs.calls.back().text,
              notAllWorked() + stateLine + whereLogged() + kLaterByIcon + kWorkspaceFolderLine + kTipsText);
  }
}

// A redirected Desktop that cannot be reached (its drive is gone): the work
// folder and the shortcut go to the home folder's Desktop, once, both there;
// the log says why, and the completion dialog where they really are.
TEST_F(SequenceTest, ADesktopOutOfReachIsToldWithWhereThingsAre) {
  const std::string gone = "D:\\桌面";
  shell.desktop = gone;
  files.files[gone] = "";  // cannot be made a folder
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_EQ(shell.desktopQueries, 1);
  EXPECT_EQ(files.directories.count(workspace), 1u);
  ASSERT_EQ(shell.saved.size(), 2u);  // the Desktop's, then the Start menu's
  EXPECT_TRUE(files.files.count(desktop + "\\Claude Code.lnk"));
  EXPECT_EQ(shell.saved[0].link.workingFolder, workspace);
  EXPECT_NE(log().find("] 桌面文件夹 D:\\桌面 无法访问（mkdir D:\\桌面: file exists），工作区和快捷方式改放在 " +
                       desktop + "\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(dialogs.calls.back().kind, "information");
  EXPECT_EQ(dialogs.calls.back().text,
            notAllWorked() + "  • 桌面文件夹 D:\\桌面 现在无法访问，「Claude Code」图标和「Claude Code工作区」文件夹放在了 " +
                desktop + " 里\n" + whereLogged() + "以后使用：双击 " + desktop + " 里的「Claude Code」图标。\n" +
                "文件默认放在 " + desktop + " 里的「Claude Code工作区」文件夹里。\n" + kTipsText);
}

// Old variables that cannot first be saved stay, and the completion dialog
// says so: Claude Code's window will ask about the key they hold.
TEST_F(SequenceTest, OldVariablesThatCannotBeSavedStayAndAreNamedInTheCompletion) {
  userVariables.values["ANTHROPIC_API_KEY"] = {"sk-old", false};
  files.unwritable.insert(removedVariablesPath(env, clock.now()));
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_TRUE(userVariables.values.count("ANTHROPIC_API_KEY"));
  EXPECT_EQ(dialogs.calls.back().kind, "information");
  EXPECT_EQ(dialogs.calls.back().text,
            notAllWorked() + kNoVariablesLine + whereLogged() + kLaterByIcon + kWorkspaceFolderLine + kTipsText);
}

// A state file whose write left it under its backup name alone would be
// written afresh by the first Claude Code started: the run ends there, says
// where the file is, and starts no Claude Code, neither the check nor the
// window.
TEST_F(SequenceTest, AStateFileLeftUnderItsBackupNameEndsTheRunBeforeClaudeCodeStarts) {
  const std::string state = home + "\\.claude.json";
  files.files[state] = "{\"projects\":{\"D:/p\":{}}}";
  files.strandingWrites[state] = Error::make("replace " + state + ": 无法移动替换文件。", 1177);
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_NE(last.text.find("写入 ~/.claude.json 失败：\nreplace " + state + ": 无法移动替换文件。\n原来的 " + state +
                           " 现在只在 " + state + ".kestrune-old"),
            std::string::npos)
      << last.text;
  EXPECT_EQ(files.files[state + ".kestrune-old"], "{\"projects\":{\"D:/p\":{}}}");
  EXPECT_FALSE(files.files.count(state));
  for (const auto& launch : processes.launches()) {
    EXPECT_FALSE(isClaudeCheck(launch.spec));
    EXPECT_FALSE(launch.spec.newConsole);
  }
  EXPECT_EQ(log().find("全部完成"), std::string::npos);
}

TEST_F(SequenceTest, GivingUpInTheKeyEntryEndsSilently) {
  dialogs.answer(true).answer(false).type(std::nullopt);
  SetupSequence setup(platform);
  setup.init();
  setup.main();
  EXPECT_EQ(log(), "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n");
  EXPECT_EQ(dialogs.calls.back().kind, "entry");
  EXPECT_TRUE(dialogs.scriptFollowed());
}

TEST_F(SequenceTest, KeyWithoutClaudeModelEndsInTheFailureDialog) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-haiku-4-5"},{"id":"gpt-5"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const std::string message = "这个 Key 所在的分组没有可用的 Claude 模型。\n请在控制台换一个分组的 Key，或联系客服。";
  EXPECT_EQ(log(),
            "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n"
            "[15:04:05.040] Key 验证通过，可用模型 2 个\n"
            "[15:04:05.040] 失败：" + message + "\n");
  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_EQ(last.text, message + "\n\n排查日志：" + logPath());
  EXPECT_TRUE(dialogs.scriptFollowed());
}

TEST_F(SequenceTest, OldLogThatCannotBeDeletedIsAppendedTo) {
  files.files[logPath()] = "old\n";
  files.undeletable.insert(logPath());
  dialogs.answer(false);
  SetupSequence setup(platform);
  setup.init();
  setup.main();
  EXPECT_EQ(files.files[logPath()], "old\n[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n");
}

TEST_F(SequenceTest, WatcherRaisesTheWelcomeDialog) {
  // The welcome dialog's window appears while the question is open; the
  // watcher, started before it, must raise it.
  class WindowedDialogs final : public Dialogs {
   public:
    explicit WindowedDialogs(FakeWindowSystem& w) : windows(w) {}
    bool question(const std::string&, const DialogOptions&) override {
      {
        std::lock_guard<std::mutex> lock(windows.mutex);
        windows.windows.push_back({77, FakeWindowSystem::kOwnProcess, true});
      }
      // Passes come about 300 ms apart; only a watcher that never comes gives up.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        {
          std::lock_guard<std::mutex> lock(windows.mutex);
          if (!windows.calls.empty()) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    }
    bool information(const std::string&, const DialogOptions&) override { return true; }
    bool error(const std::string&, const DialogOptions&) override { return true; }
    std::optional<std::string> textEntry(const std::string&, const DialogOptions&) override {
      return std::nullopt;
    }
    std::shared_ptr<ProgressWindow> progress(const DialogOptions&) override { return nullptr; }
    FakeWindowSystem& windows;
  } windowed(windows);
  Platform p{windowed, files, env, clock, windows, http, processes, digests, userVariables, shell, apps};
  SetupSequence setup(p);
  setup.init();
  setup.main();
  const std::vector<std::string> calls = windows.takeCalls();
  ASSERT_FALSE(calls.empty()) << "the dialog's window was never raised";
  EXPECT_EQ(calls.front(), "show 77 1");
}

TEST_F(SequenceTest, KeyDialogsAfterTheConsoleOpenedDoNotStayAboveTheBrowser) {
  // Each dialog gets a window of its own while it is open; the watcher's
  // place for it ("-1" topmost, "0" only at the top) is noted by title.
  class WindowPerDialog final : public Dialogs {
   public:
    WindowPerDialog(Dialogs& inner, FakeWindowSystem& w) : inner_(inner), windows_(w) {}
    bool question(const std::string& t, const DialogOptions& o) override {
      shown(o.title);
      return inner_.question(t, o);
    }
    bool information(const std::string& t, const DialogOptions& o) override {
      shown(o.title);
      return inner_.information(t, o);
    }
    bool error(const std::string& t, const DialogOptions& o) override {
      shown(o.title);
      return inner_.error(t, o);
    }
    std::optional<std::string> textEntry(const std::string& t, const DialogOptions& o) override {
      shown(o.title);
      return inner_.textEntry(t, o);
    }
    std::shared_ptr<ProgressWindow> progress(const DialogOptions& o) override { return inner_.progress(o); }
    std::vector<std::string> placed;  // "title place"

   private:
    // Waits until the watcher has raised the dialog's window, then closes it.
    void shown(const std::string& title) {
      const WindowHandle handle = 100 + placed.size();
      const std::string mark = "pos " + std::to_string(handle) + " ";
      {
        std::lock_guard<std::mutex> lock(windows_.mutex);
        windows_.windows.push_back({handle, FakeWindowSystem::kOwnProcess, true});
      }
      std::string place = "never raised";
      // Passes come about 300 ms apart; only a watcher that never comes gives up.
      for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
           place == "never raised" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> lock(windows_.mutex);
        for (const std::string& call : windows_.calls)
          if (call.rfind(mark, 0) == 0) place = call.substr(mark.size(), call.find(' ', mark.size()) - mark.size());
      }
      std::lock_guard<std::mutex> lock(windows_.mutex);
      windows_.windows.back().visible = false;
      placed.push_back(title + " " + place);
    }
    Dialogs& inner_;
    FakeWindowSystem& windows_;
  } windowed(dialogs, windows);
  // Welcome accepted, the console opened, a key typed and confirmed.
  dialogs.answer(true).answer(true).type("  sk-test-key-123 \n").answer(true);
  http.respond(200).chunk(R"({"data":[{"id":"claude-opus-4-8"},{"id":"claude-haiku-4-5"}]})");
  Platform p{windowed, files, env, clock, windows, http, processes, digests, userVariables, shell, apps};
  SetupSequence setup(p);
  setup.init();
  setup.main();
  EXPECT_EQ(windowed.placed, (std::vector<std::string>{"Kestrune -1", "获取 API Key -1", "输入 API Key 0",
                                                       "确认 API Key 0", "Kestrune -1"}));
}

TEST_F(SequenceTest, UnexpectedExceptionIsReportedNotSwallowed) {
  class ThrowingDialogs final : public Dialogs {
   public:
    explicit ThrowingDialogs(ScriptedDialogs& r) : recorder(r) {}
    bool question(const std::string&, const DialogOptions&) override {
      throw std::runtime_error("boom");
    }
    bool information(const std::string& t, const DialogOptions& o) override {
      return recorder.information(t, o);
    }
    bool error(const std::string& t, const DialogOptions& o) override { return recorder.error(t, o); }
    std::optional<std::string> textEntry(const std::string&, const DialogOptions&) override {
      return std::nullopt;
    }
    std::shared_ptr<ProgressWindow> progress(const DialogOptions&) override { return nullptr; }
    ScriptedDialogs& recorder;
  } throwing(dialogs);
  Platform p{throwing, files, env, clock, windows, http, processes, digests, userVariables, shell, apps};
  SetupSequence setup(p);
  setup.init();
  setup.main();

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "error");
  EXPECT_EQ(dialogs.calls[0].text, "程序出现意外错误：\nboom\n\n排查日志：" + logPath());
  EXPECT_EQ(files.files[logPath()],
            "[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n[15:04:05.040] 失败：程序出现意外错误：\nboom\n");
}

// The quiet run: a script's, with the key in a file. It shows nothing at
// all, starts no watcher and no Claude Code window, and its exit status
// tells how it ended.
class QuietRunTest : public SequenceTest {
 public:
  // What the table of ways to end arranges.
  using SequenceTest::bash;
  using SequenceTest::checkOutcome;
  using SequenceTest::env;
  using SequenceTest::files;
  using SequenceTest::home;
  using SequenceTest::http;
  using SequenceTest::processes;
  const std::string keyFile = "D:\\部署\\key.txt";
  const std::string keyFileBytes = "\xEF\xBB\xBF sk-test-key-123 \r\nnot read\r\n";

 protected:
  RunOptions quiet{true, keyFile, "", ""};

  void SetUp() override {
    SequenceTest::SetUp();
    files.files[keyFile] = keyFileBytes;
    // A window of ours on the screen, which a started watcher would raise.
    windows.windows.push_back({77, FakeWindowSystem::kOwnProcess, true});
  }
  int run(RunOptions options) {
    const std::string keyBefore = files.files[keyFile];
    const std::string logFile = options.logFile.empty() ? logPath() : options.logFile;
    int status = 0;
    {
      SetupSequence setup(platform, {}, {}, std::move(options));
      setup.init();
      status = setup.main();
    }
    // Nothing shown, nothing raised, no Claude Code window opened.
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().kind << ": " << dialogs.calls.front().text;
    EXPECT_TRUE(windows.takeCalls().empty());
    for (const auto& launch : processes.launches()) EXPECT_FALSE(launch.spec.newConsole) << launch.spec.program;
    // The key file as it was, and nothing of it in the log.
    EXPECT_EQ(files.files[keyFile], keyBefore);
    auto written = files.files.find(logFile);
    EXPECT_TRUE(written != files.files.end() && written->second.find("sk-test") == std::string::npos);
    return status;
  }
  std::string lastLines(int n) {
    const std::string text = log();
    std::size_t at = text.size();
    for (int i = 0; i <= n && at != std::string::npos && at > 0; ++i) at = text.rfind("\n[", at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
  }
};

// --save-packages --quiet: no window of ours is raised, and --log is where
// its log goes, as for the setup.
TEST_F(QuietRunTest, SavingThePackagesQuietlyRaisesNothingAndLogsWhereAsked) {
  const std::string logFile = "\\\\srv\\logs\\save.log";
  files.directories.insert("\\\\srv\\logs");
  http.respond(404);
  RunOptions options = quiet;
  options.logFile = logFile;
  EXPECT_EQ(runSavePackages(platform, "E:\\离线", "D:\\", options), ExitCode::Network);
  EXPECT_TRUE(windows.takeCalls().empty());
  EXPECT_NE(files.files[logFile].find("] 失败：保存离线安装包失败："), std::string::npos) << files.files[logFile];
  EXPECT_FALSE(files.files.count(logPath()));
}

TEST_F(QuietRunTest, ACompleteRunExitsWithZeroAndWritesTheLogWhereAsked) {
  const std::string logFile = "\\\\srv\\logs\\pc1.log";
  files.directories.insert("\\\\srv\\logs");
  files.files[logFile] = "上一次运行的日志\n";
  http.respond(200).chunk(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  RunOptions options = quiet;
  options.logFile = logFile;
  EXPECT_EQ(run(options), 0);

  const std::string text = files.files[logFile];
  EXPECT_EQ(text.rfind("[15:04:05.040] 程序启动，目标版本 2.1.296，安装包 win32-x64\n"
                       "[15:04:05.040] 静默运行，Key 来自文件 " + keyFile + "\n"
                       "[15:04:05.040] Key 验证通过，可用模型 1 个\n", 0),
            0u)
      << text;
  const std::string end = "] 全部完成\n[15:04:05.040] 静默运行结束，退出码 0\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
  EXPECT_FALSE(files.files.count(logPath()));
  // The trimmed first line is the key, sent and written.
  ASSERT_EQ(http.exchanges().size(), 1u);
  EXPECT_EQ(http.exchanges()[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer sk-test-key-123"}}));
  EXPECT_NE(files.files[home + "\\.claude\\settings.json"].find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-test-key-123\""),
            std::string::npos);
  // Everything else as in an interactive run: the check, the shortcut.
  const std::vector<FakeProcesses::Launch> launches = processes.launches();
  EXPECT_TRUE(std::any_of(launches.begin(), launches.end(),
                          [&](const FakeProcesses::Launch& l) { return isClaudeCheck(l.spec); }));
  EXPECT_TRUE(files.files.count(desktop + "\\Claude Code.lnk"));
}

// Without a key file, the key an earlier complete run configured, as the
// repair offers it; a key file given wins over it.
TEST_F(QuietRunTest, WithoutAKeyFileTheConfiguredKeyIsUsed) {
  const std::string configured = "sk-configured-0001";
  const std::string settings = home + "\\.claude\\settings.json";
  struct Case {
    bool keyFile;
    std::string sent;
    std::string line;
  };
  const Case cases[] = {
      {false, configured, "静默运行，继续使用已配置的 Key"},
      {true, "sk-test-key-123", "静默运行，Key 来自文件 " + keyFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    files.files[settings] = "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"" + configured +
                            "\", \"ANTHROPIC_BASE_URL\": \"" + std::string(relayBaseURL) + "\"}}";
    InstallRecord record;
    record.settingsPath = settings;
    record.relayBaseURL = std::string(relayBaseURL);
    files.files[installRecordPath(env)] = json::serialize(recordToJSON(record)).value;
    http.respond(200).chunk(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
    RunOptions options = quiet;
    if (!c.keyFile) options.keyFile.clear();
    EXPECT_EQ(run(options), 0) << log();

    EXPECT_NE(log().find("] " + c.line + "\n"), std::string::npos) << log();
    EXPECT_EQ(log().find(configured), std::string::npos);
    ASSERT_FALSE(http.exchanges().empty());
    EXPECT_EQ(http.exchanges().back().request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + c.sent}}));
    EXPECT_NE(files.files[settings].find("\"ANTHROPIC_AUTH_TOKEN\": \"" + c.sent + "\""), std::string::npos);
  }
}

// One way a quiet run can end: what is arranged before it, the exit code,
// and the start of the failure it logs (empty: none, the run completes).
struct QuietEnd {
  const char* what;
  std::function<void(QuietRunTest&, RunOptions&)> arrange;
  int code;
  std::string failure;
};

void PrintTo(const QuietEnd& end, std::ostream* out) { *out << end.what; }

class QuietEndTest : public QuietRunTest, public ::testing::WithParamInterface<QuietEnd> {};

TEST_P(QuietEndTest, HasItsExitCodeAndItsLogLines) {
  const QuietEnd& c = GetParam();
  RunOptions options = quiet;
  c.arrange(*this, options);
  EXPECT_EQ(run(options), c.code);

  const std::string text = log();
  EXPECT_EQ(lastLines(0), "[15:04:05.040] 静默运行结束，退出码 " + std::to_string(c.code) + "\n") << text;
  if (c.failure.empty()) {
    EXPECT_EQ(text.find("] 失败："), std::string::npos) << text;
    EXPECT_EQ(lastLines(1).rfind("[15:04:05.040] 全部完成\n", 0), 0u) << text;
  } else {
    EXPECT_EQ(lastLines(1).rfind("[15:04:05.040] 失败：" + c.failure, 0), 0u) << text;
    EXPECT_EQ(text.find("全部完成"), std::string::npos) << text;
  }
  EXPECT_TRUE(http.allRepliesUsed());
}

const std::string kOneModel = R"({"data":[{"id":"claude-sonnet-4-6"}]})";

const QuietEnd kQuietEnds[] = {
    {"no key file named, and none configured", [](QuietRunTest&, RunOptions& o) { o.keyFile.clear(); }, 2,
     "静默运行需要 Key：没有用 --key-file 指定 Key 文件，这台电脑上也没有本工具配置过的 Key"},
    {"a key file option without its path",
     [](QuietRunTest&, RunOptions& o) { o.problem = "命令行里的 --key-file 后面缺少文件的路径"; }, 2,
     "命令行里的 --key-file 后面缺少文件的路径"},
    {"no such key file", [](QuietRunTest&, RunOptions& o) { o.keyFile = "D:\\没有.txt"; }, 2,
     "读不了 Key 文件 D:\\没有.txt："},
    {"a blank first line",
     [](QuietRunTest& t, RunOptions&) { t.files.files[t.keyFile] = " \t\r\nsk-test-key-123\r\n"; }, 2,
     "Key 文件 D:\\部署\\key.txt 的第一行是空的"},
    {"a key of the wrong form, never sent",
     [](QuietRunTest& t, RunOptions&) { t.files.files[t.keyFile] = "SK-TEST-KEY-123"; }, 3,
     "Key 格式不正确，应以 sk- 开头。"},
    {"a key the relay refuses", [](QuietRunTest& t, RunOptions&) { t.http.respond(401); }, 3,
     "Key 验证失败：Key 无效或已被禁用（HTTP 401）"},
    {"a relay that fails", [](QuietRunTest& t, RunOptions&) { t.http.respond(500); }, 5,
     "中转服务没有通过这次验证：HTTP 500"},
    {"no answer from the relay",
     [](QuietRunTest& t, RunOptions&) { t.http.failWith(Error::make("connect: timed out", 12002)); }, 5,
     "网络问题，验证没有完成：connect: timed out"},
    {"no model to use",
     [](QuietRunTest& t, RunOptions&) { t.http.respond(200).chunk(R"({"data":[{"id":"gpt-5"}]})"); }, 4,
     "这个 Key 所在的分组没有可用的 Claude 模型。"},
    {"Claude Code's package not on the mirror",
     [](QuietRunTest& t, RunOptions&) {
       t.http.respond(200).chunk(kOneModel);
       t.processes.thenFail(Error::make("exec: not found", 2));  // no claude.exe to ask
       t.http.respond(404);
     },
     5, "安装 Claude Code 失败：\n镜像站上没有要下载的文件"},
    {"the portable Git not on the mirror",
     [](QuietRunTest& t, RunOptions&) {
       t.http.respond(200).chunk(kOneModel);
       t.files.files.erase(t.bash);
       t.http.respond(404);
     },
     5, "准备 Git 失败：\n镜像站上没有要下载的文件"},
    {"a full disk under the settings",
     [](QuietRunTest& t, RunOptions&) {
       t.http.respond(200).chunk(kOneModel);
       t.files.diskFullAt[t.home + "\\.claude\\settings.json"] = 10;
     },
     6, "写入配置失败：\n"},
    {"settings another program holds",
     [](QuietRunTest& t, RunOptions&) {
       t.http.respond(200).chunk(kOneModel);
       const std::string settings = t.home + "\\.claude\\settings.json";
       t.files.files[settings] = "{}";
       t.files.unreadable[settings] = Error::make("open: 另一个程序正在使用此文件，进程无法访问。", 32);
     },
     1, "写入配置失败：\nopen: 另一个程序正在使用此文件"},
    {"no full profile folder", [](QuietRunTest& t, RunOptions&) { t.env.variables.erase("LOCALAPPDATA"); }, 1,
     "找不到你的用户文件夹：环境变量 LOCALAPPDATA 是空的"},
    {"set up, but the relay refuses Claude Code's request",
     [](QuietRunTest& t, RunOptions&) {
       t.http.respond(200).chunk(kOneModel);
       t.checkOutcome.exitCode = 1;
       t.checkOutcome.error = Error::make("exit status 1");
       t.checkOutcome.output = R"({"is_error":true,"api_error_status":403,"result":"API Error: 403 额度已用尽"})";
     },
     7, ""},
    {"complete", [](QuietRunTest& t, RunOptions&) { t.http.respond(200).chunk(kOneModel); }, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(QuietRun, QuietEndTest, ::testing::ValuesIn(kQuietEnds),
                         [](const ::testing::TestParamInfo<QuietEnd>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// --save-packages --quiet: how the save ended, as its exit code.
TEST_F(SequenceTest, SavingThePackagesEndsWithTheCodeOfWhatStoppedIt) {
  EXPECT_EQ(runSavePackages(platform, "", "D:\\"), ExitCode::OtherFailure);
  http.respond(404);
  EXPECT_EQ(runSavePackages(platform, "E:\\离线", "D:\\"), ExitCode::Network);
  files.spaceLeft = 0;
  EXPECT_EQ(runSavePackages(platform, "E:\\离线", "D:\\"), ExitCode::DiskFull);
  EXPECT_EQ(dialogs.calls.back().kind, "error");
}

// An interactive run's exit status is 0 however it ends.
TEST_F(SequenceTest, AnInteractiveRunExitsWithZeroEvenWhenAFatalStepFails) {
  scriptKeyAccepted(R"({"data":[{"id":"gpt-5"}]})");
  SetupSequence setup(platform, {}, {}, RunOptions{false, "D:\\key.txt", "", ""});
  setup.init();
  EXPECT_EQ(setup.main(), 0);
  EXPECT_EQ(dialogs.calls.back().kind, "error");
  EXPECT_EQ(log().find("退出码"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
