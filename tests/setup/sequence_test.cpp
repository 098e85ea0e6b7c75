#include "setup/sequence.h"
#include "setup/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/fake_window_system.h"
#include "doubles/memory_system.h"
#include "doubles/memory_user_variables.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

class SequenceTest : public ::testing::Test {
 protected:
  std::string logPath() const { return env.temp + "\\kestrune-debug.log"; }

  ScriptedDialogs dialogs;
  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  FakeWindowSystem windows;
  FakeHttp http;
  FakeProcesses processes;
  FakeDigests digests;
  MemoryUserVariables userVariables;
  Platform platform{dialogs, files, env, clock, windows, http, processes, digests, userVariables};

  const std::string home = "C:\\Users\\测试";
  const std::string claudeExe = home + "\\.local\\bin\\claude.exe";
  const std::string bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  const std::string desktop = home + "\\Desktop";
  const std::string workspace = desktop + "\\Claude Code工作区";

  // Claude Code and Git are already there, PowerShell answers the Desktop
  // query and creates the shortcut it is asked for; everything succeeds.
  void SetUp() override {
    env.variables["ProgramFiles"] = "C:\\Program Files";
    files.files[bash] = "bash";
    processes.setFallback([this](const ProcessSpec& spec) {
      if (isClaudeCheck(spec)) return checkOutcome;
      if (spec.program == claudeExe) return ProcessOutcome{"2.1.296 (Claude Code)\n", {}};
      if (isDesktopQuery(spec)) return ProcessOutcome{desktop + "\r\n", {}};
      if (spec.capture == Capture::StdoutAndStderr && !failShortcut)
        files.files[desktop + "\\Claude Code.lnk"] = "lnk";
      return ProcessOutcome{};
    });
  }
  bool failShortcut = false;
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

  // The Desktop query is the one encoded run that captures standard output
  // alone; reading a user variable goes through -Command.
  static bool isDesktopQuery(const ProcessSpec& spec) {
    return spec.capture == Capture::Stdout &&
           std::find(spec.args.begin(), spec.args.end(), "-EncodedCommand") != spec.args.end();
  }

  // Welcome accepted, console declined, a key typed, confirmed and accepted by
  // the relay with these models.
  void scriptKeyAccepted(const std::string& modelsJson) {
    dialogs.answer(true).answer(false).type("  sk-test-key-123 \n").answer(true);
    http.respond(200).chunk(modelsJson);
  }
  std::string log() { return files.files[logPath()]; }
};

TEST_F(SequenceTest, CancelAtWelcomeLeavesOnlyTheStartLine) {
  files.files[logPath()] = "[00:00:00.000] 上一次运行\n";
  dialogs.answer(false);
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_EQ(files.files[logPath()], "[15:04:05.040] 程序启动，目标版本 2.1.296\n");
  EXPECT_EQ(files.files.size(), 2u);  // the log and the Git Bash the fixture placed
  EXPECT_TRUE(files.directories.empty());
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

  EXPECT_EQ(log(),
            "[15:04:05.040] 程序启动，目标版本 2.1.296\n"
            "[15:04:05.040] Key 验证通过，可用模型 3 个\n"
            "[15:04:05.040] 模型：opus=claude-opus-4-7 sonnet=claude-sonnet-4-6 haiku=claude-haiku-4-5\n"
            "[15:04:05.040] Claude Code 已是目标版本：2.1.296 (Claude Code)\n"
            "[15:04:05.040] 已有 Git Bash：" + bash + "\n"
            "[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：<nil>\n"
            "[15:04:05.040] 已创建桌面快捷方式：" + desktop + "\\Claude Code.lnk\n"
            "[15:04:05.040] 检查通过：Claude Code 经中转服务回答了，用时 5.2 秒\n"
            "[15:04:05.040] 全部完成\n");
  const std::string settings = files.files[home + "\\.claude\\settings.json"];
  EXPECT_NE(settings.find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-test-key-123\""), std::string::npos);
  EXPECT_NE(settings.find("\"CLAUDE_CODE_GIT_BASH_PATH\": \"C:\\\\Program Files\\\\Git"),
            std::string::npos) << settings;
  EXPECT_NE(files.files[home + "\\.claude.json"].find("C:/Users/测试/Desktop/Claude Code工作区"),
            std::string::npos);
  EXPECT_EQ(files.directories.count(workspace), 1u);
  // The last thing is the launch: PowerShell in a console of its own, not waited for.
  auto launches = processes.launches();
  ASSERT_GE(launches.size(), 2u);
  // Just before it, Claude Code's answer through the relay: the haiku tier, in
  // the workspace, with the environment the new window gets.
  const ProcessSpec& check = launches[launches.size() - 2].spec;
  ASSERT_TRUE(isClaudeCheck(check));
  EXPECT_EQ(check.args.back(), "claude-haiku-4-5");
  EXPECT_EQ(check.workingFolder, workspace);
  EXPECT_EQ(check.environmentChanges, launches.back().spec.environmentChanges);
  EXPECT_FALSE(launches.back().waited);
  EXPECT_TRUE(launches.back().spec.newConsole);
  // The user's environment: the stale key gone, Claude Code's folder first on
  // Path; and the window opened now sees the same, though ours is older.
  const std::string bin = home + "\\.local\\bin";
  EXPECT_FALSE(userVariables.values.count("ANTHROPIC_API_KEY"));
  EXPECT_EQ(userVariables.values["Path"].text, bin + ";%SystemRoot%\\tools");
  EXPECT_TRUE(userVariables.values["Path"].expandable);
  EXPECT_EQ(launches.back().spec.environmentChanges,
            (EnvironmentChanges{
                {"ANTHROPIC_API_KEY", std::nullopt}, {"Path", bin + ";C:\\Windows"}}));
  EXPECT_EQ(log().find("sk-test"), std::string::npos);  // the key never reaches the log
  ASSERT_EQ(http.exchanges().size(), 1u);
  EXPECT_EQ(http.exchanges()[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer sk-test-key-123"}}));
  ASSERT_FALSE(dialogs.calls.empty());
  const DialogCall& done = dialogs.calls.back();
  EXPECT_EQ(done.kind, "information");
  EXPECT_EQ(done.text, std::string(kCompletionText));
  EXPECT_EQ(done.text.size(), 486u);
  EXPECT_EQ(done.options.title, "Kestrune");
  EXPECT_EQ(done.options.okLabel, "完成");
  EXPECT_EQ(done.options.icon, IconKind::Info);
  EXPECT_TRUE(dialogs.scriptFollowed());
}

TEST_F(SequenceTest, EveryHelpfulStepFailingStillCompletesAndLaunches) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  files.files[workspace] = "a file where the folder should be";
  files.unwritable.insert(home + "\\.claude.json");
  failShortcut = true;
  userVariables.unwritable.insert("Path");
  processes.setFallback([this](const ProcessSpec& spec) {
    if (isClaudeCheck(spec)) return answered();
    if (spec.program == claudeExe) return ProcessOutcome{"2.1.296 (Claude Code)", {}};
    if (isDesktopQuery(spec)) return ProcessOutcome{desktop, {}};
    return ProcessOutcome{};  // the shortcut run "succeeds" but makes no file
  });
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  std::string text = log();
  const char* lines[] = {"] 创建工作区失败：", "] 写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：",
                         "] 加入 PATH 失败：write HKCU\\Environment\\Path: Access is denied.", "] 创建桌面快捷方式失败：", "] 全部完成\n"};
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(dialogs.calls.back().kind, "information");  // the completion dialog all the same
  auto launches = processes.launches();
  ASSERT_FALSE(launches.empty());
  EXPECT_TRUE(launches.back().spec.newConsole);
  // The home folder stands in for the workspace everywhere after it.
  EXPECT_FALSE(files.directories.count(workspace));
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

  const std::string reason = "Claude Code 收到的答复（HTTP 403）：API Error: 403 令牌 <API Key> 额度已用尽";
  const DialogCall& done = dialogs.calls.back();
  EXPECT_EQ(done.kind, "information");
  EXPECT_EQ(done.options.icon, IconKind::Warning);
  EXPECT_NE(done.text.find("\n\n" + reason + "\n\n"), std::string::npos) << done.text;
  EXPECT_NE(done.text.find(logPath()), std::string::npos) << done.text;
  EXPECT_NE(log().find("] 检查未通过（用时 5.2 秒）：" + reason + "\n"), std::string::npos) << log();
  EXPECT_NE(log().find("] 全部完成\n"), std::string::npos);
  EXPECT_EQ(log().find("sk-test"), std::string::npos);
  EXPECT_EQ(done.text.find("sk-test"), std::string::npos);
  auto launches = processes.launches();
  ASSERT_FALSE(launches.empty());
  EXPECT_TRUE(launches.back().spec.newConsole);
  EXPECT_FALSE(launches.back().waited);
}

TEST_F(SequenceTest, GitFailureEndsTheRunBeforeAnySettingIsWritten) {
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  files.files.erase(bash);
  http.failWith(Error::make("Get \"x\": 无法连接到服务器"));
  http.failWith(Error::make("Get \"x\": 无法连接到服务器"));
  http.failWith(Error::make("Get \"x\": 无法连接到服务器"));
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_EQ(last.text.rfind("准备 Git 失败：\n重试 3 次仍未下载完成", 0), 0u) << last.text;
  EXPECT_EQ(last.text.substr(last.text.size() - (std::string("\n\n排查日志：") + logPath()).size()),
            "\n\n排查日志：" + logPath());
  EXPECT_FALSE(files.files.count(home + "\\.claude\\settings.json"));
  EXPECT_EQ(log().find("全部完成"), std::string::npos);
  for (const auto& launch : processes.launches()) EXPECT_FALSE(launch.spec.newConsole);
}

// A configuration file held by another program stops the step that reads it
// and is left exactly as it was.
constexpr const char* kHeldReason =
    "另一个程序正在使用此文件，进程无法访问。";

TEST_F(SequenceTest, SettingsThatCannotBeReadEndTheRunUntouched) {
  const std::string settings = home + "\\.claude\\settings.json";
  const std::string held = "{\"theme\":\"dark\"}";
  files.files[settings] = held;
  const Error busy = Error::make("open " + settings + ": " + kHeldReason, 32);
  files.unreadable[settings] = busy;
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  const DialogCall& last = dialogs.calls.back();
  EXPECT_EQ(last.kind, "error");
  EXPECT_EQ(last.text, "写入配置失败：\n" + busy.message() + "\n\n排查日志：" + logPath());
  EXPECT_EQ(files.files[settings], held);
  for (const auto& [path, content] : files.files)
    EXPECT_EQ(path.find(".bak-"), std::string::npos) << path;
  EXPECT_FALSE(files.files.count(home + "\\.claude.json"));
  EXPECT_EQ(log().find("全部完成"), std::string::npos);
}

TEST_F(SequenceTest, StateFileThatCannotBeReadIsLoggedAndTheRunGoesOn) {
  const std::string state = home + "\\.claude.json";
  const std::string held = "{\"numStartups\":3}";
  files.files[state] = held;
  const Error busy = Error::make("open " + state + ": " + kHeldReason, 32);
  files.unreadable[state] = busy;
  scriptKeyAccepted(R"({"data":[{"id":"claude-sonnet-4-6"}]})");
  SetupSequence setup(platform);
  setup.init();
  setup.main();

  EXPECT_NE(log().find("] 写 ~/.claude.json 失败（不影响使用，首次启动多一步引导）：" +
                       busy.message() + "\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(files.files[state], held);
  EXPECT_NE(log().find("] 全部完成\n"), std::string::npos);
  EXPECT_EQ(dialogs.calls.back().kind, "information");
}

TEST_F(SequenceTest, GivingUpInTheKeyEntryEndsSilently) {
  dialogs.answer(true).answer(false).type(std::nullopt);
  SetupSequence setup(platform);
  setup.init();
  setup.main();
  EXPECT_EQ(log(), "[15:04:05.040] 程序启动，目标版本 2.1.296\n");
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
            "[15:04:05.040] 程序启动，目标版本 2.1.296\n"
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
  EXPECT_EQ(files.files[logPath()], "old\n[15:04:05.040] 程序启动，目标版本 2.1.296\n");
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
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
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
  Platform p{windowed, files, env, clock, windows, http, processes, digests, userVariables};
  SetupSequence setup(p);
  setup.init();
  setup.main();
  EXPECT_EQ(windows.takeCalls().front(), "show 77 1");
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
  Platform p{throwing, files, env, clock, windows, http, processes, digests, userVariables};
  SetupSequence setup(p);
  setup.init();
  setup.main();

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "error");
  EXPECT_EQ(dialogs.calls[0].text, "程序出现意外错误：\nboom\n\n排查日志：" + logPath());
  EXPECT_EQ(files.files[logPath()],
            "[15:04:05.040] 程序启动，目标版本 2.1.296\n[15:04:05.040] 失败：程序出现意外错误：\nboom\n");
}

}  // namespace
}  // namespace kestrune
