#include "check/claude_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "replies/relay_reply.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

// Claude Code's result lines, shortened to the keys that matter.
const std::string kAnswered =
    R"({"type":"result","subtype":"success","is_error":false,"api_error_status":null,"result":"OK","duration_ms":394})";
// The subtype says success although is_error is true, so a verdict taken from the subtype would
// let this refusal pass.
const std::string kRefused403 =
    R"({"type":"result","subtype":"success","is_error":true,"api_error_status":403,"result":"Failed to authenticate. API Error: 403 该令牌额度已用尽","duration_ms":254})";

// An outcome of a process that ran and ended by itself. A code other than 0 also sets the error,
// as in "exit status 2"; the elapsed time keeps its default unless a test sets it.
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
      {"the relay's message with its status, and what it means", exited(1, kRefused403), false,
       "Claude Code 收到的答复（HTTP 403）：Failed to authenticate. API Error: 403 该令牌额度已用尽\n" +
           meaningText(ReplyMeaning::Balance)},
      {"too many requests is not the network",
       exited(1, R"({"is_error":true,"api_error_status":429,"result":"API Error: 429 {\"error\":{\"message\":\"slow down\"}}"})"),
       false,
       "Claude Code 收到的答复（HTTP 429）：API Error: 429 {\"error\":{\"message\":\"slow down\"}}\n" +
           meaningText(ReplyMeaning::TooMany)},
      {"a block page in between is not the key",
       exited(1, R"({"is_error":true,"api_error_status":403,"result":"API Error: 403 <html><title>Blocked</title></html>"})"),
       false,
       "Claude Code 收到的答复（HTTP 403）：API Error: 403 <html><title>Blocked</title></html>\n" +
           meaningText(ReplyMeaning::Blocked)},
      {"a block page as Claude Code reports it, by its title",
       exited(1, R"({"is_error":true,"api_error_status":403,"result":"Failed to authenticate. API Error: 403 Attention Required! | Cloudflare"})"),
       false,
       "Claude Code 收到的答复（HTTP 403）：Failed to authenticate. API Error: 403 Attention Required! | Cloudflare\n" +
           meaningText(ReplyMeaning::Blocked)},
      {"the relay's fault",
       exited(1, R"({"is_error":true,"api_error_status":502,"result":"API Error: 502 upstream failed"})"), false,
       "Claude Code 收到的答复（HTTP 502）：API Error: 502 upstream failed\n" + meaningText(ReplyMeaning::RelayFault)},
      {"a status without more to say", exited(1, R"({"is_error":true,"api_error_status":404,"result":"model: x"})"),
       false, "Claude Code 收到的答复（HTTP 404）：model: x"},
      {"an error without a status",
       exited(1, R"({"is_error":true,"api_error_status":null,"result":"Not logged in · Please run /login"})"),
       false, "Claude Code 收到的答复：Not logged in · Please run /login"},
      // No HTTP status could be this: it is no status, not a number made up from it.
      {"a status out of all range",
       exited(1, R"({"is_error":true,"api_error_status":1e30,"result":"API Error: 400 Invalid request parameters"})"),
       false, "Claude Code 收到的答复：API Error: 400 Invalid request parameters"},
      {"a status that is no whole number",
       exited(1, R"({"is_error":true,"api_error_status":400.5,"result":"API Error: 400 Invalid request parameters"})"),
       false, "Claude Code 收到的答复：API Error: 400 Invalid request parameters"},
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
  // An assertion, because the substr below makes sense only if the reason really begins with the
  // prefix.
  ASSERT_EQ(check.reason.rfind(prefix, 0), 0u);
  std::string shown = check.reason.substr(prefix.size());
  std::string expected;
  // The limit is 200 bytes: 66 characters take 198, and a 67th would end at byte 201, so it is
  // left out whole.
  for (int i = 0; i < 66; ++i) expected += "额";
  EXPECT_EQ(shown, expected + "…");
}

// A key across the 200-byte cut: masked first, so no part of it is shown,
// whether it stands in the relay's message or in the output's last line.
TEST(ClaudeCheckDecision, AKeyAcrossTheCutIsMaskedBeforeTheCut) {
  // The key starts after 195 bytes, so a cut at 200 made before masking would show "sk-01". Masked
  // first, the same five bytes are "<API ", followed by the ellipsis.
  const std::string key = "sk-0123456789abcdefghij";
  const std::string message = std::string(195, 'x') + key + " 额度已用尽";
  // The first outcome takes the path through the JSON result, the second the one that quotes the
  // last line of plain output. Both paths have to mask before they cut.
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

// The two verdicts as one, in the words the completion dialog shows.
TEST(ClaudeCheckDecision, BothMustAnswerAndTheTextNamesWhichDidNot) {
  auto answered = [] {
    ClaudeCheck check;
    check.answered = true;
    return check;
  };
  auto refused = [](std::string reason) {
    ClaudeCheck check;
    check.reason = std::move(reason);
    return check;
  };
  const std::string modelRefused = "Claude Code 收到的答复（HTTP 403）：relay refuses model claude-opus-4-7";
  const std::string keyRefused = "Claude Code 收到的答复（HTTP 401）：无效的令牌";
  struct Case {
    const char* name;
    ClaudeCheck byDefault, fast;
    bool answered;
    std::string reason;
  } cases[] = {
      {"both answered", answered(), answered(), true, ""},
      {"the default model refused", refused(modelRefused), answered(), false,
       "默认模型（opus 档）：Claude Code 收到的答复（HTTP 403）：relay refuses model claude-opus-4-7\n"
       "快速模型（haiku 档）：能正常回答"},
      {"the haiku tier refused", answered(), refused("Claude Code 收到的答复（HTTP 404）：no such model"), false,
       "快速模型（haiku 档）：Claude Code 收到的答复（HTTP 404）：no such model\n"
       "默认模型（opus 档）：能正常回答"},
      {"both refused alike: said once", refused(keyRefused), refused(keyRefused), false,
       "默认模型（opus 档）和快速模型（haiku 档）：Claude Code 收到的答复（HTTP 401）：无效的令牌"},
      {"both refused, each for its own reason", refused(modelRefused), refused("60 秒内没有得到回答，已停止这次检查。"),
       false,
       "默认模型（opus 档）：Claude Code 收到的答复（HTTP 403）：relay refuses model claude-opus-4-7\n"
       "快速模型（haiku 档）：60 秒内没有得到回答，已停止这次检查。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeCheck check = combinedClaudeCheck(c.byDefault, c.fast);
    EXPECT_EQ(check.answered, c.answered);
    EXPECT_EQ(check.reason, c.reason);
  }
}

// Each request as a launch of the fake: "fast" names a model, "default" none.
bool isFast(const ProcessSpec& spec) {
  // The fakes choose their answer by this alone. If the default request ever got a --model
  // argument, it would be taken for the fast one.
  return std::find(spec.args.begin(), spec.args.end(), "--model") != spec.args.end();
}

class ClaudeCheckRun : public ::testing::Test {
 protected:
  // Made anew on each call, so tests can compare a launch with request() itself. The Chinese
  // characters and the space in the paths must reach the launch unchanged, and the last value is
  // the key that has to be masked.
  ClaudeCheckRequest request() const {
    return {"C:\\Users\\张\\.local\\bin\\claude.exe", "claude-haiku-4-5",
            "C:\\Users\\张\\Desktop\\Claude Code工作区",
            {{"ANTHROPIC_API_KEY", std::nullopt}, {"Path", "C:\\Users\\张\\.local\\bin;C:\\Windows"}},
            "sk-secret-key-1234"};
  }
  // Answers each request with its outcome.
  void answer(ProcessOutcome byDefault, ProcessOutcome fast) {
    // The outcomes are captured by copy because the fallback is called after this method has
    // returned and its parameters are gone.
    processes.setFallback([=](const ProcessSpec& spec) { return isFast(spec) ? fast : byDefault; });
  }
  // Without hooks the check can't ask whether the first start is over, so the default request
  // starts after the fast one has ended.
  ClaudeCheck run(FirstStart firstStart = {}) {
    return checkClaude({processes, dialogs, log, std::move(firstStart)}, request());
  }
  std::string logText() { return files.files["C:\\Temp\\kestrune-debug.log"]; }

  FakeProcesses processes;
  ScriptedDialogs dialogs;
  MemoryFiles files;
  FixedClock clock;
  // Declared after the files, clock and dialogs it is built from, since members are constructed in
  // the order of declaration. logText reads the same path, so the two must be changed together.
  Diagnostics log{files, clock, dialogs, "C:\\Temp\\kestrune-debug.log"};
};

TEST_F(ClaudeCheckRun, AsksBothRequestsAsTheUsersWindowWould) {
  ProcessOutcome fast = exited(0, kAnswered), byDefault = exited(0, kAnswered);
  // The log cuts the seconds to one decimal and does not round: 6240 ms is shown as 6.2, and 5160
  // ms as 5.1, where rounding would give 5.2.
  fast.elapsed = 6240ms;
  byDefault.elapsed = 5160ms;
  answer(byDefault, fast);
  ClaudeCheck check = run();
  EXPECT_TRUE(check.answered);

  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 2u);
  // The empty string is an argument of its own, the value of --tools. If it were dropped,
  // --output-format would move into its place.
  const std::vector<std::string> common = {"-p", "Reply with the single word OK.", "--bare", "--tools", "",
                                           "--output-format", "json", "--no-session-persistence"};
  std::vector<std::string> haiku = common;
  haiku.insert(haiku.end(), {"--model", "claude-haiku-4-5"});
  // The fast request first; the default one names no model: the settings choose.
  EXPECT_EQ(launches[0].spec.args, haiku);
  EXPECT_EQ(launches[1].spec.args, common);
  // The user's window's environment, and few enough retries that a refused
  // key is told within the limit.
  EnvironmentChanges environment = request().environment;
  // The lists are compared in order, so the check has to append this variable behind the request's
  // own changes.
  environment.emplace_back("CLAUDE_CODE_MAX_RETRIES", "3");
  for (const auto& launch : launches) {
    EXPECT_TRUE(launch.waited);
    const ProcessSpec& spec = launch.spec;
    EXPECT_EQ(spec.program, request().claudeExe);
    EXPECT_TRUE(spec.hiddenWindow);
    EXPECT_FALSE(spec.newConsole);
    // Both streams are needed, because the reason for a failure may stand on standard error and
    // not in the JSON line.
    EXPECT_EQ(spec.capture, Capture::StdoutAndStderr);
    EXPECT_EQ(spec.timeLimit, 60s);
    EXPECT_EQ(spec.workingFolder, request().workFolder);
    EXPECT_EQ(spec.environmentChanges, environment);
  }

  // Behind one pulsating window without Cancel, closed afterwards.
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "progress");
  EXPECT_EQ(dialogs.calls[0].options.title, "正在检查 Claude Code");
  EXPECT_TRUE(dialogs.calls[0].options.pulsating);
  EXPECT_TRUE(dialogs.calls[0].options.noCancel);
  // An assertion, since the lines below index the first window.
  ASSERT_EQ(dialogs.progressWindows.size(), 1u);
  EXPECT_EQ(dialogs.progressWindows[0]->texts(),
            std::vector<std::string>{"正在让 Claude Code 试着连一次中转服务…"});
  EXPECT_EQ(dialogs.progressWindows[0]->closes(), 1);

  // The whole time, each request's, and when the default one started.
  EXPECT_TRUE(std::regex_match(
      logText(), std::regex(R"(\[15:04:05\.040\] 检查通过：默认模型（opus 档）和快速模型（haiku 档）都经中转服务回答了，)"
                            R"(用时 \d+\.\d 秒：快速模型 6\.2 秒；默认模型 5\.1 秒，第 \d+\.\d 秒开始\n)")))
      << logText();
}

TEST_F(ClaudeCheckRun, AFailureLogsTheReasonAndTheWholeOutputWithoutTheKey) {
  ProcessOutcome refused = exited(
      1, "warning: key sk-secret-key-1234 looks odd\n"
         R"({"is_error":true,"api_error_status":401,"result":"API Error: 401 invalid token sk-secret-key-1234"})");
  answer(refused, exited(0, kAnswered));
  ClaudeCheck check = run();
  EXPECT_FALSE(check.answered);
  EXPECT_EQ(check.reason,
            "默认模型（opus 档）：Claude Code 收到的答复（HTTP 401）：API Error: 401 invalid token <API Key>\n" +
                meaningText(ReplyMeaning::Key) + "\n快速模型（haiku 档）：能正常回答");
  // The reason, then the whole output of the request that did not answer, and
  // nothing of the one that did.
  const std::string text = logText();
  const std::string output =
      "[15:04:05.040] 默认模型（opus 档）的运行结果：exit status 1\nClaude Code 的输出：\n"
      "warning: key <API Key> looks odd\n"
      R"({"is_error":true,"api_error_status":401,"result":"API Error: 401 invalid token <API Key>"})"
      "\n";
  ASSERT_GE(text.size(), output.size());
  EXPECT_EQ(text.substr(text.size() - output.size()), output);
  EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - output.size()),
                               std::regex(R"(\[15:04:05\.040\] 检查未通过（用时 \d+\.\d 秒：快速模型 0\.0 秒；默认模型 0\.0 秒，第 \d+\.\d 秒开始）：默认模型（opus 档）：)"
                                          R"(Claude Code 收到的答复（HTTP 401）：API Error: 401 invalid token <API Key>\n)" +
                                          meaningText(ReplyMeaning::Key) + R"(\n快速模型（haiku 档）：能正常回答\n)")))
      << text;
  EXPECT_EQ(text.find("sk-secret-key-1234"), std::string::npos);
}

TEST_F(ClaudeCheckRun, AWindowThatCannotOpenDoesNotStopTheCheck) {
  // The progress window is only for show: when it can't be opened, both requests must still be
  // made and judged.
  dialogs.failProgress(true);
  answer(exited(0, kAnswered), exited(0, kAnswered));
  EXPECT_TRUE(run().answered);
  EXPECT_EQ(processes.launches().size(), 2u);
}

// What happened in which order, across the check's threads.
class Events {
 public:
  void add(const std::string& event) {
    {
      // The lock is released before the notification, so that a woken waiter can take the mutex at
      // once.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // Waits, a while at most, for the event; whether it came.
  bool waitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before the first wait, so an event added earlier is found too. The
    // ten seconds keep a check that never adds the event from hanging the test.
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> all() {
    // Returns a copy made under the lock, which the caller can go through while other threads keep
    // adding.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Where the event first is; the end when it never came.
  std::size_t at(const std::string& event) {
    // One copy serves both ends of the search; two calls to all() would give iterators into
    // different vectors. An event that never came gets the list's size and so compares as later
    // than those that did.
    auto events = all();
    return std::find(events.begin(), events.end(), event) - events.begin();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Never two first starts at once: the default request starts only once the
// first start is over, and then at once, beside the fast one still running.
TEST_F(ClaudeCheckRun, TheDefaultRequestWaitsForTheFirstStartAndNoLonger) {
  Events events;
  // Atomic because the fake launch sets it while the check may be asking for it from another
  // thread.
  std::atomic<bool> recorded{false};
  processes.setFallback([&](const ProcessSpec& spec) {
    const std::string name = isFast(spec) ? "fast" : "default";
    events.add(name + " starts");
    if (isFast(spec)) {
      // Claude Code's start-up records its first start, then the request
      // goes on: until it ends, the default request must have started.
      std::this_thread::sleep_for(3 * kFirstStartPoll);
      // Added before the flag is set. The other way round, the check could see the flag and add
      // "settled" ahead of this event.
      events.add("recorded");
      recorded = true;
      // Keeps the fast request running until the default one has started. If the check waited for
      // the fast one to end, this would time out and leave an additional event in the list.
      if (!events.waitFor("default starts")) events.add("the default request never started beside it");
    }
    events.add(name + " ends");
    return exited(0, kAnswered);
  });
  // The first hook tells whether the first start is over. The second is called before the default
  // request starts, and again after both have ended.
  FirstStart firstStart{[&] { return recorded.load(); }, [&] { events.add("settled"); }};
  EXPECT_TRUE(run(firstStart).answered);

  const auto list = events.all();
  const std::string shown = ::testing::PrintToString(list);
  EXPECT_EQ(events.at("fast starts"), 0u) << shown;
  EXPECT_LT(events.at("recorded"), events.at("settled")) << shown;
  // at() finds the first "settled", the one before the default request; the second is checked at
  // the end of the list.
  EXPECT_LT(events.at("settled"), events.at("default starts")) << shown;
  EXPECT_LT(events.at("default starts"), events.at("fast ends")) << shown;
  // The seven are two starts, two ends, "recorded" and "settled" twice. The count also shows that
  // no event is absent, which the comparisons above would not always notice.
  ASSERT_EQ(list.size(), 7u) << shown;
  EXPECT_EQ(list.back(), "settled") << shown;  // and once more when both ended
}

TEST_F(ClaudeCheckRun, TheOrderOfTheTwoRequests) {
  // The second row never reports its first start as over, so the check must stop asking once the
  // fast request has ended, or it would wait forever.
  const struct {
    const char* name;
    bool doneBefore;  // the first start was over before the check
    bool hooks;
    bool together;    // the default request starts while the fast one runs
  } cases[] = {
      {"a profile Claude Code has started in before", true, true, true},
      // A first start that ends without recording itself (claude.exe
      // crashed): the default request starts after it, being the first start now.
      {"the first start never recorded", false, true, false},
      {"nothing to ask whether it is over", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    // Set anew in each round, as it refers to this round's events and row. With "together" the
    // fast request waits for the default one to start; otherwise it just lasts three polls, giving
    // a default request that starts too early time to show.
    processes.setFallback([&](const ProcessSpec& spec) {
      const std::string name = isFast(spec) ? "fast" : "default";
      events.add(name + " starts");
      // Long enough for the check to look a few times.
      if (isFast(spec) && (!c.together || !events.waitFor("default starts"))) std::this_thread::sleep_for(3 * kFirstStartPoll);
      events.add(name + " ends");
      return exited(0, kAnswered);
    });
    FirstStart firstStart;
    // In the third row both hooks stay empty, and the check must not call them.
    if (c.hooks) firstStart = {[&] { return c.doneBefore; }, [&] { events.add("settled"); }};
    EXPECT_TRUE(run(firstStart).answered);
    const std::string shown = ::testing::PrintToString(events.all());
    if (c.together) {
      EXPECT_LT(events.at("default starts"), events.at("fast ends")) << shown;
    } else {
      EXPECT_LT(events.at("fast ends"), events.at("default starts")) << shown;
    }
    if (c.hooks) {
      // The settling hook comes before the default request even when the first start was over long
      // ago.
      EXPECT_LT(events.at("settled"), events.at("default starts")) << shown;
      EXPECT_EQ(events.all().back(), "settled") << shown;
    }
  }
}

// Claude Code's result for a refusal, as it prints it.
std::string refusedWith(int status, const std::string& words) {
  return R"({"is_error":true,"api_error_status":)" + std::to_string(status) + R"(,"result":"API Error: )" +
         std::to_string(status) + " " + words + "\"}";
}

// A relay that refuses the request itself gets the one switch, and keeps it
// only where the refused request then answers; any other refusal is told as
// it came, with nothing switched.
TEST_F(ClaudeCheckRun, TheFeatureSwitchOnlyForARefusedRequestAndOnlyWhereItHelps) {
  const std::string plain = refusedWith(400, "Invalid request parameters");
  const struct {
    const char* name;
    std::string defaultRefusal;  // what the default request gets without the switch
    bool helps;                  // with the switch it answers
    int sets, undos, defaultRuns;
    bool answered;
    std::string fastRefusal = {};  // empty: the fast request answers
  } cases[] = {
      // The fast request refused for its model: no evidence about the switch,
      // so it is not asked again; the default one answers with it and keeps it.
      {"the other request refused otherwise", plain, true, 1, 0, 2, false,
       refusedWith(403, "relay refuses model claude-haiku-4-5")},
      {"refused in words that name nothing, answered with the switch", plain, true, 1, 0, 2, true},
      {"a refusal that names the feature", refusedWith(400, "Unexpected value(s) `afk-mode-2026-01-31` for the `anthropic-beta` header"),
       true, 1, 0, 2, true},
      {"refused with the switch as well", plain, false, 1, 1, 2, false},
      {"the model refused", refusedWith(400, "model claude-opus-4-7 not supported"), true, 0, 0, 1, false},
      {"the key refused", refusedWith(401, "Invalid request parameters"), true, 0, 0, 1, false},
      {"the balance", refusedWith(400, "quota is not enough"), true, 0, 0, 1, false},
      {"the relay's fault", refusedWith(500, "Invalid request parameters"), true, 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.files.clear();
    FakeProcesses processes;
    std::atomic<bool> switched{false};
    std::atomic<int> sets{0}, undos{0}, defaultRuns{0}, fastRuns{0};
    processes.setFallback([&](const ProcessSpec& spec) {
      if (isFast(spec)) {
        ++fastRuns;
        return c.fastRefusal.empty() ? exited(0, kAnswered) : exited(1, c.fastRefusal);
      }
      ++defaultRuns;
      return switched && c.helps ? exited(0, kAnswered) : exited(1, c.defaultRefusal);
    });
    FeatureSwitch feature{"CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS=1",
                          [&] {
                            ++sets;
                            switched = true;
                            return Error();
                          },
                          [&] {
                            ++undos;
                            switched = false;
                            return Error();
                          }};
    ClaudeCheck check = checkClaude({processes, dialogs, log, {}, feature}, request());
    EXPECT_EQ(check.answered, c.answered) << check.reason;
    EXPECT_EQ(sets, c.sets);
    EXPECT_EQ(undos, c.undos);
    EXPECT_EQ(defaultRuns, c.defaultRuns);
    EXPECT_EQ(fastRuns, 1);
    const std::string text = logText();
    if (c.sets) {
      // What was refused, what was set, and what came of it.
      EXPECT_NE(text.find("] 中转服务拒绝了默认模型（opus 档）的请求本身（HTTP 400："), std::string::npos) << text;
      EXPECT_NE(text.find("] 已在 Claude Code 的设置里加上 CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS=1"), std::string::npos)
          << text;
      EXPECT_NE(text.find(c.helps ? "后中转服务回答了，保留这个设置" : "后仍未回答，已去掉这个设置"), std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS"), std::string::npos) << text;
    }
    // Told as it came when nothing helped: the first refusal.
    if (!c.answered && c.fastRefusal.empty()) {
      EXPECT_NE(check.reason.find("默认模型（opus 档）：Claude Code 收到的答复（HTTP "), std::string::npos) << check.reason;
    }
    if (!c.fastRefusal.empty()) {
      EXPECT_NE(check.reason.find("默认模型（opus 档）：能正常回答"), std::string::npos) << check.reason;
    }
    EXPECT_EQ(text.find("sk-secret-key-1234"), std::string::npos);
  }
}

// Without a switch to set, a refused request is told as it came.
TEST_F(ClaudeCheckRun, NoSwitchNothingIsAskedAgain) {
  answer(exited(1, refusedWith(400, "Invalid request parameters")), exited(0, kAnswered));
  ClaudeCheck check = run();
  EXPECT_FALSE(check.answered);
  EXPECT_EQ(processes.launches().size(), 2u);
  EXPECT_NE(check.reason.find(meaningText(ReplyMeaning::Request)), std::string::npos) << check.reason;
}

}  // namespace
}  // namespace kestrune
