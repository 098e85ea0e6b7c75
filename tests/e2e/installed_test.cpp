// The setup as Windows knows it afterwards, end to end: the entry in
// Settings › Apps and the kept copy it runs, the Start menu shortcut, the
// repair that keeps the configured key, and the uninstall started with the
// entry's own command, also after being killed at several moments.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "base/paths.h"
#include "e2e_app.h"
#include "read_shortcut.h"
#include "user_registry.h"

namespace kestrune {
namespace {

using namespace kestrune::e2e;

const std::string kKey = "sk-body-full";
constexpr const wchar_t* kEntryKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvelune.Kestrune";

// The entry's values as the registry holds them, read without the product's code.
struct EntryValues {
  std::map<std::string, std::string> texts;
  std::map<std::string, DWORD> numbers;
};

std::optional<EntryValues> readEntry() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kEntryKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  EntryValues values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512, type = 0;
    BYTE data[8192];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    if (type == REG_SZ)
      values.texts[narrow(name)] = narrow(reinterpret_cast<const wchar_t*>(data));
    else if (type == REG_DWORD)
      values.numbers[narrow(name)] = *reinterpret_cast<const DWORD*>(data);
    else
      values.texts[narrow(name)] = "type " + std::to_string(type);
  }
  RegCloseKey(key);
  return values;
}

// No entry of ours in the shared prefix while a test runs, nor after it.
class NoEntry {
 public:
  NoEntry() { RegDeleteKeyW(HKEY_CURRENT_USER, kEntryKey); }
  ~NoEntry() { RegDeleteKeyW(HKEY_CURRENT_USER, kEntryKey); }
};

// A file held open as a virus scanner holds it: others may read it and run
// it, but not delete or rename it.
class Held {
 public:
  explicit Held(const std::string& path)
      : file_(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() { release(); }
  bool held() const { return file_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_;
};

// Killed outright, as "End task" kills it, with whatever it started.
void killOutright(App& app) {
  TreeEnd end = app.kill(5s);
  EXPECT_TRUE(end.unended.empty());
}

// The program and the arguments of an UninstallString: a quoted path, then the rest.
std::pair<std::wstring, std::wstring> commandOf(const std::string& command) {
  if (command.empty() || command[0] != '"') return {};
  const std::size_t close = command.find('"', 1);
  if (close == std::string::npos) return {};
  std::string rest = command.substr(close + 1);
  while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return {widen(command.substr(1, close - 1)), widen(rest)};
}

class Installed : public Suite {
 protected:
  std::string read(const std::string& path) { return files.readFile(path).value; }
  std::string kept(const Profile& p) const { return p.localAppData + "\\Corvelune\\Kestrune\\kestrune.exe"; }
  std::string record(const Profile& p) const {
    return p.localAppData + "\\Corvelune\\Kestrune\\install-record.json";
  }
  std::string settings(const Profile& p) const { return p.home + "\\.claude\\settings.json"; }

  // A complete run with the key typed in.
  void completeRun(const Profile& p) {
    App app(p);
    ASSERT_TRUE(app.started());
    startWithKey(app, kKey);
    (void)app.finishPlainly();
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_NE(read(p.log()).find("] 已登记到「设置 › 应用」：Claude Code（Corvelune 中转）\n"), std::string::npos)
        << read(p.log());
  }

  // The uninstall started with the entry's own UninstallString; `afterYes`
  // runs once the question is answered and may kill it (then true).
  std::string uninstall(const Profile& p, std::string* question = nullptr,
                        const std::function<bool(App&)>& afterYes = {}) {
    std::optional<EntryValues> entry = readEntry();
    EXPECT_TRUE(entry);
    if (!entry) return {};
    auto [exe, arguments] = commandOf(entry->texts["UninstallString"]);
    EXPECT_FALSE(exe.empty()) << entry->texts["UninstallString"];
    App app(p, {}, exe, arguments);
    EXPECT_TRUE(app.started());
    HWND asked = app.window(L"Kestrune", std::chrono::minutes(1));
    EXPECT_TRUE(asked);
    if (!asked) return {};
    EXPECT_EQ(buttonTexts(asked), (std::vector<std::wstring>{L"卸载", L"取消"}));
    std::wstring text;
    for (HWND s : childrenOfClass(asked, L"Static")) text += windowText(s);
    if (question) *question = narrow(text);
    pressButton(asked, IDOK);
    if (afterYes && afterYes(app)) return {};
    waitUntil([&] { return !IsWindow(asked); });
    App::Ending report = app.finish();
    if (report.came) {
      EXPECT_EQ(report.buttons, std::vector<std::wstring>{L"完成"}) << report.text;
    }
    return report.text;
  }

  SavedUserEnvironment environment_;
  NoEntry noEntry_;
  win32::Win32Files files;
};

TEST_F(Installed, RegisteredRepairedAndUninstalledFromItsEntry) {
  Profile p(root_->path(), "卸载 O'Neil [测试]");
  completeRun(p);

  // The entry, and the copy of kestrune.exe it runs.
  std::optional<EntryValues> entry = readEntry();
  ASSERT_TRUE(entry);
  const std::string copy = kept(p), quoted = "\"" + kept(p) + "\"";
  EXPECT_EQ(entry->texts["DisplayName"], "Claude Code（Corvelune 中转）");
  EXPECT_EQ(entry->texts["DisplayVersion"], "1.0.0.0 (Claude Code 2.1.296)");
  EXPECT_EQ(entry->texts["Publisher"], "Corvelune");
  EXPECT_EQ(entry->texts["DisplayIcon"], copy + ",0");
  EXPECT_EQ(entry->texts["InstallLocation"], p.localAppData + "\\Corvelune\\Kestrune");
  EXPECT_TRUE(std::regex_match(entry->texts["InstallDate"], std::regex(R"(20\d{6})"))) << entry->texts["InstallDate"];
  EXPECT_EQ(entry->texts["UninstallString"], quoted + " --uninstall");
  EXPECT_EQ(entry->texts["QuietUninstallString"], quoted + " --uninstall --quiet");
  EXPECT_EQ(entry->texts["ModifyPath"], quoted);
  EXPECT_EQ(entry->numbers["NoRepair"], 1u);
  // claude.exe alone is some 250 MB.
  EXPECT_GT(entry->numbers["EstimatedSize"], 250'000u);
  const std::string exe = read(narrow(setting(L"KESTRUNE_E2E_EXE")));
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(read(copy) == exe) << "the kept copy is not byte for byte the exe";

  // The Start menu's shortcut is the Desktop's.
  std::optional<ReadShortcut> desktop = readShortcut(p.desktop + "\\Claude Code.lnk");
  std::optional<ReadShortcut> start = readShortcut(p.programs + "\\Claude Code.lnk");
  ASSERT_TRUE(desktop && start);
  EXPECT_EQ(start->target, desktop->target);
  EXPECT_EQ(start->arguments, desktop->arguments);
  EXPECT_EQ(start->workingFolder, desktop->workingFolder);
  EXPECT_EQ(start->iconFile, desktop->iconFile);
  EXPECT_EQ(narrow(start->target), narrow(systemPowerShellPath()));

  // The repair: the configured key is offered, and kept, no key is typed.
  {
    App app(p);
    ASSERT_TRUE(app.press(L"Kestrune", IDOK));
    HWND offer = app.window(L"API Key");
    ASSERT_TRUE(offer);
    EXPECT_EQ(buttonTexts(offer), (std::vector<std::wstring>{L"继续使用已配置的 Key sk-…full", L"换一个新的 Key"}));
    pressButton(offer, IDOK);
    (void)app.finishPlainly();
  }
  EXPECT_NE(read(p.log()).find("] 全部完成\n"), std::string::npos) << read(p.log());

  // The user's own files beside ours, which the uninstall keeps.
  const std::string mine = p.workspace() + "\\我的笔记.txt";
  const std::string history = p.home + "\\.claude\\history.jsonl";
  const std::string project = p.home + "\\.claude\\projects\\D--work\\session.jsonl";
  ASSERT_TRUE(files.writeFile(mine, "笔记").ok());
  ASSERT_TRUE(files.writeFile(history, "{\"display\":\"hi\"}\n").ok());
  ASSERT_TRUE(files.createDirectories(parentFolder(project)).ok());
  ASSERT_TRUE(files.writeFile(project, "{}\n").ok());
  std::vector<std::string> backups;
  for (const std::string& name : files.filesIn(p.home + "\\.claude").value)
    if (name.rfind("settings.json.bak-", 0) == 0) backups.push_back(name);
  ASSERT_FALSE(backups.empty());

  // Killed right before the copy and the entry go (the copy is held, so its
  // move waits): the entry is still there, and it completes the uninstall.
  std::string question;
  {
    Held scanner(copy);
    ASSERT_TRUE(scanner.held());
    uninstall(p, &question, [&](App& app) {
      // The settings are the last removal before the copy's move.
      EXPECT_TRUE(waitUntil([&] { return read(p.log()).find("] 已删除 " + settings(p) + "，") != std::string::npos; },
                            std::chrono::minutes(1)));
      killOutright(app);
      return true;
    });
  }
  for (const std::string& listed :
       {"Claude Code 程序 " + p.claudeExe(), "便携版 Git " + p.gitFolder(), "用户 Path 里的 " + p.home + "\\.local\\bin",
        "快捷方式 " + p.desktop + "\\Claude Code.lnk", "快捷方式 " + p.programs + "\\Claude Code.lnk",
        settings(p) + " 里本工具写入的中转设置", std::string("「设置 › 应用」里的条目"), "工作区 " + p.workspace(),
        "排查日志 " + p.log()})
    EXPECT_NE(question.find(listed), std::string::npos) << listed << "\n" << question;
  // Killed that late, all else is gone already.
  ASSERT_TRUE(readEntry());
  ASSERT_TRUE(exists(copy));
  EXPECT_FALSE(exists(p.claudeExe()));
  EXPECT_FALSE(exists(p.gitFolder()));
  ASSERT_TRUE(exists(record(p)));
  const std::string report = uninstall(p);
  EXPECT_EQ(report.rfind("卸载完成。", 0), 0u) << report;
  // The record told it what the first run removed: nothing is said to be kept for want of one.
  EXPECT_EQ(report.find("没有找到安装记录"), std::string::npos) << report;

  // Exactly what was listed is gone.
  for (const std::string& gone : {p.claudeExe(), p.gitFolder(), p.desktop + "\\Claude Code.lnk",
                                  p.programs + "\\Claude Code.lnk", p.localAppData + "\\Corvelune\\Kestrune"})
    EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_FALSE(readEntry());
  // The copy that ran the uninstall left for the temporary folder.
  std::vector<std::string> moved;
  for (const std::string& name : files.filesIn(p.temp).value)
    if (std::regex_match(name, std::regex(R"(kestrune-uninstalled-\d{8}-\d{6}\.exe)"))) moved.push_back(name);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(read(p.temp + "\\" + moved[0]) == exe) << "the copy in the temporary folder is not the exe";
  std::optional<RawValue> path = readUserValue(L"Path");
  if (path) {
    EXPECT_EQ(narrow(reinterpret_cast<const wchar_t*>(path->bytes.data())).find(p.home + "\\.local\\bin"),
              std::string::npos);
  }
  Result<json::Value> left = json::parse(read(settings(p)));
  ASSERT_TRUE(left.ok() && left.value.asObject()) << read(settings(p));
  const json::Object& top = *left.value.asObject();
  if (auto env = top.find("env"); env != top.end() && env->second.asObject()) {
    for (const char* ours :
         {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_GIT_BASH_PATH", "ANTHROPIC_API_KEY"})
      EXPECT_FALSE(env->second.asObject()->count(ours)) << ours;
  }
  // And what is always kept is there.
  for (const std::string& stays : {mine, history, project, p.home + "\\.claude.json", p.log()})
    EXPECT_TRUE(exists(stays)) << stays;
  for (const std::string& backup : backups) EXPECT_TRUE(exists(p.home + "\\.claude\\" + backup)) << backup;
  EXPECT_EQ(read(mine), "笔记");
}

// What the setup did not make, or what was changed since, stays: a Git for
// Windows of the user's, a claude.exe of another version, and settings that
// now point at another relay, byte for byte. Killed while it asks, the next
// uninstall completes.
TEST_F(Installed, WhatIsNotOursOrWasChangedIsKept) {
  Profile p(root_->path(), "别的中转");
  const std::string gitForWindows = p.localAppData + "\\Programs\\Git\\bin\\bash.exe";
  ASSERT_TRUE(files.createDirectories(parentFolder(gitForWindows)).ok());
  ASSERT_TRUE(files.writeFile(gitForWindows, "Git for Windows").ok());
  completeRun(p);
  EXPECT_FALSE(exists(p.gitFolder()));

  // Claude Code of another version, and settings pointed elsewhere.
  ASSERT_TRUE(CopyFileW((ownFolder() + L"\\..\\e2e\\fake_portable_git.exe").c_str(), widen(p.claudeExe()).c_str(),
                        FALSE));
  const std::string theirs =
      "{\r\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://other.example\", \"ANTHROPIC_AUTH_TOKEN\": \"" + kKey +
      "\"}\r\n}\r\n";
  ASSERT_TRUE(files.writeFile(settings(p), theirs).ok());
  const std::string otherClaude = read(p.claudeExe());

  // Killed while the question is up: nothing has changed.
  {
    std::optional<EntryValues> entry = readEntry();
    ASSERT_TRUE(entry);
    auto [exe, arguments] = commandOf(entry->texts["UninstallString"]);
    App app(p, {}, exe, arguments);
    ASSERT_TRUE(app.window(L"Kestrune", std::chrono::minutes(1)));
    killOutright(app);
  }
  ASSERT_TRUE(readEntry());
  ASSERT_TRUE(exists(record(p)));

  const std::string report = uninstall(p);
  EXPECT_EQ(read(settings(p)), theirs);
  EXPECT_EQ(read(p.claudeExe()), otherClaude);
  EXPECT_EQ(read(gitForWindows), "Git for Windows");
  EXPECT_FALSE(exists(p.desktop + "\\Claude Code.lnk"));
  EXPECT_FALSE(readEntry());
  EXPECT_NE(report.find(settings(p) + "：Claude Code 已改为连接别的服务"), std::string::npos) << report;
  EXPECT_NE(report.find("Claude Code 程序 " + p.claudeExe() + "：现在的版本是"), std::string::npos) << report;
  EXPECT_NE(report.find("Git " + gitForWindows + "：不是本工具下载的"), std::string::npos) << report;
}

// Killed at its first removal (claude.exe held, so its removal waits), the
// next uninstall removes everything.
TEST_F(Installed, KilledAtItsFirstRemovalTheNextUninstallCompletes) {
  Profile p(root_->path(), "kill 卸载");
  completeRun(p);
  {
    Held scanner(p.claudeExe());
    ASSERT_TRUE(scanner.held());
    uninstall(p, nullptr, [&](App& app) {
      EXPECT_TRUE(waitUntil([&] { return read(p.log()).find("] 开始卸载\n") != std::string::npos; },
                            std::chrono::minutes(1)));
      killOutright(app);
      return true;
    });
  }
  // Killed that early, nothing is gone yet.
  ASSERT_TRUE(readEntry());
  EXPECT_TRUE(exists(p.claudeExe()));
  EXPECT_TRUE(exists(p.gitFolder()));
  EXPECT_TRUE(exists(p.desktop + "\\Claude Code.lnk"));
  const std::string report = uninstall(p);
  EXPECT_EQ(report.rfind("卸载完成。", 0), 0u) << report;
  for (const std::string& gone : {p.claudeExe(), p.gitFolder(), p.desktop + "\\Claude Code.lnk",
                                  p.localAppData + "\\Corvelune\\Kestrune"})
    EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_FALSE(readEntry());
}

}  // namespace
}  // namespace kestrune
