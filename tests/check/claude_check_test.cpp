#include "check/claude_check.h"

#include <gtest/gtest.h>

#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

// Claude Code's result lines, shortened to the keys that matter.
const std::string kAnswered =
    R"({"type":"result","subtype":"success","is_error":false,"api_error_status":null,"result":"OK","duration_ms":394})";
const std::string kRefused403 =
    R"({"type":"result","subtype":"success","is_error":true,"api_error_status":403,"result":"Failed to authenticate. API Error: 403 该令牌额度已用尽","duration_ms":254})";

ProcessOutcome exited(std::uint32_t code, std::string output) {
  ProcessOutcome outcome;
  outcome.output = std::move(output);
  outcome.exitCode = code;
  if (code != 0) outcome.error = Error::make("exit status " + std::to_string(code));
  return outcome;
}

TEST(ClaudeCheckDecision, FromTheRunsOutcome) {
  ProcessOutcome killed = exited(1, "");
  killed.killedAtLimit = true;
  killed.error = Error::make("exit status 1 (killed after the time limit of 1m0s)");
  ProcessOutcome missing;
  missing.error = Error::make("exec: \"C:\\Users\\a\\claude.exe\": 系统找不到指定的文件。", 2);
  const std::string longMessage(300, 'x');
  struct Case {
    const char* name;
    ProcessOutcome outcome;
    bool answered;
    std::string reason;
  } cases[] = {
      {"answered", exited(0, kAnswered + "\n"), true, ""},
      {"answered after a warning on standard error",
       exited(0, "(node:1) Warning: something\r\n" + kAnswered + "\r\n"), true, ""},
      {"the relay's message with its status", exited(1, kRefused403),
       false, "Claude Code 收到的答复（HTTP 403）：Failed to authenticate. API Error: 403 该令牌额度已用尽"},
      {"an error without a status",
       exited(1, R"({"is_error":true,"api_error_status":null,"result":"Not logged in · Please run /login"})"),
       false, "Claude Code 收到的答复：Not logged in · Please run /login"},
      {"an error without a result", exited(1, R"({"is_error":true})"), false,
       "Claude Code 收到的答复：（没有说明）"},
      {"a message over several lines is shown on one",
       exited(1, R"({"is_error":true,"result":"first\nsecond"})"), false,
       "Claude Code 收到的答复：first second"},
      {"a long message is cut", exited(1, R"({"is_error":true,"result":")" + longMessage + "\"}"),
       false, "Claude Code 收到的答复：" + std::string(200, 'x') + "…"},
      {"is_error false but a failing exit", exited(2, kAnswered), false,
       "Claude Code 异常退出（退出代码 2）"},
      {"is_error that is not a boolean", exited(0, R"({"is_error":"false","result":"OK"})"), false,
       "Claude Code 收到的答复：OK"},
      {"not JSON: the exit status and the last line",
       exited(1, "Claude Code on Windows requires git-bash.\nSet CLAUDE_CODE_GIT_BASH_PATH.\n"), false,
       "Claude Code 异常退出（退出代码 1）：\nSet CLAUDE_CODE_GIT_BASH_PATH."},
      {"JSON of another shape", exited(0, R"({"type":"result","result":"OK"})"), false,
       "Claude Code 的输出里没有它的答复：\n{\"type\":\"result\",\"result\":\"OK\"}"},
      {"a broken JSON line", exited(0, R"({"is_error":false,)"), false,
       "Claude Code 的输出里没有它的答复：\n{\"is_error\":false,"},
      {"nothing at all", exited(0, ""), false, "Claude Code 的输出里没有它的答复"},
      {"a crash", exited(0xC0000005u, ""), false, "Claude Code 异常退出（退出代码 0xC0000005）"},
      {"the time limit", killed, false, "60 秒内没有得到回答，已停止这次检查。"},
      {"no claude.exe", missing, false,
       "Claude Code 无法启动：exec: \"C:\\Users\\a\\claude.exe\": 系统找不到指定的文件。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeCheck check = judgeClaudeCheck(c.outcome, 60s);
    EXPECT_EQ(check.answered, c.answered);
    EXPECT_EQ(check.reason, c.reason);
  }
}

TEST(ClaudeCheckDecision, LongTextIsCutAtACharacterBoundary) {
  std::string message;
  for (int i = 0; i < 100; ++i) message += "额";  // three bytes each
  ClaudeCheck check = judgeClaudeCheck(exited(1, R"({"is_error":true,"result":")" + message + "\"}"), 60s);
  const std::string prefix = "Claude Code 收到的答复：";
  ASSERT_EQ(check.reason.rfind(prefix, 0), 0u);
  std::string shown = check.reason.substr(prefix.size());
  std::string expected;
  for (int i = 0; i < 66; ++i) expected += "额";
  EXPECT_EQ(shown, expected + "…");
}

// A key across the 200-byte cut: masked first, so no part of it is shown,
// whether it stands in the relay's message or in the output's last line.
TEST(ClaudeCheckDecision, AKeyAcrossTheCutIsMaskedBeforeTheCut) {
  const std::string key = "sk-0123456789abcdefghij";
  const std::string message = std::string(195, 'x') + key + " 额度已用尽";
  const ProcessOutcome outcomes[] = {
      exited(1, R"({"is_error":true,"result":")" + message + "\"}"),
      exited(1, "warning\n" + message + "\n"),
  };
  for (const ProcessOutcome& outcome : outcomes) {
    ClaudeCheck check = judgeClaudeCheck(outcome, 60s, key);
    EXPECT_EQ(check.reason.find("sk-0"), std::string::npos) << check.reason;
    EXPECT_NE(check.reason.find(std::string(195, 'x') + "<API …"), std::string::npos) << check.reason;
  }
}

TEST(ClaudeCheckText, TheSecretIsMaskedEverywhere) {
  const struct {
    std::string text, secret, expected;
  } cases[] = {
      {"key sk-abc and sk-abc again", "sk-abc", "key <API Key> and <API Key> again"},
      {"sk-abcsk-abc", "sk-abc", "<API Key><API Key>"},
      {"nothing here", "sk-abc", "nothing here"},
      {"an empty secret changes nothing", "", "an empty secret changes nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutSecret(c.text, c.secret), c.expected) << c.text;
}

class ClaudeCheckRun : public ::testing::Test {
 protected:
  ClaudeCheckRequest request() const {
    return {"C:\\Users\\张\\.local\\bin\\claude.exe", "claude-haiku-4-5",
            "C:\\Users\\张\\Desktop\\Claude Code工作区",
            {{"ANTHROPIC_API_KEY", std::nullopt}, {"Path", "C:\\Users\\张\\.local\\bin;C:\\Windows"}},
            "sk-secret-key-1234"};
  }
  ClaudeCheck run(ProcessOutcome outcome) {
    processes.then(std::move(outcome));
    return checkClaude({processes, dialogs, log}, request());
  }
  std::string logText() { return files.files["C:\\Temp\\kestrune-debug.log"]; }

  FakeProcesses processes;
  ScriptedDialogs dialogs;
  MemoryFiles files;
  FixedClock clock;
  Diagnostics log{files, clock, dialogs, "C:\\Temp\\kestrune-debug.log"};
};

TEST_F(ClaudeCheckRun, RunsClaudeCodeOnceAsTheUsersWindowWould) {
  ProcessOutcome outcome = exited(0, kAnswered);
  outcome.elapsed = 6240ms;
  ClaudeCheck check = run(outcome);
  EXPECT_TRUE(check.answered);
  EXPECT_EQ(check.took, 6240ms);

  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].waited);
  const ProcessSpec& spec = launches[0].spec;
  EXPECT_EQ(spec.program, request().claudeExe);
  EXPECT_EQ(spec.args, (std::vector<std::string>{"-p", "Reply with the single word OK.", "--bare",
                                                 "--tools", "", "--output-format", "json",
                                                 "--no-session-persistence", "--model",
                                                 "claude-haiku-4-5"}));
  EXPECT_TRUE(spec.hiddenWindow);
  EXPECT_FALSE(spec.newConsole);
  EXPECT_EQ(spec.capture, Capture::StdoutAndStderr);
  EXPECT_EQ(spec.timeLimit, 60s);
  EXPECT_EQ(spec.workingFolder, request().workFolder);
  // The user's window's environment, and few enough retries that a refused
  // key is told within the limit.
  EnvironmentChanges environment = request().environment;
  environment.emplace_back("CLAUDE_CODE_MAX_RETRIES", "3");
  EXPECT_EQ(spec.environmentChanges, environment);

  // Behind a pulsating window without Cancel, closed afterwards.
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "progress");
  EXPECT_EQ(dialogs.calls[0].options.title, "正在检查 Claude Code");
  EXPECT_TRUE(dialogs.calls[0].options.pulsating);
  EXPECT_TRUE(dialogs.calls[0].options.noCancel);
  ASSERT_EQ(dialogs.progressWindows.size(), 1u);
  EXPECT_EQ(dialogs.progressWindows[0]->texts(),
            std::vector<std::string>{"正在让 Claude Code 试着连一次中转服务…"});
  EXPECT_EQ(dialogs.progressWindows[0]->closes(), 1);

  EXPECT_EQ(logText(), "[15:04:05.040] 检查通过：Claude Code 经中转服务回答了，用时 6.2 秒\n");
}

TEST_F(ClaudeCheckRun, AFailureLogsTheReasonAndTheWholeOutputWithoutTheKey) {
  ProcessOutcome outcome = exited(
      1, "warning: key sk-secret-key-1234 looks odd\n"
         R"({"is_error":true,"api_error_status":401,"result":"API Error: 401 invalid token sk-secret-key-1234"})");
  outcome.elapsed = 1500ms;
  ClaudeCheck check = run(outcome);
  EXPECT_FALSE(check.answered);
  EXPECT_EQ(check.reason, "Claude Code 收到的答复（HTTP 401）：API Error: 401 invalid token <API Key>");
  EXPECT_EQ(logText(),
            "[15:04:05.040] 检查未通过（用时 1.5 秒）：" + check.reason + "\n"
            "[15:04:05.040] Claude Code 的运行结果：exit status 1\nClaude Code 的输出：\n"
            "warning: key <API Key> looks odd\n"
            R"({"is_error":true,"api_error_status":401,"result":"API Error: 401 invalid token <API Key>"})"
            "\n");
}

TEST_F(ClaudeCheckRun, AWindowThatCannotOpenDoesNotStopTheCheck) {
  dialogs.failProgress(true);
  EXPECT_TRUE(run(exited(0, kAnswered)).answered);
  EXPECT_EQ(processes.launches().size(), 1u);
}

}  // namespace
}  // namespace kestrune
