// The shipped program end to end: a kestrune.exe built with its endpoints
// pointed at the local relay and mirror, run as a user runs it, with fresh
// profile folders, driven through its real dialogs by their titles. The test
// script builds that exe and passes its path and the servers' port in:
//   KESTRUNE_E2E_EXE          the exe under test
//   KESTRUNE_TEST_HTTPS_PORT  the local relay and mirror
//   KESTRUNE_E2E_SCREENSHOTS  optional: a folder where each new window of the
//                             program is saved as a picture (scripts/demo.sh)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <regex>

#include "driver.h"
#include "e2e_app.h"
#include "platform/win32/http_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/wide.h"
#include "base/json.h"
#include "base/text.h"
#include "read_shortcut.h"
#include "ps_records.h"
#include "user_registry.h"
#include "winshell/launch.h"
#include "setup/windows_version.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace kestrune::e2e;
using win32::narrow;
using win32::widen;

const std::string kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";
const std::string kKey = "sk-body-full";

class EndToEnd : public Suite {
 protected:
  std::string read(const std::string& path) { return files.readFile(path).value; }

  void control(const std::string& query) { e2e::control(base, query); }
  // The settings' "model"; empty when there is none or no settings.
  std::string defaultModel(const Profile& p) {
    Result<json::Value> settings = json::parse(read(p.home + "\\.claude\\settings.json"));
    const json::Object* top = settings.ok() ? settings.value.asObject() : nullptr;
    auto model = top ? top->find("model") : json::Object::const_iterator();
    return top && model != top->end() && model->second.asString() ? *model->second.asString() : "";
  }
  // A variable of the settings' env; nullopt when there is none.
  std::optional<std::string> settingsVariable(const Profile& p, const std::string& name) {
    Result<json::Value> settings = json::parse(read(p.home + "\\.claude\\settings.json"));
    const json::Object* top = settings.ok() ? settings.value.asObject() : nullptr;
    const json::Object* env = top && top->count("env") ? top->at("env").asObject() : nullptr;
    if (!env || !env->count(name) || !env->at(name).asString()) return std::nullopt;
    return *env->at(name).asString();
  }
  // A fresh profile with Claude Code copied in from the first run.
  void withClaudeOfTheFirstRun(const Profile& profile) {
    ASSERT_TRUE(files.createDirectories(profile.home + "\\.local\\bin").ok());
    ASSERT_TRUE(CopyFileW(widen(first_->claudeExe()).c_str(), widen(profile.claudeExe()).c_str(), FALSE));
  }

  // The runs change the user's environment of the shared prefix; each test
  // leaves it as it found it.
  SavedUserValue path_{L"Path"};
  SavedUserValue apiKey_{L"ANTHROPIC_API_KEY"};
  SavedUserValue authToken_{L"ANTHROPIC_AUTH_TOKEN"};
  SavedUserValue baseURL_{L"ANTHROPIC_BASE_URL"};
  SavedUserValue model_{L"ANTHROPIC_MODEL"};

  // A fresh profile with Claude Code copied in from the first run, so that
  // nothing but the portable Git is downloaded.
  void withClaudeCode(const Profile& profile) {
    ASSERT_TRUE(files.createDirectories(profile.home + "\\.local\\bin").ok());
    ASSERT_TRUE(CopyFileW(widen(first_->claudeExe()).c_str(), widen(profile.claudeExe()).c_str(), FALSE));
  }
  // A run from the welcome to the completion dialog, which it returns the
  // text of and closes; then, while what the run started still lives, after.
  std::string completeRun(const Profile& profile, const std::vector<std::wstring>& extra = {},
                          const std::function<void()>& after = {}) {
    App app(profile, extra);
    EXPECT_TRUE(app.started());
    startWithKey(app, kKey);
    App::Ending ending = app.finish();
    if (!ending.came) return {};
    if (after) after();
    return ending.text;
  }
  // The relay's requests since `before` of them.
  std::vector<std::string> messagesSince(std::size_t before) {
    std::vector<std::string> seen = messagesSeen(base);
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(std::min(before, seen.size())));
    return seen;
  }
  // A JSON file's top-level object; empty when it is not one.
  json::Object jsonObject(const std::string& path) {
    Result<json::Value> parsed = json::parse(read(path));
    return parsed.ok() && parsed.value.asObject() ? *parsed.value.asObject() : json::Object();
  }

  // The first complete run's profile, which the later runs reuse.
  static inline Profile* first_ = nullptr;
  win32::Win32Files files;
};


// The earlier run's log is replaced, and nothing else is written.
TEST_F(EndToEnd, CancelAtTheWelcomeLeavesOnlyTheStartLine) {
  Profile profile(root_->path(), "cancel");
  ASSERT_TRUE(files.writeFile(profile.log(), "上一次运行的日志\n").ok());
  App app(profile);
  ASSERT_TRUE(app.started());
  HWND welcome = app.window(L"Kestrune");
  ASSERT_TRUE(welcome);
  EXPECT_EQ(buttonTexts(welcome), (std::vector<std::wstring>{L"开始配置", L"取消"}));
  ASSERT_TRUE(app.press(L"Kestrune", IDCANCEL));
  EXPECT_EQ(app.exitStatus(), 0);
  EXPECT_TRUE(std::regex_match(read(profile.log()), std::regex(kStamp + "程序启动，目标版本 2\\.1\\.296，安装包 win32-x64\n")));
  EXPECT_FALSE(exists(profile.home + "\\.claude"));
  EXPECT_FALSE(exists(profile.home + "\\.local"));
  EXPECT_FALSE(exists(profile.workspace()));
  EXPECT_TRUE(readPsCalls(widen(profile.records)).empty());
}

// The Windows version Wine reports to kestrune.exe alone, until the end of
// the scope: "win7", "win81", "win10".
class WineVersionForTheExe {
 public:
  explicit WineVersionForTheExe(const std::wstring& version) {
    ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\kestrune.exe", 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &key_, nullptr) == ERROR_SUCCESS &&
          RegSetValueExW(key_, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                         static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~WineVersionForTheExe() {
    if (!key_) return;
    RegDeleteValueW(key_, L"Version");
    RegCloseKey(key_);
  }
  WineVersionForTheExe(const WineVersionForTheExe&) = delete;
  WineVersionForTheExe& operator=(const WineVersionForTheExe&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// Claude Code needs Windows 10 1809: an older Windows is told so in one
// dialog, before anything is downloaded or written, and the run ends.
TEST_F(EndToEnd, AWindowsTooOldForClaudeCodeIsToldSoBeforeAnythingHappens) {
  struct Case {
    const wchar_t* wine;
    WindowsVersion reported;  // as Wine reports it to the program
    bool tooOld;
  };
  const Case cases[] = {
      {L"win7", {6, 1, 7601}, true},
      {L"win81", {6, 3, 9600}, true},
      {L"win10", {10, 0, 18362}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.wine));
    WineVersionForTheExe version(c.wine);
    ASSERT_TRUE(version.ok());
    Profile profile(root_->path(), "version-" + std::to_string(++n));
    App app(profile);
    ASSERT_TRUE(app.started());
    std::vector<std::wstring> buttons;
    std::wstring text;
    HWND first = app.finalDialog(buttons, text);
    ASSERT_TRUE(first);
    if (c.tooOld) {
      // The text names this PC's Windows with its real numbers.
      EXPECT_EQ(narrow(text), windowsTooOldText(c.reported));
      EXPECT_EQ(buttons.size(), 1u);
      pressButton(first, IDOK);
      EXPECT_EQ(app.exitStatus(), 0);
      // Nothing written: not even the log.
      EXPECT_FALSE(exists(profile.log()));
      EXPECT_FALSE(exists(profile.home + "\\.local"));
      EXPECT_FALSE(exists(profile.home + "\\.claude"));
    } else {
      EXPECT_EQ(narrow(text).rfind("本工具将自动安装并配置 Claude Code", 0), 0u) << narrow(text);
      pressButton(first, IDCANCEL);
      EXPECT_EQ(app.exitStatus(), 0);
      EXPECT_TRUE(exists(profile.log()));
    }
    EXPECT_TRUE(readPsCalls(widen(profile.records)).empty());
  }
  // A quiet run says it with its exit code alone, and writes nothing either.
  WineVersionForTheExe version(L"win7");
  ASSERT_TRUE(version.ok());
  Profile profile(root_->path(), "version-quiet");
  App app(profile, {}, {}, L"--quiet --key-file key.txt");
  ASSERT_TRUE(app.started());
  WindowWatch watch(app);
  EXPECT_EQ(app.exitStatus(), 8);
  EXPECT_TRUE(watch.stop().empty());
  EXPECT_FALSE(exists(profile.log()));
}

TEST_F(EndToEnd, CompleteRunFromAnEmptyProfile) {
  // Chinese, a space, an apostrophe and brackets in the home folder's path.
  first_ = new Profile(root_->path(), "张 O'Neil [测试]");
  const Profile& p = *first_;
  // A stale relay left in the user's environment, which our environment (as
  // Explorer gave it) holds as well; a Path with a reference in it.
  ASSERT_TRUE(writeUserValue(L"ANTHROPIC_BASE_URL", RawValue::text(REG_SZ, L"https://old.example")));
  ASSERT_TRUE(writeUserValue(L"Path", RawValue::text(REG_EXPAND_SZ, L"%SystemRoot%\\e2e;")));
  const std::size_t seenBefore = messagesSeen(base).size();
  App app(p, {L"ANTHROPIC_BASE_URL=https://old.example"});
  ASSERT_TRUE(app.started());
  startWithKey(app, kKey);
  (void)app.finishPlainly();
  ASSERT_FALSE(HasFailure());

  // Claude Code is there and answers with the target version.
  win32::Win32ProcessLauncher launcher;
  ProcessSpec probe;
  probe.program = p.claudeExe();
  probe.args = {"--version"};
  probe.capture = Capture::Stdout;
  probe.timeLimit = std::chrono::seconds(30);
  ProcessOutcome version = launcher.run(probe);
  EXPECT_NE(version.output.find("2.1.296"), std::string::npos) << version.error.message();
  const std::string bash = p.gitFolder() + "\\bin\\bash.exe";
  EXPECT_TRUE(exists(p.gitFolder() + "\\extracted-by-test-double.txt"));

  // What we wrote: Claude Code's first start (the check's) turned "opus"
  // into "opus[1m]", and the setup put it back, keeping everything else.
  const std::string ours =
      "{\n"
      "  \"env\": {\n"
      "    \"ANTHROPIC_API_KEY\": \"\",\n"
      "    \"ANTHROPIC_AUTH_TOKEN\": \"" + kKey + "\",\n"
      "    \"ANTHROPIC_BASE_URL\": \"" + base + "\",\n"
      "    \"ANTHROPIC_CUSTOM_HEADERS\": \"\",\n"
      "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"claude-haiku-4-5\",\n"
      "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"claude-opus-4-7\",\n"
      "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"claude-sonnet-4-6\",\n"
      "    \"ANTHROPIC_SMALL_FAST_MODEL\": \"claude-haiku-4-5\",\n"
      "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\",\n"
      "    \"CLAUDE_CODE_GIT_BASH_PATH\": \"" + jsonEscaped(bash) + "\",\n"
      "    \"CLAUDE_CODE_OAUTH_TOKEN\": \"\",\n"
      "    \"DISABLE_AUTOUPDATER\": \"1\"\n"
      "  },\n"
      "  \"model\": \"opus\"\n"
      "}";
  const std::string settings = read(p.home + "\\.claude\\settings.json");
  EXPECT_TRUE(holdsWhatWeWrote(settings, ours)) << settings;
  // The relay had one request of each: the haiku tier's, and the default
  // one, for the opus tier's model without the long-context beta.
  std::vector<std::string> seen = messagesSeen(base);
  ASSERT_GE(seen.size(), seenBefore);
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenBefore));
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0].rfind(kKey + " claude-haiku-4-5 stream ", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1].rfind(kKey + " claude-opus-4-7 stream ", 0), 0u) << seen[1];
  EXPECT_EQ(seen[1].find("context-1m"), std::string::npos) << seen[1];
  std::string slashed = p.workspace();
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // Our flags, which Claude Code keeps when its check run adds its own state
  // (first start, machine and user ids) to the file.
  Result<json::Value> state = json::parse(read(p.home + "\\.claude.json"));
  ASSERT_TRUE(state.ok() && state.value.asObject()) << read(p.home + "\\.claude.json");
  const json::Object& top = *state.value.asObject();
  ASSERT_TRUE(top.count("hasCompletedOnboarding"));
  EXPECT_TRUE(top.at("hasCompletedOnboarding").asBool() && *top.at("hasCompletedOnboarding").asBool());
  ASSERT_TRUE(top.count("projects") && top.at("projects").asObject());
  for (const std::string& key : {slashed, p.workspace()}) {
    const json::Object& projects = *top.at("projects").asObject();
    ASSERT_TRUE(projects.count(key) && projects.at(key).asObject()) << key;
    const json::Object& project = *projects.at(key).asObject();
    ASSERT_TRUE(project.count("hasTrustDialogAccepted")) << key;
    EXPECT_TRUE(*project.at("hasTrustDialogAccepted").asBool()) << key;
  }
  // Nothing of the check stays: no conversation, nothing in the workspace.
  EXPECT_FALSE(exists(p.home + "\\.claude\\projects"));
  EXPECT_FALSE(exists(p.home + "\\.claude\\history.jsonl"));
  {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(widen(p.workspace() + "\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
        names.push_back(narrow(found.cFileName));
    while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_TRUE(names.empty()) << names.front();
  }

  // PowerShell was asked one thing only, the window the user asked for: the
  // Desktop and the shortcut came from the shell itself. The launch is not
  // waited for: its record may still be on its way.
  const std::string launch = launchScript(p.workspace(), p.claudeExe());
  std::vector<std::string> scripts;
  waitUntil([&] {
    scripts.clear();
    for (const PsCall& c : readPsCalls(widen(p.records))) scripts.push_back(c.get("script"));
    return !scripts.empty() && scripts.back() == launch;
  }, 10s);
  const std::string shortcut = p.desktop + "\\Claude Code.lnk";
  // The launch: Claude Code in the workspace, in a window of its own, which
  // no longer sees the stale relay and finds Claude Code on its Path.
  EXPECT_EQ(scripts, std::vector<std::string>{launch});
  EXPECT_TRUE(exists(shortcut));
  const std::string bin = p.home + "\\.local\\bin";
  const PsCall opened = readPsCalls(widen(p.records)).back();
  // The system folder's PowerShell, not the double first on the PATH it was given.
  EXPECT_EQ(lowerASCII(opened.get("exe")), lowerASCII(narrow(systemPowerShellPath())));
  int paths = 0;
  for (const std::string& entry : opened.all("env")) {
    EXPECT_NE(entry.rfind("ANTHROPIC_BASE_URL=", 0), 0u) << entry;
    if (entry.rfind("PATH=", 0) == 0 || entry.rfind("Path=", 0) == 0) {
      ++paths;
      EXPECT_EQ(entry.substr(5, bin.size() + 1), bin + ";") << entry;
    }
  }
  EXPECT_EQ(paths, 1);
  // The user's environment: the stale relay gone, the Path edited in place.
  EXPECT_FALSE(readUserValue(L"ANTHROPIC_BASE_URL").has_value());
  // The semicolon at its very end is gone; the rest is as it was.
  EXPECT_EQ(readUserValue(L"Path"), RawValue::text(REG_EXPAND_SZ, widen(bin) + L";%SystemRoot%\\e2e"));

  // The log, step by step, ending with the last step before the dialog.
  std::string log = read(p.log());
  const std::string steps[] = {
      "程序启动，目标版本 2.1.296，安装包 win32-x64\n",
      "Key 验证通过，可用模型 4 个\n",
      "模型：opus=claude-opus-4-7 sonnet=claude-sonnet-4-6 haiku=claude-haiku-4-5\n",
      "下载 " + base + "/@anthropic-ai/claude-code-win32-x64/-/claude-code-win32-x64-2.1.296.tgz\n",
      "安装完成，版本：2.1.296 (Claude Code)\n",
      "下载 " + base + "/-/binary/git-for-windows/v2.56.0.windows.2/PortableGit-2.56.0.2-64-bit.7z.exe\n",
      "开始解压 Git 到 " + p.gitFolder() + "\n",
      "便携版 Git 已就绪：" + bash + "\n",
      "删除旧环境变量 ANTHROPIC_BASE_URL：<nil>\n",
      "已创建桌面快捷方式：" + shortcut + "\n",
      "Claude Code 首次启动时把默认模型 opus 改成了 opus[1m]（100 万 token 的长上下文版），已改回 opus：",
      "检查通过：默认模型（opus 档）和快速模型（haiku 档）都经中转服务回答了，用时 ",
      "全部完成\n",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    size_t found = log.find("] " + step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n--- log:\n" << log;
    at = found;
  }
  EXPECT_EQ(at + std::string("] 全部完成\n").size(), log.size()) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

TEST_F(EndToEnd, SecondRunDownloadsNothingAndBacksUpTheSettings) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  const Profile& p = *first_;
  std::string before = read(p.home + "\\.claude\\settings.json");
  App app(p);
  startWithKey(app, kKey);
  std::vector<std::wstring> buttons;
  std::wstring text;
  HWND done = app.finalDialog(buttons, text);
  ASSERT_TRUE(done);
  pressCloseBox(done);  // closing it counts as 完成 as well
  EXPECT_EQ(app.exitStatus(), 0);

  std::string log = read(p.log());
  EXPECT_EQ(log.find("] 下载 "), std::string::npos) << log;
  EXPECT_NE(log.find("] Claude Code 已是目标版本：2.1.296"), std::string::npos) << log;
  EXPECT_NE(log.find("] 已有 Git Bash：" + p.gitFolder() + "\\bin\\bash.exe"), std::string::npos);
  std::vector<std::string> backups;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(widen(p.home + "\\.claude\\settings.json.bak-*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do backups.push_back(narrow(found.cFileName));
    while (FindNextFileW(find, &found));
    FindClose(find);
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(settings\.json\.bak-\d{8}-\d{6})")));
  EXPECT_EQ(read(p.home + "\\.claude\\" + backups[0]), before);

  // The default stays as the setup chose it: Claude Code's first start is
  // over, so nothing turns it into its long-context variant again.
  EXPECT_EQ(defaultModel(p), "opus");
  EXPECT_EQ(log.find("改回 opus"), std::string::npos) << log;
  // No first start to wait for: the default request started beside the
  // fast one, well before it ended.
  std::smatch times;
  ASSERT_TRUE(std::regex_search(log, times, std::regex(R"(快速模型 (\d+\.\d) 秒；默认模型 \d+\.\d 秒，第 (\d+\.\d) 秒开始)")))
      << log;
  EXPECT_LT(std::stod(times[2]), std::stod(times[1])) << times[0];
}

// A relay or key group that serves one of the two models and refuses the
// other: the dialog names the one refused, with the relay's message, says
// the other answered, and where the log is.
TEST_F(EndToEnd, AModelTheRelayRefusesIsNamedInTheDialog) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  const struct {
    const char* model;
    const char* refused;
    const char* answered;
  } cases[] = {
      {"claude-opus-4-7", "默认模型（opus 档）", "快速模型（haiku 档）"},
      {"claude-haiku-4-5", "快速模型（haiku 档）", "默认模型（opus 档）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    RelayRefuses refuses(base, "model", c.model);
    App app(*first_);
    startWithKey(app, kKey);
    std::vector<std::wstring> buttons;
    std::wstring text;
    HWND done = app.finalDialog(buttons, text);
    ASSERT_TRUE(done);
    const std::string shown = narrow(text);
    const std::string message = std::string("relay refuses model ") + c.model;
    EXPECT_EQ(buttons, std::vector<std::wstring>{L"完成"});
    EXPECT_NE(shown.find("还没能得到回答"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.refused) + "：Claude Code 收到的答复（HTTP 403）："), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(message), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.answered) + "：能正常回答"), std::string::npos) << shown;
    EXPECT_NE(shown.find(first_->log()), std::string::npos) << shown;
    pressButton(done, IDOK);
    EXPECT_EQ(app.exitStatus(), 0);
    const std::string log = read(first_->log());
    EXPECT_NE(log.find("] 检查未通过（"), std::string::npos) << log;
    EXPECT_NE(log.find("] " + std::string(c.refused) + "的运行结果："), std::string::npos) << log;
    EXPECT_NE(log.find(message), std::string::npos) << log;
    EXPECT_NE(log.find("] 全部完成\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos);
  }
}

// Claude Code's first start makes the opus tier's default its long-context
// variant, whose requests carry the context-1m beta. Put back before the
// default request, it is not asked for: a relay that refuses the beta gives
// the plain completion dialog, as the user's window will get its answers.
TEST_F(EndToEnd, ARelayWithoutTheLongContextBetaGivesThePlainDialog) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "没有长上下文");
  // A fresh profile, with Claude Code copied in from the first run.
  ASSERT_TRUE(files.createDirectories(profile.home + "\\.local\\bin").ok());
  ASSERT_TRUE(CopyFileW(widen(first_->claudeExe()).c_str(), widen(profile.claudeExe()).c_str(), FALSE));
  RelayRefuses refuses(base, "beta", "context-1m-2025-08-07");
  const std::size_t seenBefore = messagesSeen(base).size();
  App app(profile);
  startWithKey(app, kKey);
  (void)app.finishPlainly();

  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 检查通过："), std::string::npos) << log;
  EXPECT_NE(log.find("已改回 opus"), std::string::npos) << log;
  EXPECT_EQ(defaultModel(profile), "opus");
  std::vector<std::string> seen = messagesSeen(base);
  ASSERT_GE(seen.size(), seenBefore + 2) << ::testing::PrintToString(seen);
  for (std::size_t i = seenBefore; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].find("context-1m"), std::string::npos) << seen[i];
}

// A relay that passes on only the request features it knows, and refuses
// Claude Code's newest one in words that name nothing: the setup switches
// Claude Code's experimental request features off, the request answers, and
// the switch stays; the completion dialog is the plain one.
TEST_F(EndToEnd, ARelayThatRefusesANewerFeatureInPlainWordsGetsTheSwitch) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "不认新功能");
  withClaudeOfTheFirstRun(profile);
  RelayRefuses refuses(base, "beta", "afk-mode-2026-01-31");
  control("refusal=plain");
  const std::size_t seenBefore = messagesSeen(base).size();
  App app(profile);
  startWithKey(app, kKey);
  (void)app.finishPlainly();

  EXPECT_EQ(settingsVariable(profile, "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS"), std::optional<std::string>("1"));
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 中转服务拒绝了默认模型（opus 档）的请求本身（HTTP 400：Invalid request parameters）"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] 已在 Claude Code 的设置里加上 CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS=1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("后中转服务回答了，保留这个设置"), std::string::npos) << log;
  EXPECT_NE(log.find("] 检查通过："), std::string::npos) << log;
  // The refused feature was asked for first, and no longer once switched off.
  std::vector<std::string> seen = messagesSeen(base);
  ASSERT_GT(seen.size(), seenBefore);
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenBefore));
  // (Claude Code itself sends a refused default request once more without
  // its safeguards member, with the same betas.)
  const std::string shownSeen = ::testing::PrintToString(seen);
  auto opus = [](const std::string& line) { return line.find(" claude-opus-4-7 ") != std::string::npos; };
  auto first = std::find_if(seen.begin(), seen.end(), opus);
  auto last = std::find_if(seen.rbegin(), seen.rend(), opus);
  ASSERT_TRUE(first != seen.end() && last != seen.rend()) << shownSeen;
  EXPECT_NE(first->find("afk-mode-2026-01-31"), std::string::npos) << shownSeen;
  EXPECT_EQ(last->find("afk-mode-2026-01-31"), std::string::npos) << shownSeen;
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

// A relay that refuses every request for the default model, in the same
// plain words: the switch is tried, does not help and is taken out again, and
// the refusal is told as it came.
TEST_F(EndToEnd, ARelayThatRefusesTheDefaultModelKeepsNoSwitch) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "不认默认模型");
  withClaudeOfTheFirstRun(profile);
  RelayRefuses refuses(base, "model", "claude-opus-4-7");
  control("refusal=plain");
  App app(profile);
  startWithKey(app, kKey);
  std::vector<std::wstring> buttons;
  std::wstring text;
  HWND done = app.finalDialog(buttons, text);
  ASSERT_TRUE(done);
  const std::string shown = narrow(text);
  EXPECT_NE(shown.find("还没能得到回答"), std::string::npos) << shown;
  EXPECT_NE(shown.find("默认模型（opus 档）：Claude Code 收到的答复（HTTP 400）："), std::string::npos) << shown;
  EXPECT_NE(shown.find("Invalid request parameters"), std::string::npos) << shown;
  EXPECT_NE(shown.find("快速模型（haiku 档）：能正常回答"), std::string::npos) << shown;
  pressButton(done, IDOK);
  EXPECT_EQ(app.exitStatus(), 0);

  EXPECT_FALSE(settingsVariable(profile, "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS").has_value());
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("后仍未回答，已去掉这个设置"), std::string::npos) << log;
  EXPECT_NE(log.find("] 检查未通过（"), std::string::npos) << log;
}

// A proxy program the user once set HTTPS_PROXY for, not running now: the
// run says which variable names which proxy and that it does not answer; the
// user removes it, its value is kept, and Claude Code answers without it.
// (The relay under a name of its own: a loopback name is never proxied.)
TEST_F(EndToEnd, AProxyThatDoesNotAnswerIsNamedAndRemoved) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  const std::wstring exe = setting(L"KESTRUNE_E2E_DIRECT_EXE");
  ASSERT_FALSE(exe.empty()) << "run through scripts/test.sh";
  Profile profile(root_->path(), "代理没开");
  withClaudeOfTheFirstRun(profile);
  // Nothing listens on port 1.
  const std::wstring proxy = L"http://127.0.0.1:1";
  SavedUserValue saved(L"HTTPS_PROXY");
  ASSERT_TRUE(writeUserValue(L"HTTPS_PROXY", RawValue::text(REG_SZ, proxy)));
  App app(profile, {L"HTTPS_PROXY=" + proxy}, exe);
  ASSERT_TRUE(app.started());
  startWithKey(app, kKey);
  HWND question = app.window(L"代理没有响应", 60s);
  ASSERT_TRUE(question);
  std::wstring asked;
  for (HWND s : childrenOfClass(question, L"Static")) asked += windowText(s);
  EXPECT_NE(narrow(asked).find("环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:1 没有响应"), std::string::npos)
      << narrow(asked);
  EXPECT_EQ(buttonTexts(question), (std::vector<std::wstring>{L"删除代理设置", L"保留"}));
  pace();
  pressButton(question, IDOK);
  (void)app.finishPlainly();

  EXPECT_FALSE(readUserValue(L"HTTPS_PROXY").has_value());
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 删除代理设置：HTTPS_PROXY\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 检查通过："), std::string::npos) << log;
  // Its value kept where the log says.
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(log, kept, std::regex(R"(旧环境变量原来的值已保存到 (\S+\.txt))"))) << log;
  EXPECT_NE(read(kept[1]).find("HTTPS_PROXY=http://127.0.0.1:1\r\n"), std::string::npos) << read(kept[1]);
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

// A settings.json as Windows PowerShell 5.1 writes it, with a UTF-8 mark
// (Set-Content -Encoding UTF8) or in UTF-16 (Out-File, ">"), is the JSON it
// holds: through a complete run the user's keys stay beside ours.
TEST_F(EndToEnd, SettingsWithAByteOrderMarkKeepTheirKeysThroughACompleteRun) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  const Profile& p = *first_;
  const std::string path = p.home + "\\.claude\\settings.json";
  const std::string user =
      "{\"theme\": \"dark\", \"env\": {\"MY_PROXY\": \"http://代理:7890\"}, "
      "\"permissions\": {\"allow\": [\"Bash(ls)\"]}}\r\n";
  std::string utf16 = "\xFF\xFE";
  for (wchar_t c : widen(user)) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  const std::pair<const char*, std::string> encodings[] = {{"UTF-8 mark", "\xEF\xBB\xBF" + user},
                                                           {"UTF-16 LE", utf16}};
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(files.writeFile(path, bytes).ok());
    App app(p);
    startWithKey(app, kKey);
    ASSERT_TRUE(app.finish().came);

    const std::string written = read(path);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), '{');
    Result<json::Value> parsed = json::parse(written);
    ASSERT_TRUE(parsed.ok() && parsed.value.asObject()) << written;
    const json::Object& settings = *parsed.value.asObject();
    const json::Object* env = settings.at("env").asObject();
    ASSERT_TRUE(env) << written;
    EXPECT_EQ(*settings.at("theme").asString(), "dark");
    EXPECT_EQ(*env->at("MY_PROXY").asString(), "http://代理:7890");
    EXPECT_EQ(*env->at("ANTHROPIC_AUTH_TOKEN").asString(), kKey);
    const json::Array* allow = settings.at("permissions").asObject()->at("allow").asArray();
    ASSERT_TRUE(allow && !allow->empty());
    EXPECT_EQ(*(*allow)[0].asString(), "Bash(ls)");
    EXPECT_EQ(read(p.log()).find("不是合法 JSON"), std::string::npos);
  }
}

// A variable set for the whole PC (HKLM Session Manager\Environment) for as
// long as the scope lasts, as an administrator or another installer sets it.
class MachineVariable {
 public:
  MachineVariable(const std::wstring& name, const std::wstring& value) : name_(name) {
    const RawValue raw = RawValue::text(REG_SZ, value);
    ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineEnvironment, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                          nullptr) == ERROR_SUCCESS &&
          RegSetValueExW(key_, name.c_str(), 0, raw.type, raw.bytes.data(), static_cast<DWORD>(raw.bytes.size())) ==
              ERROR_SUCCESS;
  }
  ~MachineVariable() {
    if (!key_) return;
    RegDeleteValueW(key_, name_.c_str());
    RegCloseKey(key_);
  }
  MachineVariable(const MachineVariable&) = delete;
  MachineVariable& operator=(const MachineVariable&) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kMachineEnvironment =
      L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  std::wstring name_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// Another tool's key, subscription token, header, model and provider, set for
// the whole PC, and the key in our own environment too: none of them reaches
// the relay, neither in the check nor in a window Explorer opens later with
// all of them in its environment; the dialog names them for an administrator.
TEST_F(EndToEnd, OthersCredentialsAndChoicesNeverReachTheRelay) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "machine-wide");
  withClaudeCode(profile);
  const std::pair<const wchar_t*, const wchar_t*> machine[] = {
      {L"ANTHROPIC_API_KEY", L"sk-ant-machine-key"},
      {L"CLAUDE_CODE_OAUTH_TOKEN", L"sk-ant-oat01-subscription"},
      {L"ANTHROPIC_CUSTOM_HEADERS", L"X-Other-Tool: other-secret"},
      {L"ANTHROPIC_MODEL", L"claude-chosen-elsewhere"},
      {L"CLAUDE_CODE_USE_BEDROCK", L"1"},
  };
  std::vector<std::unique_ptr<MachineVariable>> set;
  for (const auto& [name, value] : machine) {
    set.push_back(std::make_unique<MachineVariable>(name, value));
    ASSERT_TRUE(set.back()->ok()) << narrow(name);
  }
  const std::size_t before = messagesSeen(base).size();
  const std::string shown = completeRun(profile, {L"ANTHROPIC_API_KEY=sk-ant-own-environment"});
  EXPECT_EQ(shown.find("还没能得到回答"), std::string::npos) << shown;
  EXPECT_NE(shown.find("这台电脑为所有用户设置了环境变量 ANTHROPIC_API_KEY、CLAUDE_CODE_OAUTH_TOKEN、"
                       "ANTHROPIC_CUSTOM_HEADERS、ANTHROPIC_MODEL、CLAUDE_CODE_USE_BEDROCK，"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("只有管理员能删除"), std::string::npos) << shown;

  const json::Object settings = jsonObject(profile.home + "\\.claude\\settings.json");
  ASSERT_TRUE(settings.count("env") && settings.at("env").asObject()) << read(profile.home + "\\.claude\\settings.json");
  const json::Object& env = *settings.at("env").asObject();
  const std::pair<const char*, const char*> off[] = {{"ANTHROPIC_API_KEY", ""},
                                                     {"CLAUDE_CODE_OAUTH_TOKEN", ""},
                                                     {"ANTHROPIC_CUSTOM_HEADERS", ""},
                                                     {"ANTHROPIC_MODEL", ""},
                                                     {"CLAUDE_CODE_USE_BEDROCK", "0"}};
  for (const auto& [name, value] : off) {
    const bool there = env.count(name) && env.at(name).asString();
    EXPECT_TRUE(there) << name;
    if (there) {
      EXPECT_EQ(*env.at(name).asString(), value) << name;
    }
  }

  // Claude Code as Explorer starts it from the shortcut: with every one of
  // them in its environment; the settings win.
  win32::Win32ProcessLauncher launcher;
  ProcessSpec window;
  window.program = profile.claudeExe();
  window.args = {"-p", "Reply with OK.", "--bare", "--tools", "", "--output-format", "json", "--no-session-persistence"};
  window.capture = Capture::StdoutAndStderr;
  window.timeLimit = std::chrono::seconds(90);
  window.workingFolder = profile.workspace();
  window.environmentChanges = {{"USERPROFILE", profile.home}, {"LOCALAPPDATA", profile.localAppData},
                               {"TEMP", profile.temp}, {"TMP", profile.temp},
                               {"CLAUDE_CODE_MAX_RETRIES", "0"}};
  for (const auto& [name, value] : machine) window.environmentChanges.emplace_back(narrow(name), narrow(value));
  ProcessOutcome answered = launcher.run(window);
  EXPECT_NE(answered.output.find("\"is_error\":false"), std::string::npos) << answered.output;

  const std::vector<std::string> seen = messagesSince(before);
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
  for (const std::string& line : seen) {
    EXPECT_NE(line.find(" x-api-key=- bearer=" + kKey + " custom=-"), std::string::npos) << line;
    EXPECT_EQ(line.find("sk-ant-"), std::string::npos) << line;
    EXPECT_EQ(line.find("claude-chosen-elsewhere"), std::string::npos) << line;
  }
  // The window's request is the default one: the opus tier's model.
  EXPECT_EQ(seen.back().rfind(kKey + " claude-opus-4-7 stream ", 0), 0u) << seen.back();
  const std::string log = read(profile.log());
  EXPECT_EQ(log.find("sk-ant-"), std::string::npos) << log;
}

// Another relay's guide put a model into the settings and the user's
// variables: the default request asks the opus tier's model, and afterwards
// neither is there; the variable's value is kept in the file the log names.
TEST_F(EndToEnd, AModelChosenByAnotherGuideIsCleared) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "other-guide");
  withClaudeCode(profile);
  const std::string settingsPath = profile.home + "\\.claude\\settings.json";
  ASSERT_TRUE(files.createDirectories(profile.home + "\\.claude").ok());
  ASSERT_TRUE(files.writeFile(settingsPath, R"({"env":{"ANTHROPIC_MODEL":"claude-other-guide","MY_VAR":"1"}})").ok());
  ASSERT_TRUE(writeUserValue(L"ANTHROPIC_MODEL", RawValue::text(REG_SZ, L"claude-other-guide")));
  const std::size_t before = messagesSeen(base).size();
  // Explorer handed us the user's variable as well.
  const std::string shown = completeRun(profile, {L"ANTHROPIC_MODEL=claude-other-guide"});
  EXPECT_NE(shown.find("✓  Claude Code 配置完成！"), std::string::npos) << shown;

  std::vector<std::string> seen = messagesSince(before);
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0].rfind(kKey + " claude-haiku-4-5 stream ", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1].rfind(kKey + " claude-opus-4-7 stream ", 0), 0u) << seen[1];

  const json::Object settings = jsonObject(settingsPath);
  ASSERT_TRUE(settings.count("env") && settings.at("env").asObject()) << read(settingsPath);
  EXPECT_FALSE(settings.at("env").asObject()->count("ANTHROPIC_MODEL")) << read(settingsPath);
  EXPECT_TRUE(settings.at("env").asObject()->count("MY_VAR"));
  EXPECT_FALSE(readUserValue(L"ANTHROPIC_MODEL").has_value());
  const std::string log = read(profile.log());
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(log, kept, std::regex(R"(\] 旧环境变量原来的值已保存到 (.*removed-variables-\d{8}-\d{6}\.txt)\n)")))
      << log;
  EXPECT_NE(read(kept[1]).find("\r\nANTHROPIC_MODEL=claude-other-guide\r\n"), std::string::npos) << read(kept[1]);
  EXPECT_NE(log.find("] 删除旧环境变量 ANTHROPIC_MODEL：<nil>\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("claude-other-guide"), std::string::npos) << log;
}

// CLAUDE_CONFIG_DIR moves Claude Code's settings and state: the setup writes
// them there, the check answers through them, and the profile's are not made.
TEST_F(EndToEnd, ClaudeCodesFolderMovedByCLAUDE_CONFIG_DIRIsTheOneConfigured) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "config-dir");
  withClaudeCode(profile);
  const std::string dir = profile.home + "\\别处的 claude";
  const std::string shown = completeRun(profile, {L"CLAUDE_CONFIG_DIR=" + widen(dir)});
  EXPECT_NE(shown.find("✓  Claude Code 配置完成！"), std::string::npos) << shown;

  const json::Object settings = jsonObject(dir + "\\settings.json");
  ASSERT_TRUE(settings.count("env") && settings.at("env").asObject()) << read(dir + "\\settings.json");
  const json::Object& env = *settings.at("env").asObject();
  EXPECT_EQ(*env.at("ANTHROPIC_AUTH_TOKEN").asString(), kKey);
  EXPECT_EQ(*env.at("ANTHROPIC_BASE_URL").asString(), base);
  EXPECT_EQ(*settings.at("model").asString(), "opus");
  const json::Object state = jsonObject(dir + "\\.claude.json");
  ASSERT_TRUE(state.count("projects") && state.at("projects").asObject()) << read(dir + "\\.claude.json");
  EXPECT_TRUE(state.at("projects").asObject()->count(profile.workspace()));
  // Claude Code's first start was seen there: the default it changed is back.
  EXPECT_TRUE(state.count("opusProMigrationComplete")) << read(dir + "\\.claude.json");
  EXPECT_FALSE(exists(profile.home + "\\.claude\\settings.json"));
  EXPECT_FALSE(exists(profile.home + "\\.claude.json"));
  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 环境变量 CLAUDE_CONFIG_DIR 指向 " + dir + "："), std::string::npos) << log;
  EXPECT_NE(log.find("] 检查通过："), std::string::npos) << log;
}

// A file where the Desktop's workspace should be: the workspace is made in
// the profile, and the home folder is never marked trusted.
TEST_F(EndToEnd, AFileInTheWorkspacesPlaceNeverMakesTheHomeTrusted) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "workspace-file");
  withClaudeCode(profile);
  ASSERT_TRUE(files.writeFile(profile.workspace(), "a file, not a folder").ok());
  const std::string instead = profile.home + "\\Claude Code工作区";
  // The window opens in it.
  std::vector<std::string> scripts;
  const std::string shown = completeRun(profile, {}, [&] {
    waitUntil([&] {
      scripts.clear();
      for (const PsCall& c : readPsCalls(widen(profile.records))) scripts.push_back(c.get("script"));
      return !scripts.empty();
    }, 10s);
  });
  EXPECT_EQ(scripts, std::vector<std::string>{launchScript(instead, profile.claudeExe())});
  EXPECT_NE(shown.find("没能在桌面创建「Claude Code工作区」文件夹，工作区改在 " + instead + "\n"), std::string::npos)
      << shown;

  const json::Object state = jsonObject(profile.home + "\\.claude.json");
  ASSERT_TRUE(state.count("projects") && state.at("projects").asObject()) << read(profile.home + "\\.claude.json");
  std::string slashedHome = profile.home;
  std::replace(slashedHome.begin(), slashedHome.end(), '\\', '/');
  std::vector<std::string> trusted;
  for (const auto& [folder, project] : *state.at("projects").asObject()) {
    const json::Object* entry = project.asObject();
    auto accepted = entry ? entry->find("hasTrustDialogAccepted") : json::Object::const_iterator();
    if (entry && accepted != entry->end() && accepted->second.asBool() && *accepted->second.asBool())
      trusted.push_back(folder);
  }
  std::string slashedInstead = instead;
  std::replace(slashedInstead.begin(), slashedInstead.end(), '\\', '/');
  EXPECT_EQ(trusted, (std::vector<std::string>{slashedInstead, instead}));
  for (const std::string& folder : trusted) {
    EXPECT_NE(folder, profile.home);
    EXPECT_NE(folder, slashedHome);
  }
}

TEST_F(EndToEnd, RefusedKeyThenAGoodOne) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  App app(*first_);
  startWithKey(app, "sk-status-401");
  HWND refused = app.window(L"验证失败");
  ASSERT_TRUE(refused);
  std::wstring text;
  for (HWND s : childrenOfClass(refused, L"Static")) text += windowText(s);
  EXPECT_NE(text.find(L"Key 验证失败：Key 无效或已被禁用（HTTP 401）"), std::wstring::npos);
  pressButton(refused, IDOK);
  ASSERT_TRUE(app.enterKey(kKey));
  ASSERT_TRUE(app.press(L"确认 API Key", IDOK));
  (void)app.finishPlainly();
  EXPECT_NE(read(first_->log()).find("] 全部完成\n"), std::string::npos);
}

TEST_F(EndToEnd, NetworkFailureThenCancelEndsSilently) {
  Profile profile(root_->path(), "network");
  App app(profile);
  startWithKey(app, "sk-status-500");
  HWND question = app.window(L"验证失败");
  ASSERT_TRUE(question);
  EXPECT_EQ(buttonTexts(question), (std::vector<std::wstring>{L"重试", L"取消"}));
  pressButton(question, IDCANCEL);
  EXPECT_EQ(app.exitStatus(), 0);
  EXPECT_TRUE(std::regex_match(read(profile.log()), std::regex(kStamp + "程序启动，目标版本 2\\.1\\.296，安装包 win32-x64\n")));
}

TEST_F(EndToEnd, GitFailureEndsInTheFailureDialogWithSettingsUntouched) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "git-fails");
  // Claude Code already in place (copied from the first run), so only Git
  // is missing; the mirror refuses it.
  win32::Win32Files files;
  ASSERT_TRUE(files.createDirectories(profile.home + "\\.local\\bin").ok());
  ASSERT_TRUE(CopyFileW(widen(first_->claudeExe()).c_str(), widen(profile.claudeExe()).c_str(), FALSE));
  ASSERT_TRUE(files.createDirectories(profile.home + "\\.claude").ok());
  const std::string settings = "{\"mine\": true}";
  ASSERT_TRUE(files.writeFile(profile.home + "\\.claude\\settings.json", settings).ok());
  control("git=fail");
  App app(profile);
  startWithKey(app, kKey);
  std::vector<std::wstring> buttons;
  std::wstring text;
  HWND failed = app.finalDialog(buttons, text);
  control("git=ok");
  ASSERT_TRUE(failed);
  std::string shown = narrow(text);
  EXPECT_EQ(shown.rfind("准备 Git 失败：", 0), 0u) << shown;
  const std::string tail = "排查日志：" + profile.log();
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
  pressButton(failed, IDOK);
  EXPECT_EQ(app.exitStatus(), 0);
  EXPECT_EQ(read(profile.home + "\\.claude\\settings.json"), settings);
  EXPECT_EQ(read(profile.log()).find("全部完成"), std::string::npos);
}

// A TEMP that names folders no longer there (a RAM disk not mounted, a
// cleaned profile) is made with its parents, and the Git download goes
// there; a Desktop redirected to a drive that is gone gets neither the work
// folder nor the shortcut: they go to the home folder's Desktop, and the
// completion dialog says which Desktop could not be reached and where they are.
TEST_F(EndToEnd, AMissingTempIsMadeAndADesktopOutOfReachIsTold) {
  ASSERT_TRUE(first_) << "needs the complete run first";
  Profile profile(root_->path(), "temp-and-desktop");
  const std::string usual = profile.desktop;
  ASSERT_TRUE(files.createDirectories(profile.home + "\\.local\\bin").ok());
  ASSERT_TRUE(CopyFileW(widen(first_->claudeExe()).c_str(), widen(profile.claudeExe()).c_str(), FALSE));
  ASSERT_TRUE(RemoveDirectoryW(widen(profile.temp).c_str()));
  profile.temp += "\\不在\\这里";
  profile.desktop = "Q:\\桌面";  // no such drive
  App app(profile);
  startWithKey(app, kKey);
  const App::Ending ending = app.finish();
  ASSERT_TRUE(ending.came);
  const std::string& shown = ending.text;

  const std::string log = read(profile.log());
  EXPECT_NE(log.find("] 临时文件夹 " + profile.temp + " 不存在，已创建\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 桌面文件夹 Q:\\桌面 无法访问（"), std::string::npos) << log;
  EXPECT_NE(log.find("），工作区和快捷方式改放在 " + usual + "\n"), std::string::npos) << log;
  EXPECT_NE(shown.find("  • 桌面文件夹 Q:\\桌面 现在无法访问，「Claude Code」图标和「Claude Code工作区」文件夹放在了 " +
                       usual + " 里\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("以后使用：双击 " + usual + " 里的「Claude Code」图标。\n文件默认放在 " + usual +
                       " 里的「Claude Code工作区」文件夹里。\n"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(files.status(usual + "\\Claude Code.lnk").ok());
  EXPECT_TRUE(files.status(usual + "\\Claude Code工作区").ok());
  EXPECT_NE(log.find("] 全部完成\n"), std::string::npos) << log;
}

// A TEMP that cannot be made (a file stands where one of its folders should
// be): there is no log and nothing can be downloaded, and the failure dialog
// says so in place of the log's path.
TEST_F(EndToEnd, ATempThatCannotBeMadeIsToldInTheFailureDialog) {
  Profile profile(root_->path(), "temp-blocked");
  ASSERT_TRUE(files.writeFile(profile.home + "\\占位", "").ok());
  profile.temp = profile.home + "\\占位\\Temp";
  App app(profile);
  startWithKey(app, kKey);
  const App::Ending ending = app.finish();
  ASSERT_TRUE(ending.came);
  const std::string& shown = ending.text;
  EXPECT_EQ(shown.rfind("安装 Claude Code 失败：\n", 0), 0u) << shown;
  const std::string tail =
      "），所以没有日志；本工具下载的安装包也要先放在那里。请接上它所在的磁盘，"
      "或把环境变量 TEMP 和 TMP 改成一个存在的文件夹（「系统属性」→「高级」→「环境变量」），然后重新运行本工具。";
  EXPECT_NE(shown.find("\n\n临时文件夹 " + profile.temp + " 不存在，也无法创建（mkdir " + profile.temp + ": "),
            std::string::npos)
      << shown;
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
  EXPECT_EQ(shown.find("排查日志"), std::string::npos) << shown;
  EXPECT_FALSE(files.status(profile.home + "\\.claude\\settings.json").ok());
}

}  // namespace
}  // namespace kestrune
