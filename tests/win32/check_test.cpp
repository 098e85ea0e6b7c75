// Claude Code's answer through the relay, for real under Wine: the real
// claude.exe of the package (when the test script has fetched it) against the
// local relay's /v1/messages, and stand_in.exe for a claude.exe that crashes.
// Each case runs in a home folder of its own, whose settings point Claude Code
// at the local relay with the case's key.
#include <gtest/gtest.h>

#include "platform/win32/win32.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

#include "base/paths.h"
#include "check/claude_check.h"
#include "replies/relay_reply.h"
#include "config/claude_config.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "driver.h"
#include "install/claude_install.h"
#include "platform/win32/files_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/wide.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

std::string setting(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return win32::narrow(value);
}

int runningNamed(const wchar_t* name) {
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
  CloseHandle(snapshot);
  return count;
}

class CheckOnWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new TempFolder(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    port = setting(L"KESTRUNE_TEST_HTTPS_PORT");
    ASSERT_FALSE(port.empty()) << "run through scripts/test.sh, which starts the test servers";
  }

  // The real claude.exe, extracted once for the suite; empty when the package
  // is not there.
  std::string realClaude() {
    std::string linuxPath = setting(L"KESTRUNE_REAL_CLAUDE_TARBALL");
    if (linuxPath.empty()) return {};
    const std::string exe = shared_->path() + "\\bin\\claude.exe";
    if (!files.status(exe).ok()) {
      std::string tarball = "Z:" + linuxPath;
      std::replace(tarball.begin(), tarball.end(), '/', '\\');
      EXPECT_TRUE(files.createDirectories(shared_->path() + "\\bin").ok());
      Error e = extractFromTgz(files, tarball, kClaudeMember, exe);
      EXPECT_TRUE(e.ok()) << e.message();
    }
    return exe;
  }

  // A home whose settings send Claude Code to the local relay with the key,
  // with the tiers' models and the opus tier as the default, as the setup
  // writes them, and an empty workspace in it; the requests run Claude Code there.
  ClaudeCheckRequest requestFor(const std::string& exe, const std::string& key,
                                const std::string& model) {
    const std::string home = temp.path() + "\\用户 " + key;
    EXPECT_TRUE(files.createDirectories(home + "\\.claude").ok());
    EXPECT_TRUE(files.createDirectories(home + "\\工作区").ok());
    EXPECT_TRUE(files
                    .writeFile(home + "\\.claude\\settings.json",
                               "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"" + key +
                                   "\", \"ANTHROPIC_BASE_URL\": \"https://localhost:" + port +
                                   "\", \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"claude-opus-4-7\""
                                   ", \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"" + model +
                                   "\", \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\"}, \"model\": \"opus\"}")
                    .ok());
    ClaudeCheckRequest request{exe, model, home + "\\工作区", {{"USERPROFILE", home}}, key};
    return request;
  }

  // The check as the setup runs it: Claude Code's first start in that home
  // is waited for, and the default it changes put back.
  ClaudeCheck check(const ClaudeCheckRequest& request) {
    home.home = parentFolder(request.workFolder);
    FirstStart firstStart{[this] { return claudeFirstStartDone(config); },
                          [this] { (void)putBackDefaultModel(config); }};
    return checkClaude({processes, dialogs, log, firstStart}, request);
  }
  std::string logText() { return logFiles.files["L"]; }

  static inline TempFolder* shared_ = nullptr;
  TempFolder temp;
  win32::Win32Files files;
  win32::Win32ProcessLauncher processes;
  ScriptedDialogs dialogs;
  MemoryFiles logFiles;
  FixedClock clock;
  Diagnostics log{logFiles, clock, dialogs, "L"};
  FixedEnvironment home;
  ConfigServices config{files, home, clock, log};
  std::string port;
};

struct RealCase {
  const char* key;
  const char* model;  // the haiku tier's
  bool answered;
  std::string reason;
};
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.key; }

class RealClaudeCheck : public CheckOnWindows, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealClaudeCheck, AgainstTheRelay) {
  const RealCase& c = GetParam();
  const std::string exe = realClaude();
  if (exe.empty()) GTEST_SKIP() << "scripts/test.sh supplies the real package";
  ClaudeCheckRequest request = requestFor(exe, c.key, c.model);
  ClaudeCheck result = check(request);
  EXPECT_EQ(result.answered, c.answered) << result.reason << "\n" << logText();
  EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  if (std::string(c.key).rfind("sk-status-", 0) == 0) {
    // A refused key: both requests refused, and said so.
    EXPECT_NE(result.reason.find("relay says"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("默认模型（opus 档）"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("快速模型（haiku 档）"), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason.find("能正常回答"), std::string::npos) << result.reason;
  }
  // The key stays out of what is shown and logged.
  EXPECT_EQ(result.reason.find(c.key), std::string::npos);
  EXPECT_EQ(logText().find(c.key), std::string::npos) << logText();
  // Nothing of the check is left with the user: no conversation, nothing
  // in the workspace.
  const std::string home = parentFolder(request.workFolder);
  EXPECT_FALSE(files.status(home + "\\.claude\\projects").ok());
  EXPECT_FALSE(files.status(home + "\\.claude\\history.jsonl").ok());
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(win32::widen(request.workFolder + "\\*").c_str(), &found);
  int entries = 0;
  if (find != INVALID_HANDLE_VALUE) {
    do entries += wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
    while (FindNextFileW(find, &found));
    FindClose(find);
  }
  EXPECT_EQ(entries, 0);
  // Claude Code's first start happened in this fresh home, and its
  // long-context default is the opus tier again.
  EXPECT_TRUE(claudeFirstStartDone(config));
  Result<std::string> settings = files.readFile(home + "\\.claude\\settings.json");
  EXPECT_NE(settings.value.find("\"model\": \"opus\""), std::string::npos) << settings.value;
  std::cout << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RealClaudeCheck,
    ::testing::Values(RealCase{"sk-good", "claude-haiku-4-5", true, ""},
                      RealCase{"sk-status-401", "claude-haiku-4-5", false, "（HTTP 401）"},
                      RealCase{"sk-status-403", "claude-haiku-4-5", false, "（HTTP 403）"},
                      // What each refusal means comes with the relay's words.
                      RealCase{"sk-status-429", "claude-haiku-4-5", false, meaningText(ReplyMeaning::TooMany)},
                      RealCase{"sk-page-403", "claude-haiku-4-5", false, meaningText(ReplyMeaning::Blocked)},
                      RealCase{"sk-status-503", "claude-haiku-4-5", false, meaningText(ReplyMeaning::RelayFault)},
                      // The haiku tier's model unknown to the relay: that
                      // request alone is refused.
                      RealCase{"sk-model-gone", "claude-missing", false,
                               "快速模型（haiku 档）：Claude Code 收到的答复（HTTP 404）"}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.key)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A relay that never answers: the limit ends the check, and with it Claude
// Code and everything it started.
TEST_F(CheckOnWindows, ARelayThatNeverAnswersIsEndedAtTheLimit) {
  const std::string exe = realClaude();
  if (exe.empty()) GTEST_SKIP() << "scripts/test.sh supplies the real package";
  ClaudeCheckRequest request = requestFor(exe, "sk-silent", "claude-haiku-4-5");
  request.limit = 20s;
  ClaudeCheck result = check(request);
  EXPECT_FALSE(result.answered);
  EXPECT_EQ(result.reason, "默认模型（opus 档）和快速模型（haiku 档）：20 秒内没有得到回答，已停止这次检查。");
  EXPECT_GE(result.took, 20s);
  EXPECT_EQ(runningNamed(L"claude.exe"), 0);
}

TEST_F(CheckOnWindows, AClaudeExeThatCrashesOrIsMissing) {
  const std::string exe = temp.path() + "\\崩溃\\claude.exe";
  ASSERT_TRUE(files.createDirectories(parentFolder(exe)).ok());
  ASSERT_TRUE(CopyFileW((ownFolder() + L"\\stand_in.exe").c_str(), win32::widen(exe).c_str(), FALSE));
  ASSERT_TRUE(files.writeFile(parentFolder(exe) + "\\claude.txt", "out starting\nexit 0xC0000005\n").ok());
  ClaudeCheck crashed = check(requestFor(exe, "sk-good", "claude-haiku-4-5"));
  EXPECT_FALSE(crashed.answered);
  EXPECT_EQ(crashed.reason,
            "默认模型（opus 档）和快速模型（haiku 档）：Claude Code 异常退出（退出代码 0xC0000005）：\nstarting");

  ClaudeCheck missing = check(requestFor(temp.path() + "\\没有\\claude.exe", "sk-good", "m"));
  EXPECT_FALSE(missing.answered);
  EXPECT_EQ(missing.reason.rfind("默认模型（opus 档）和快速模型（haiku 档）：Claude Code 无法启动：", 0), 0u)
      << missing.reason;
}

}  // namespace
}  // namespace kestrune
