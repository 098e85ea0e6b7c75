// The shipped program killed outright (TerminateProcess, as a crash, a power
// cut or "End task" does) at the moments of an installation where a file is
// half made, in successive runs of one profile, and then one normal run.
// After every kill the user's two JSON files hold their old or their new text
// and claude.exe is the old one or exactly the package's; after the normal
// run it is complete and nothing an interrupted run left behind remains.
// Besides the variables of e2e_test.cpp it needs KESTRUNE_REAL_CLAUDE_TARBALL,
// the Linux path of the real package that the mirror serves.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "e2e_app.h"
#include "read_shortcut.h"
#include "install/claude_install.h"
#include "platform/win32/digest_win.h"
#include "platform/win32/process_win.h"
#include "user_registry.h"

namespace kestrune {
namespace {

using namespace kestrune::e2e;

// What an interrupted run may leave behind, by folder and Windows wildcard
// (with the one entry that belongs there, if any). The complete run that
// follows must have removed all of it.
enum class Where { Temp, BesideClaude, Corvelune, ClaudeFolder, Home, Desktop };
struct Leftover {
  Where where;
  const char* pattern;
  const char* except;
};
// A replacement claude.exe being written, or an old one moved aside.
const Leftover kBesideClaude = {Where::BesideClaude, "*", "claude.exe"};
const Leftover kLeftovers[] = {
    {Where::Temp, "*.part", nullptr},               // downloads stopped halfway
    {Where::Temp, "claude-code-*.tgz", nullptr},    // the Claude Code package
    {Where::Temp, "PortableGit*.7z.exe", nullptr},  // the portable Git archive
    kBesideClaude,
    {Where::Corvelune, "PortableGit.*", "PortableGit"},  // a Git unpacked beside its place
    {Where::ClaudeFolder, "*.kestrune-new", nullptr},  // settings written halfway
    {Where::Home, "*.kestrune-new", nullptr},       // .claude.json written halfway
    {Where::ClaudeFolder, "*.kestrune-old", nullptr},  // settings replaced halfway
    {Where::Home, "*.kestrune-old", nullptr},          // .claude.json replaced halfway
    {Where::Desktop, "*.kestrune-new", nullptr},       // the shortcut saved halfway
};

std::string folderOf(const Profile& p, Where where) {
  switch (where) {
    case Where::Temp: return p.temp;
    case Where::BesideClaude: return p.home + "\\.local\\bin";
    case Where::Corvelune: return p.localAppData + "\\Corvelune";
    case Where::ClaudeFolder: return p.home + "\\.claude";
    case Where::Home: return p.home;
    case Where::Desktop: return p.desktop;
  }
  return {};
}

// Names in the folder matching the wildcard, with their sizes.
std::map<std::string, std::int64_t> entries(const std::string& folder, const std::string& pattern) {
  std::map<std::string, std::int64_t> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(widen(folder + "\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..")
      found[narrow(name)] = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Whether the folder holds a name it did not hold before.
bool newNameIn(const std::string& folder, const std::map<std::string, std::int64_t>& before) {
  for (const auto& [name, size] : entries(folder, "*"))
    if (!before.count(name)) return true;
  return false;
}

std::vector<std::string> leftovers(const Profile& p, const Leftover& rule) {
  std::vector<std::string> found;
  for (const auto& [name, size] : entries(folderOf(p, rule.where), rule.pattern))
    if (!rule.except || name != rule.except) found.push_back(folderOf(p, rule.where) + "\\" + name);
  return found;
}

// The program killed as a crash kills it: the program first, so that it
// starts nothing more; whatever it started must end with it (its jobs end
// those on Windows), and anything still running a moment later is killed
// too, however late it was started, and fails the test.
void killOutright(App& app) {
  TreeEnd end = app.kill(5s);
  std::string outlived;
  for (const std::string& name : end.outlived) outlived += "\n  " + name;
  EXPECT_TRUE(end.outlived.empty()) << "still running 5 s after the run was killed:" << outlived;
  std::string unended;
  for (const std::string& name : end.unended) unended += "\n  " + name;
  ASSERT_TRUE(end.unended.empty()) << "could not be ended:" << unended;
}

class KilledRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(setting(L"KESTRUNE_E2E_EXE").empty()) << "run through scripts/test.sh";
    ASSERT_FALSE(setting(L"KESTRUNE_REAL_CLAUDE_TARBALL").empty()) << "run through scripts/test.sh";
    base = "https://localhost:" + narrow(setting(L"KESTRUNE_TEST_HTTPS_PORT"));
  }
  // The mirror at full speed again, whatever happened.
  void TearDown() override {
    if (!base.empty()) control(base, "throttle=0");
  }

  // The runs change the user's environment of the shared prefix; the test
  // leaves it as it found it.
  SavedUserValue path_{L"Path"};
  SavedUserValue apiKey_{L"ANTHROPIC_API_KEY"};
  SavedUserValue authToken_{L"ANTHROPIC_AUTH_TOKEN"};
  SavedUserValue baseURL_{L"ANTHROPIC_BASE_URL"};

  // The file's SHA-256, or nothing when there is no such file.
  std::optional<std::string> digestOf(const std::string& path) {
    if (!files.status(path).ok()) return std::nullopt;
    Result<std::string> digest = win32::Win32Digests(files).sha256File(path);
    EXPECT_TRUE(digest.ok()) << path << ": " << digest.error.message();
    return digest.value;
  }
  // The file's text, or nothing when there is no such file.
  std::optional<std::string> textOf(const std::string& path) {
    Result<std::string> text = files.readFile(path);
    if (!text.ok()) return std::nullopt;
    return text.value;
  }

  TempFolder root;
  win32::Win32Files files;
  std::string base;
};

const std::string kKey = "sk-body-full";

TEST_F(KilledRuns, EachKillLeavesOldOrNewAndTheNextCompleteRunCleansUp) {
  // package/claude.exe of the real package, taken out once with the product's
  // extractor: the only bytes a new claude.exe may have.
  std::string tarball = "Z:" + narrow(setting(L"KESTRUNE_REAL_CLAUDE_TARBALL"));
  std::replace(tarball.begin(), tarball.end(), '/', '\\');
  const std::string reference = root.path() + "\\package-claude.exe";
  ASSERT_TRUE(extractFromTgz(files, tarball, kClaudeMember, reference).ok());
  const std::optional<std::string> packageDigest = digestOf(reference);
  ASSERT_TRUE(packageDigest);
  (void)files.removeFile(reference);

  // The user's own files: settings with keys of their own and an env block,
  // Claude Code's state with a project of their own, and an earlier
  // claude.exe that does not answer with the target version.
  Profile p(root.path(), "李 kill [测试]");
  const std::string settingsPath = p.home + "\\.claude\\settings.json";
  const std::string statePath = p.home + "\\.claude.json";
  ASSERT_TRUE(files.createDirectories(p.home + "\\.claude").ok());
  ASSERT_TRUE(files.createDirectories(p.home + "\\.local\\bin").ok());
  ASSERT_TRUE(files.writeFile(settingsPath,
                              "{\r\n    \"theme\": \"dark\",\r\n"
                              "    \"env\": {\"MY_PROXY\": \"http://127.0.0.1:7890\", "
                              "\"ANTHROPIC_API_KEY\": \"sk-old\"},\r\n"
                              "    \"permissions\": {\"defaultMode\": \"acceptEdits\"},\r\n"
                              "    \"备注\": \"我自己的设置\"\r\n}\r\n")
                  .ok());
  // An id of the form Claude Code makes (64 hex digits), which it keeps when
  // the check starts it; a shorter one it replaces with its own.
  const std::string userId =
      "0123abcd4567ef890123abcd4567ef890123abcd4567ef890123abcd4567ef89";
  ASSERT_TRUE(files.writeFile(statePath,
                              "{\"numStartups\": 12, \"userID\": \"" + userId + "\", \"projects\": "
                              "{\"D:/我的项目\": {\"hasTrustDialogAccepted\": true, \"lastCost\": 0.5}}}")
                  .ok());
  ASSERT_TRUE(CopyFileW((ownFolder() + L"\\..\\e2e\\fake_portable_git.exe").c_str(),
                        widen(p.claudeExe()).c_str(), FALSE));

  // What a complete run writes: the relay's keys merged into the user's.
  const std::string bash = p.gitFolder() + "\\bin\\bash.exe";
  const std::string newSettings =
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
      "    \"DISABLE_AUTOUPDATER\": \"1\",\n"
      "    \"MY_PROXY\": \"http://127.0.0.1:7890\"\n"
      "  },\n"
      "  \"model\": \"opus\",\n"
      "  \"permissions\": {\n"
      "    \"defaultMode\": \"acceptEdits\"\n"
      "  },\n"
      "  \"theme\": \"dark\",\n"
      "  \"备注\": \"我自己的设置\"\n"
      "}";
  std::string slashed = p.workspace();
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string trusted = "{\n      \"hasTrustDialogAccepted\": true\n    }";
  std::map<std::string, std::string> projects = {
      {slashed, trusted},
      {p.workspace(), trusted},
      {"D:/我的项目", "{\n      \"hasTrustDialogAccepted\": true,\n      \"lastCost\": 0.5\n    }"}};
  std::string newState = "{\n  \"hasCompletedOnboarding\": true,\n  \"numStartups\": 12,\n  \"projects\": {\n";
  for (const auto& [key, value] : projects)
    newState += "    \"" + jsonEscaped(key) + "\": " + value +
                (key == projects.rbegin()->first ? "\n" : ",\n");
  newState += "  },\n  \"userID\": \"" + userId + "\"\n}";

  std::optional<std::string> settingsBefore = textOf(settingsPath);
  std::optional<std::string> stateBefore = textOf(statePath);
  std::optional<std::string> claudeBefore = digestOf(p.claudeExe());
  const std::string slowGitSignal = root.path() + "\\git-extraction-started";
  const std::string shortcut = p.desktop + "\\Claude Code.lnk";

  // Each moment: what the run is given, and when it has reached the moment.
  // `arm` is called just before the run starts and returns the condition.
  using Reached = std::function<bool()>;
  struct Moment {
    const char* name;
    bool throttled;  // the mirror sends slowly, so the download takes a while
    std::vector<std::wstring> environment;
    std::function<Reached()> arm;
    std::chrono::milliseconds poll;
  };
  const Moment moments[] = {
      {"download: the partial file has bytes", true, {},
       [&]() -> Reached {
         return [&] {
           for (const auto& [name, size] : entries(p.temp, "*.part"))
             if (size > 0) return true;
           return false;
         };
       },
       5ms},
      {"extraction of claude.exe: a file appears beside it", false, {},
       [&]() -> Reached {
         return [&] { return !leftovers(p, kBesideClaude).empty(); };
       },
       1ms},
      {"extraction of the portable Git: the extractor has run a while", false,
       {L"KESTRUNE_TEST_SLOW_GIT=" + widen(slowGitSignal)},
       [&]() -> Reached {
         return [&, since = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
           if (!exists(slowGitSignal)) return false;
           if (!since) since = std::chrono::steady_clock::now();
           return std::chrono::steady_clock::now() - *since > 1200ms;
         };
       },
       5ms},
      // Not the dated backup written before it: settings.json's own
      // temporary file, there until its replace is done, or the new text.
      {"settings write: settings.json's own replace", false, {},
       [&]() -> Reached {
         return [&, text = textOf(settingsPath)] {
           return !entries(p.home + "\\.claude", "settings.json.kestrune-*").empty() ||
                  textOf(settingsPath) != text;
         };
       },
       0ms},
      {"state file write: .claude.json changes or a file appears beside it", false, {},
       [&]() -> Reached {
         return [&, before = entries(p.home, "*"), text = textOf(statePath)] {
           return newNameIn(p.home, before) || textOf(statePath) != text;
         };
       },
       0ms},
      // The shell writes the shortcut under a side name, then it is renamed.
      {"shell steps: the Desktop shortcut is being saved", false, {},
       [&]() -> Reached {
         (void)files.removeFile(shortcut);
         return [&] { return exists(shortcut + ".kestrune-new") || exists(shortcut); };
       },
       0ms},
  };

  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    if (moment.throttled) control(base, "throttle=262144&for=60");
    Reached reached = moment.arm();
    {
      App app(p, moment.environment);
      ASSERT_TRUE(app.started());
      startWithKey(app, kKey);
      bool caught = false;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        if (reached()) {
          killOutright(app);
          caught = true;
          break;
        }
        // A run that ended before the moment shows its final dialog.
        if (i % 64 == 0 && app.window(L"Kestrune", 0ms)) break;
        if (moment.poll > 0ms) std::this_thread::sleep_for(moment.poll);
        else std::this_thread::yield();
      }
      ASSERT_TRUE(caught) << "the run never reached the moment; its log:\n"
                          << textOf(p.log()).value_or("");
    }
    if (moment.throttled) control(base, "throttle=0");
    (void)files.removeFile(slowGitSignal);

    std::optional<std::string> settings = textOf(settingsPath);
    EXPECT_TRUE(settings == settingsBefore || settings == newSettings)
        << "settings.json: " << (settings ? "[" + *settings + "]" : "(missing)");
    std::optional<std::string> state = textOf(statePath);
    EXPECT_TRUE(state == stateBefore || state == newState)
        << ".claude.json: " << (state ? "[" + *state + "]" : "(missing)");
    std::optional<std::string> claude = digestOf(p.claudeExe());
    EXPECT_TRUE(claude == claudeBefore || claude == packageDigest)
        << "claude.exe: " << claude.value_or("(missing)");
    settingsBefore = settings;
    stateBefore = state;
    claudeBefore = claude;
    // The shortcut is whole or not there, never a cut-off file.
    if (exists(shortcut)) {
      std::optional<ReadShortcut> link = readShortcut(shortcut);
      ASSERT_TRUE(link.has_value()) << "the shortcut cannot be read back";
      EXPECT_EQ(narrow(link->target), narrow(systemPowerShellPath()));
      EXPECT_EQ(narrow(link->workingFolder), p.workspace());
    }
  }

  // Then one normal run.
  App app(p);
  ASSERT_TRUE(app.started());
  startWithKey(app, kKey);
  (void)app.finishPlainly();
  ASSERT_FALSE(HasFailure());

  for (const Leftover& rule : kLeftovers)
    for (const std::string& path : leftovers(p, rule)) ADD_FAILURE() << "left behind: " << path;
  win32::Win32ProcessLauncher launcher;
  ProcessSpec probe;
  probe.program = p.claudeExe();
  probe.args = {"--version"};
  probe.capture = Capture::Stdout;
  probe.timeLimit = std::chrono::seconds(30);
  ProcessOutcome version = launcher.run(probe);
  EXPECT_NE(version.output.find("2.1.296"), std::string::npos) << version.error.message();
  EXPECT_EQ(digestOf(p.claudeExe()), packageDigest);
  // Our writes complete; the check's start of Claude Code may have added its
  // own state beside them.
  EXPECT_TRUE(holdsWhatWeWrote(textOf(settingsPath), newSettings))
      << textOf(settingsPath).value_or("(missing)");
  EXPECT_TRUE(holdsWhatWeWrote(textOf(statePath), newState)) << textOf(statePath).value_or("(missing)");
  // The Git in place is a whole one, not what a killed extraction had written.
  EXPECT_TRUE(exists(bash));
  EXPECT_TRUE(exists(p.gitFolder() + "\\extracted-by-test-double.txt"));
  std::optional<ReadShortcut> link = readShortcut(shortcut);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(narrow(link->target), narrow(systemPowerShellPath()));
}

}  // namespace
}  // namespace kestrune
