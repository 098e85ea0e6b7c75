// Both edits on real files in a temporary folder.
#include "config/claude_config.h"

#include <gtest/gtest.h>

#include <optional>

#include "build_constants.h"
#include "doubles/disk_files.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using testing::DiskFiles;
using testing::FixedClock;
using testing::FixedEnvironment;
using testing::MemoryFiles;
using testing::ScriptedDialogs;

constexpr const char* kLog = "C:\\T\\kestrune-debug.log";
// The tail of the log line for a file that is not valid JSON. It starts with a space because the
// tests put the file's path directly in front of it.
constexpr const char* kBrokenLine = " 不是合法 JSON，已备份后重写";

// The edits run on real files through DiskFiles, while the log goes to a separate MemoryFiles, so
// log output can be compared without a log file turning up in the folder listings. The services
// work on the fixture's own doubles: a test that changes env or clock after construction changes
// what the next call sees.
class ClaudeConfigTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so no test works on a
  // temporary folder that could not be made.
  void SetUp() override { ASSERT_TRUE(files.ready()); }

  // operator[] gives an empty string for a log that was never written, so comparing with "" means
  // that nothing was logged.
  std::string log() { return logFiles.files[kLog]; }

  DiskFiles files;
  MemoryFiles logFiles;
  FixedEnvironment env;  // home C:\Users\测试
  FixedClock clock;      // 2025-01-02 15:04:05
  ScriptedDialogs dialogs;
  // Members are initialised in the order of their declaration. The doubles must stay above
  // diagnostics, and diagnostics above services, because each is built from the ones before it.
  Diagnostics diagnostics{logFiles, clock, dialogs, kLog};
  ConfigServices services{files, env, clock, diagnostics};
};

class SettingsTest : public ClaudeConfigTest {
 protected:
  static constexpr const char* kFolder = "C:\\Users\\测试\\.claude";
  static constexpr const char* kPath = "C:\\Users\\测试\\.claude\\settings.json";

  // The usual call, with the last parameter left at its default: no variables named as held by
  // another scope. The three model names differ, so a mix-up between opus, sonnet and haiku shows
  // in the compared text.
  Error run() {
    return writeClaudeSettings(services, "sk-test", "m-opus", "m-sonnet", "m-haiku",
                               "D:\\Git\\bin\\bash.exe");
  }
  // Puts a file in place before the run. The folder has to be made first. An ASSERT that fails in
  // here leaves just this helper; the failure is recorded, but the calling test goes on.
  void existing(std::string_view bytes) {
    ASSERT_TRUE(files.createDirectories(kFolder).ok());
    ASSERT_TRUE(files.writeFile(kPath, bytes).ok());
  }
  // What a file holds when nothing but our own keys are in it.
  static std::string onlyOurs() {
    // The text is compared byte for byte: keys sorted, two spaces per level, no newline at the
    // end. The haiku name is expected twice, for the haiku variable and for the small fast model.
    // The path's backslashes are escaped once for JSON and once more for C++, so four here are two
    // in the file and one in the value.
    return "{\n"
           "  \"env\": {\n"
           "    \"ANTHROPIC_API_KEY\": \"\",\n"
           "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-test\",\n"
           "    \"ANTHROPIC_BASE_URL\": \"" + std::string(relayBaseURL) + "\",\n"
           "    \"ANTHROPIC_CUSTOM_HEADERS\": \"\",\n"
           "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"m-haiku\",\n"
           "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"m-opus\",\n"
           "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"m-sonnet\",\n"
           "    \"ANTHROPIC_SMALL_FAST_MODEL\": \"m-haiku\",\n"
           "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\",\n"
           "    \"CLAUDE_CODE_GIT_BASH_PATH\": \"D:\\\\Git\\\\bin\\\\bash.exe\",\n"
           "    \"CLAUDE_CODE_OAUTH_TOKEN\": \"\",\n"
           "    \"DISABLE_AUTOUPDATER\": \"1\"\n"
           "  },\n"
           "  \"model\": \"opus\"\n"
           "}";
  }
};

TEST_F(SettingsTest, NoFileNorFolderCreatesBothWithoutBackup) {
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(files.contents(kPath), onlyOurs());
  // The one name in the listing proves that no backup was made: there were no old bytes to keep.
  EXPECT_EQ(files.list(kFolder), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(log(), "");
}

TEST_F(SettingsTest, ForeignKeysSurviveAndTheOldBytesAreBackedUp) {
  // ANTHROPIC_AUTH_X and CLAUDE_CODE_GIT_BASH_PATHS closely resemble names the setup writes, so
  // they show that names are matched whole and not by prefix. Their values, a number and an array,
  // show that foreign values keep their type.
  const std::string old =
      "{\"permissions\":{\"allow\":[\"Bash(ls:*)\"]},\"model\":\"sonnet\",\"theme\":\"dark\","
      "\"env\":{\"ANTHROPIC_API_KEY\":\"old-key\",\"ANTHROPIC_AUTH_TOKEN\":\"old-token\","
      "\"ANTHROPIC_BASE_URL\":\"https://old.example\",\"ANTHROPIC_AUTH_X\":7,"
      "\"CLAUDE_CODE_GIT_BASH_PATHS\":[],\"HTTPS_PROXY\":\"http://proxy:8080\"}}";
  existing(old);
  ASSERT_TRUE(run().ok());

  // Foreign and own keys end up in one sorted order: ANTHROPIC_AUTH_X comes between
  // ANTHROPIC_AUTH_TOKEN and ANTHROPIC_BASE_URL. The top-level model goes from "sonnet" to "opus",
  // while permissions and theme keep their values and change in layout alone.
  const std::string expected =
      "{\n"
      "  \"env\": {\n"
      "    \"ANTHROPIC_API_KEY\": \"\",\n"
      "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-test\",\n"
      "    \"ANTHROPIC_AUTH_X\": 7,\n"
      "    \"ANTHROPIC_BASE_URL\": \"" + std::string(relayBaseURL) + "\",\n"
      "    \"ANTHROPIC_CUSTOM_HEADERS\": \"\",\n"
      "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"m-haiku\",\n"
      "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"m-opus\",\n"
      "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"m-sonnet\",\n"
      "    \"ANTHROPIC_SMALL_FAST_MODEL\": \"m-haiku\",\n"
      "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\",\n"
      "    \"CLAUDE_CODE_GIT_BASH_PATH\": \"D:\\\\Git\\\\bin\\\\bash.exe\",\n"
      "    \"CLAUDE_CODE_GIT_BASH_PATHS\": [],\n"
      "    \"CLAUDE_CODE_OAUTH_TOKEN\": \"\",\n"
      "    \"DISABLE_AUTOUPDATER\": \"1\",\n"
      "    \"HTTPS_PROXY\": \"http://proxy:8080\"\n"
      "  },\n"
      "  \"model\": \"opus\",\n"
      "  \"permissions\": {\n"
      "    \"allow\": [\n"
      "      \"Bash(ls:*)\"\n"
      "    ]\n"
      "  },\n"
      "  \"theme\": \"dark\"\n"
      "}";
  EXPECT_EQ(files.contents(kPath), expected);
  // The suffix is the fixed clock's time: 2025-01-02 15:04:05 becomes 20250102-150405. The old
  // text was on one line and must come back that way, so the backup has to be a copy of the bytes
  // and not the parsed value written out again.
  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-20250102-150405"), old);
  EXPECT_EQ(files.list(kFolder),
            (std::vector<std::string>{"settings.json", "settings.json.bak-20250102-150405"}));
  EXPECT_EQ(log(), "");
}

// The parameter is raw JSON text, pasted in as the value of "env".
class SettingsEnvOfWrongType : public SettingsTest,
                               public ::testing::WithParamInterface<const char*> {};

// An "env" that is not an object cannot take variables, so it gives way to a new one with
// everything onlyOurs() lists. The same run has an object as "model", which must be replaced by
// the text "opus".
TEST_P(SettingsEnvOfWrongType, IsReplacedByTheNineVariables) {
  existing(std::string("{\"env\":") + GetParam() + ",\"model\":{\"x\":1}}");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(files.contents(kPath), onlyOurs());
}

// One case for each other JSON type: text, array, null, number and boolean. The array holds an
// object with HTTPS_PROXY in it, and the result still equals onlyOurs(): nothing is picked out of
// a value of the wrong type.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsEnvOfWrongType,
                         ::testing::Values("\"ANTHROPIC_API_KEY=x\"", "[{\"HTTPS_PROXY\":\"p\"}]",
                                           "null", "3", "true"));

TEST_F(SettingsTest, TwoRunsLeaveTwoDatedBackups) {
  existing("{\"theme\":\"dark\"}");
  ASSERT_TRUE(run().ok());
  const std::string firstResult = files.contents(kPath);
  // Backup names are exact to the second. One second later the second run gets a name of its own,
  // ending in 150406; at the same time both runs would use the same name.
  clock.time.second = 6;
  ASSERT_TRUE(run().ok());

  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-20250102-150405"), "{\"theme\":\"dark\"}");
  // The second backup holds what the first run wrote, since each run copies the file as it finds
  // it.
  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-20250102-150406"), firstResult);
  // Running again on its own output with the same arguments gives the same bytes, so a repeated
  // setup does not pile up changes.
  EXPECT_EQ(files.contents(kPath), firstResult);
  EXPECT_EQ(files.list(kFolder).size(), 3u);
}

// An empty file is not the same as a missing one: it exists, so it gets the dated backup, and it
// is not valid JSON, so it is set aside as broken too. The settings are then written as if from
// nothing.
TEST_F(SettingsTest, EmptyFileLeavesBothBackupsAndOneLogLine) {
  existing("");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(files.list(kFolder),
            (std::vector<std::string>{"settings.json", "settings.json.bak-20250102-150405",
                                      "settings.json.bak-broken-20250102-150405"}));
  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-20250102-150405"), "");
  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-broken-20250102-150405"), "");
  EXPECT_EQ(log(), "[15:04:05.040] " + std::string(kPath) + kBrokenLine + "\n");
  EXPECT_EQ(files.contents(kPath), onlyOurs());
}

// With no home folder the path becomes relative, .claude\settings.json, with no separator in
// front. The run must not fail for it.
TEST_F(SettingsTest, EmptyHomeWritesBelowTheCurrentFolder) {
  env.home = "";
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(files.contents(".claude\\settings.json"), onlyOurs());
}

TEST_F(SettingsTest, FolderThatCannotBeMadeIsTheError) {
  // Just the parent folder is made, which leaves the name .claude free for a plain file. That file
  // then stands in the way when the folder is to be created.
  ASSERT_TRUE(files.createDirectories("C:\\Users\\测试").ok());
  ASSERT_TRUE(files.writeFile(kFolder, "a file named .claude").ok());
  Error e = run();
  EXPECT_TRUE(e.failed());
  // rfind with position 0 can match at the start alone, so this is a "starts with" check. The
  // system's reason after the colon is left open.
  EXPECT_EQ(e.message().rfind("mkdir C:\\Users\\测试\\.claude: ", 0), 0u) << e.message();
}

// Every variable that would take the user's requests, a credential or a
// header elsewhere, or to another model: a credential is always turned off;
// the others are taken out of "env" unless a scope the setup cannot clear
// holds them, and then turned off with the value Claude Code reads as off.
TEST(ClearVariables, EachNameIsRemovedOrTurnedOffAsItsScopeNeeds) {
  // One row per variable: its name, the text that turns it off, and whether it is written even
  // when no other scope holds it and "env" does not have it.
  struct Case {
    const char* name;
    const char* off;
    bool always;
  };
  const Case cases[] = {
      {"ANTHROPIC_API_KEY", "", true},
      {"CLAUDE_CODE_OAUTH_TOKEN", "", true},
      {"ANTHROPIC_CUSTOM_HEADERS", "", true},
      {"ANTHROPIC_MODEL", "", false},
      {"ANTHROPIC_DEFAULT_MODEL", "", false},
      {"ANTHROPIC_DEFAULT_FABLE_MODEL", "", false},
      {"CLAUDE_CODE_SUBAGENT_MODEL", "", false},
      {"CLAUDE_CODE_SUBAGENT_MODEL_FORCE", "0", false},
      {"CLAUDE_CODE_WORKFLOW_SUBAGENT_MODEL", "", false},
      {"CLAUDE_CODE_BG_CLASSIFIER_MODEL", "", false},
      {"CLAUDE_CODE_AUTO_MODE_MODEL", "", false},
      {"CLAUDE_CODE_USE_BEDROCK", "0", false},
      {"CLAUDE_CODE_USE_VERTEX", "0", false},
      {"CLAUDE_CODE_USE_FOUNDRY", "0", false},
      {"CLAUDE_CODE_USE_ANTHROPIC_AWS", "0", false},
      {"CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD", "0", false},
      {"CLAUDE_CODE_USE_MANTLE", "0", false},
      {"CLAUDE_CODE_USE_GATEWAY", "0", false},
      {"ANTHROPIC_UNIX_SOCKET", "", false},
  };
  // Ties the table to kClearedVariables: a name added there without a row here fails at once,
  // before the loop could pass without having looked at it.
  ASSERT_EQ(std::size(cases), std::size(kClearedVariables));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four combinations of "held by another scope" and "already in env". ANTHROPIC_MODEL, for
    // example, is taken out when not held, but when held it is written as "" even if "env" did not
    // have it before. ANTHROPIC_API_KEY ends up as "" in all four.
    for (const bool held : {false, true}) {
      for (const bool present : {false, true}) {
        json::Object env;
        env.insert_or_assign("HTTPS_PROXY", "http://proxy:8080");
        if (present) env.insert_or_assign(c.name, "set by another guide");
        // "OTHER" is in the held list each time although it is not one of the cleared variables.
        // It must not be added to "env": the list can ask for known names to be turned off, but
        // cannot bring in new ones.
        clearVariables(env, held ? std::vector<std::string>{"OTHER", c.name} : std::vector<std::string>{"OTHER"});
        EXPECT_EQ(*env.at("HTTPS_PROXY").asString(), "http://proxy:8080");
        EXPECT_FALSE(env.count("OTHER"));
        if (c.always || held) {
          // The two flags print as digits, so a failure that shows 10 means held but not present.
          ASSERT_TRUE(env.count(c.name)) << held << present;
          EXPECT_EQ(*env.at(c.name).asString(), c.off);
        } else {
          EXPECT_FALSE(env.count(c.name)) << present;
        }
      }
    }
  }
  EXPECT_EQ(clearedVariableNames().size(), std::size(cases));
}

// Covers the ways a variable is dealt with in one run: ANTHROPIC_MODEL is present and held, so it
// is emptied; CLAUDE_CODE_USE_BEDROCK is absent but held, so it is added as "0";
// CLAUDE_CODE_SUBAGENT_MODEL is present and not held, so it goes; ANTHROPIC_CUSTOM_HEADERS is
// emptied in any case. The top-level apiKeyHelper is removed as well.
TEST_F(SettingsTest, OthersGuidesOverridesGoAndWhatAnotherScopeHoldsIsTurnedOff) {
  existing(
      "{\"apiKeyHelper\":\"C:\\\\tools\\\\key.cmd\",\"env\":{\"ANTHROPIC_MODEL\":\"glm-4.6\","
      "\"CLAUDE_CODE_SUBAGENT_MODEL\":\"x\",\"ANTHROPIC_CUSTOM_HEADERS\":\"X-Key: mine\"},"
      "\"permissions\":{}}");
  ASSERT_TRUE(writeClaudeSettings(services, "sk-test", "m-opus", "m-sonnet", "m-haiku", "D:\\Git\\bin\\bash.exe",
                                  {"CLAUDE_CODE_USE_BEDROCK", "ANTHROPIC_MODEL"})
                  .ok());
  Result<json::Value> written = json::parse(files.contents(kPath));
  ASSERT_TRUE(written.ok() && written.value.asObject());
  // top and env point into written, so they must not be used once written is assigned again
  // further down. The local env also hides the fixture's environment of the same name.
  const json::Object& top = *written.value.asObject();
  EXPECT_FALSE(top.count("apiKeyHelper"));
  EXPECT_TRUE(top.count("permissions"));
  const json::Object& env = *top.at("env").asObject();
  EXPECT_EQ(*env.at("ANTHROPIC_MODEL").asString(), "");
  EXPECT_EQ(*env.at("CLAUDE_CODE_USE_BEDROCK").asString(), "0");
  EXPECT_EQ(*env.at("ANTHROPIC_CUSTOM_HEADERS").asString(), "");
  EXPECT_FALSE(env.count("CLAUDE_CODE_SUBAGENT_MODEL"));
  // The dated backup keeps what was there.
  EXPECT_NE(files.contents(std::string(kPath) + ".bak-20250102-150405").find("glm-4.6"), std::string::npos);

  // A variable found left afterwards is turned off as well, the rest kept.
  ASSERT_TRUE(neutraliseInSettings(services, {"CLAUDE_CODE_SUBAGENT_MODEL", "NOT_OURS"}).ok());
  // The file is read again because the call changes it on disk. The token and the Bedrock switch
  // of the first write must still be there, and NOT_OURS must not have been added.
  written = json::parse(files.contents(kPath));
  ASSERT_TRUE(written.ok() && written.value.asObject());
  const json::Object& after = *written.value.asObject()->at("env").asObject();
  EXPECT_EQ(*after.at("CLAUDE_CODE_SUBAGENT_MODEL").asString(), "");
  EXPECT_FALSE(after.count("NOT_OURS"));
  EXPECT_EQ(*after.at("ANTHROPIC_AUTH_TOKEN").asString(), "sk-test");
  EXPECT_EQ(*after.at("CLAUDE_CODE_USE_BEDROCK").asString(), "0");

  // All of them off already: the file is not written again.
  const std::string before = files.contents(kPath);
  // The extra newline works as a marker. The writer ends its text without one, so a rewrite would
  // remove it even if no value changed. That it is still there afterwards proves that the file was
  // not written.
  ASSERT_TRUE(files.writeFile(kPath, before + "\n").ok());
  ASSERT_TRUE(neutraliseInSettings(services, {"ANTHROPIC_API_KEY", "CLAUDE_CODE_SUBAGENT_MODEL"}).ok());
  EXPECT_EQ(files.contents(kPath), before + "\n");
}

// Claude Code reads its settings and keeps its state under CLAUDE_CONFIG_DIR
// when that is set; a path that is not a full one it would take relative to
// the folder it starts in, so it is not followed.
TEST(ClaudeFiles, FollowCLAUDE_CONFIG_DIRWhenItIsAFullPath) {
  // unfollowed is the value that was set but not used, and is empty when there is nothing to
  // report.
  struct Case {
    std::optional<std::string> dir;
    std::string folder, settings, state, unfollowed;
  };
  const std::string home = "C:\\Users\\测试";
  // An empty variable counts as unset, and a network path counts as a full one. The state file
  // moves differently from the settings: by default it is .claude.json in the home folder, beside
  // .claude, but with CLAUDE_CONFIG_DIR it lies inside that folder.
  const Case cases[] = {
      {std::nullopt, home + "\\.claude", home + "\\.claude\\settings.json", home + "\\.claude.json", ""},
      {"", home + "\\.claude", home + "\\.claude\\settings.json", home + "\\.claude.json", ""},
      {"D:\\配置\\claude", "D:\\配置\\claude", "D:\\配置\\claude\\settings.json",
       "D:\\配置\\claude\\.claude.json", ""},
      {"\\\\server\\share\\cc", "\\\\server\\share\\cc", "\\\\server\\share\\cc\\settings.json",
       "\\\\server\\share\\cc\\.claude.json", ""},
      {"cfg", home + "\\.claude", home + "\\.claude\\settings.json", home + "\\.claude.json", "cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.value_or("(unset)"));
    testing::FixedEnvironment env;
    // Set just when the case has a value, so that "unset" and "set to an empty text" are two
    // separate inputs.
    if (c.dir) env.variables["CLAUDE_CONFIG_DIR"] = *c.dir;
    EXPECT_EQ(claudeConfigFolder(env), c.folder);
    EXPECT_EQ(claudeSettingsFile(env), c.settings);
    EXPECT_EQ(claudeStateFile(env), c.state);
    EXPECT_EQ(unfollowedConfigDir(env), c.unfollowed);
    // The list of removed variables goes into the same folder as the settings, with the same kind
    // of time stamp as the backups.
    EXPECT_EQ(removedVariablesPath(env, testing::FixedClock().now()),
              c.folder + "\\removed-variables-20250102-150405.txt");
  }
}

TEST_F(ClaudeConfigTest, BothWritersWriteUnderCLAUDE_CONFIG_DIR) {
  // The folder does not exist yet and lies under the home folder. The writers must create it, and
  // one listing of the home folder can show that nothing was written to the usual places.
  const std::string dir = "C:\\Users\\测试\\别处\\claude";
  env.variables["CLAUDE_CONFIG_DIR"] = dir;
  ASSERT_TRUE(writeClaudeSettings(services, "sk-test", "m-opus", "m-sonnet", "m-haiku", "D:\\bash.exe").ok());
  ASSERT_TRUE(markOnboardingDone(services, "D:\\w").ok());
  EXPECT_EQ(files.list(dir), (std::vector<std::string>{".claude.json", "settings.json"}));
  EXPECT_NE(files.contents(dir + "\\settings.json").find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-test\""),
            std::string::npos);
  EXPECT_NE(files.contents(dir + "\\.claude.json").find("\"D:/w\""), std::string::npos);
  // Neither .claude nor .claude.json is here: both writers followed the variable.
  EXPECT_EQ(files.list("C:\\Users\\测试"), std::vector<std::string>{"别处"});
}

class OnboardingTest : public ClaudeConfigTest {
 protected:
  static constexpr const char* kPath = "C:\\Users\\测试\\.claude.json";
  // A path with backslashes, a space and characters outside ASCII, as it would appear as a key in
  // the JSON.
  static constexpr const char* kWorkspace = "D:\\Desktop\\Claude Code工作区";

  void existing(std::string_view bytes) {
    ASSERT_TRUE(files.createDirectories("C:\\Users\\测试").ok());
    ASSERT_TRUE(files.writeFile(kPath, bytes).ok());
  }
};

// The folder is entered under two keys, once with slashes and once with backslashes. They are
// different keys to JSON, and each gets the trust flag. The slash spelling comes first because '/'
// sorts before '\'.
TEST_F(OnboardingTest, NoFileGivesFlagAndBothSpellingsSlashFirst) {
  ASSERT_TRUE(markOnboardingDone(services, kWorkspace).ok());
  EXPECT_EQ(files.contents(kPath),
            "{\n"
            "  \"hasCompletedOnboarding\": true,\n"
            "  \"projects\": {\n"
            "    \"D:/Desktop/Claude Code工作区\": {\n"
            "      \"hasTrustDialogAccepted\": true\n"
            "    },\n"
            "    \"D:\\\\Desktop\\\\Claude Code工作区\": {\n"
            "      \"hasTrustDialogAccepted\": true\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(files.list("C:\\Users\\测试"), std::vector<std::string>{".claude.json"});
}

// The home folder trusted would open every repository under it, with its
// hooks and servers, without Claude Code's question: only the onboarding.
TEST_F(OnboardingTest, TheHomeFolderOrNoFolderIsNeverTrusted) {
  // Four ways to name no folder or the home folder: empty, exact, in lower case with a trailing
  // backslash, and with slashes. A plain text comparison would miss the last two, so the check has
  // to ignore case, the kind of separator and one at the end.
  const char* folders[] = {"", "C:\\Users\\测试", "c:\\users\\测试\\", "C:/Users/测试"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    // The file is put back for each spelling, so an entry wrongly added in one round cannot hide
    // in the next. D:/old shows that trust already given to other folders stays.
    existing("{\"projects\":{\"D:/old\":{\"hasTrustDialogAccepted\":true}}}");
    ASSERT_TRUE(markOnboardingDone(services, folder).ok());
    EXPECT_EQ(files.contents(kPath),
              "{\n"
              "  \"hasCompletedOnboarding\": true,\n"
              "  \"projects\": {\n"
              "    \"D:/old\": {\n"
              "      \"hasTrustDialogAccepted\": true\n"
              "    }\n"
              "  }\n"
              "}");
  }
  // A folder below it is trusted as usual.
  ASSERT_TRUE(markOnboardingDone(services, "C:\\Users\\测试\\Claude Code工作区").ok());
  EXPECT_NE(files.contents(kPath).find("\"C:/Users/测试/Claude Code工作区\""), std::string::npos);
}

// The two spellings start out differently. The slash entry is the text "junk" and is replaced by
// an object with the flag; the backslash entry is an object, so its flag changes to true while
// allowedTools and lastCost stay. C:/other is not the workspace and keeps its false.
TEST_F(OnboardingTest, ExistingStateKeepsEverythingElse) {
  existing(
      "{\"numStartups\":12,\"hasCompletedOnboarding\":false,\"userID\":\"u1\","
      "\"projects\":{"
      "\"C:/other\":{\"hasTrustDialogAccepted\":false,\"history\":[\"x\"]},"
      "\"D:/Desktop/Claude Code工作区\":\"junk\","
      "\"D:\\\\Desktop\\\\Claude Code工作区\":{\"allowedTools\":[],\"hasTrustDialogAccepted\":false,"
      "\"lastCost\":0.25}}}");
  ASSERT_TRUE(markOnboardingDone(services, kWorkspace).ok());
  EXPECT_EQ(files.contents(kPath),
            "{\n"
            "  \"hasCompletedOnboarding\": true,\n"
            "  \"numStartups\": 12,\n"
            "  \"projects\": {\n"
            "    \"C:/other\": {\n"
            "      \"hasTrustDialogAccepted\": false,\n"
            "      \"history\": [\n"
            "        \"x\"\n"
            "      ]\n"
            "    },\n"
            "    \"D:/Desktop/Claude Code工作区\": {\n"
            "      \"hasTrustDialogAccepted\": true\n"
            "    },\n"
            "    \"D:\\\\Desktop\\\\Claude Code工作区\": {\n"
            "      \"allowedTools\": [],\n"
            "      \"hasTrustDialogAccepted\": true,\n"
            "      \"lastCost\": 0.25\n"
            "    }\n"
            "  },\n"
            "  \"userID\": \"u1\"\n"
            "}");
  // No dated backup for this file.
  EXPECT_EQ(files.list("C:\\Users\\测试"), std::vector<std::string>{".claude.json"});
  EXPECT_EQ(log(), "");
}

// Without a backslash both spellings are the same text, so they fall together into one entry. The
// array in "projects" cannot hold entries by folder name and is replaced by an object.
TEST_F(OnboardingTest, FolderWithoutBackslashGivesOneEntry) {
  existing("{\"projects\":[1,2]}");
  ASSERT_TRUE(markOnboardingDone(services, "workspace").ok());
  EXPECT_EQ(files.contents(kPath),
            "{\n"
            "  \"hasCompletedOnboarding\": true,\n"
            "  \"projects\": {\n"
            "    \"workspace\": {\n"
            "      \"hasTrustDialogAccepted\": true\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(OnboardingTest, BrokenStateIsSetAsideAndReplaced) {
  // The comma before the closing brace makes this invalid JSON, although it looks nearly right.
  // The file is kept under the .bak-broken- name and a new state is written, with one line in the
  // log.
  existing("{\"projects\":{},}");
  ASSERT_TRUE(markOnboardingDone(services, "w").ok());
  EXPECT_EQ(files.contents(std::string(kPath) + ".bak-broken-20250102-150405"),
            "{\"projects\":{},}");
  EXPECT_EQ(log(), "[15:04:05.040] " + std::string(kPath) + kBrokenLine + "\n");
  EXPECT_EQ(files.contents(kPath),
            "{\n  \"hasCompletedOnboarding\": true,\n  \"projects\": {\n    \"w\": {\n"
            "      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
}

TEST_F(OnboardingTest, EmptyHomeWritesBelowTheCurrentFolder) {
  env.home = "";
  ASSERT_TRUE(markOnboardingDone(services, "C:\\w").ok());
  EXPECT_NE(files.contents(".claude.json").find("\"C:/w\""), std::string::npos);
}

TEST_F(OnboardingTest, StatePathThatIsAFolderIsTheError) {
  // A folder in the file's place is there but cannot be read: the read error.
  ASSERT_TRUE(files.createDirectories(kPath).ok());
  // The read fails before anything is written. Going on as if the file were missing would lose the
  // real reason, so the error keeps the system's text and its code, 5 for access denied.
  Error e = markOnboardingDone(services, kWorkspace);
  EXPECT_EQ(e.message(), "open C:\\Users\\测试\\.claude.json: Access is denied.");
  EXPECT_EQ(e.systemCode(), 5u);
  // The folder is still the one entry and nothing was put inside it, so no backup was tried
  // either.
  EXPECT_EQ(files.list("C:\\Users\\测试"), std::vector<std::string>{".claude.json"});
  EXPECT_TRUE(files.list(kPath).empty());
  EXPECT_EQ(log(), "");
}

// Claude Code's first start, as its state file records it, and the default
// model its migration changed: put back only where the change will stay.
class FirstStartTest : public ClaudeConfigTest {
 protected:
  static constexpr const char* kSettings = "C:\\Users\\测试\\.claude\\settings.json";
  static constexpr const char* kState = "C:\\Users\\测试\\.claude.json";
  // This replaces the base SetUp, so it has to call it to keep the check on the temporary folder.
  // The .claude folder is made here because the tests write settings into it directly.
  void SetUp() override {
    ClaudeConfigTest::SetUp();
    ASSERT_TRUE(files.createDirectories("C:\\Users\\测试\\.claude").ok());
  }
};

// As Claude Code 2.1.296 leaves it after its first start (shortened).
constexpr const char* kRecorded =
    R"({"hasCompletedOnboarding":true,"firstStartTime":"2026-12-16T22:18:23.074Z",)"
    R"("opusProMigrationComplete":true,"migrationVersion":14,"userID":"31c7"})";

// Two things must hold together: opusProMigrationComplete is the boolean true, and
// migrationVersion is there. One without the other is not enough, nor is the text "true". A file
// that does not parse or is not an object counts as not done, not as an error.
TEST_F(FirstStartTest, TheStateFileSaysWhetherItIsOver) {
  const struct {
    const char* name;
    std::optional<std::string> state;
    bool done;
  } cases[] = {
      {"recorded", kRecorded, true},
      {"no state file", std::nullopt, false},
      {"only our onboarding flags", R"({"hasCompletedOnboarding":true,"projects":{}})", false},
      {"the flag, the migrations not yet all run",
       R"({"opusProMigrationComplete":true,"firstStartTime":"x"})", false},
      {"the migrations run, the flag not set", R"({"migrationVersion":14})", false},
      {"the flag false", R"({"opusProMigrationComplete":false,"migrationVersion":14})", false},
      {"the flag not a boolean", R"({"opusProMigrationComplete":"true","migrationVersion":14})", false},
      {"a file cut short", R"({"opusProMigrationComplete":true,"migrationVersion":1)", false},
      {"not an object", "[1]", false},
      // Read as every reader of these files reads them.
      {"recorded, after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(kRecorded), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)files.removeFile(kState);
    if (c.state) {
      ASSERT_TRUE(files.writeFile(kState, *c.state).ok());
    }
    EXPECT_EQ(claudeFirstStartDone(services), c.done);
    // Looking changes nothing.
    const std::vector<std::string> there =
        c.state ? std::vector<std::string>{".claude", ".claude.json"} : std::vector<std::string>{".claude"};
    // The listing and the unchanged bytes show that this is a pure read: a broken state file is
    // neither set aside nor replaced here, unlike in markOnboardingDone.
    EXPECT_EQ(files.list("C:\\Users\\测试"), there);
    if (c.state) {
      EXPECT_EQ(files.contents(kState), *c.state);
    }
  }
  // Checked once after all cases, so it also covers the broken file: nothing is logged for it.
  EXPECT_EQ(log(), "");
}

TEST_F(FirstStartTest, TheLongContextDefaultIsPutBackOnceItWillStay) {
  // Claude Code's own rewrite of our file: its key order, its newline, a key of its own.
  const std::string migrated =
      "{\n  \"model\": \"opus[1m]\",\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://r\"},\n"
      "  \"permissions\": {\"deny\": []}\n}\n";
  // The expected text comes from our own writer again: keys sorted, no newline at the end, "opus"
  // without the suffix. A byte-order mark in front of the old file is gone as well.
  const std::string putBack =
      "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://r\"\n  },\n  \"model\": \"opus\",\n"
      "  \"permissions\": {\n    \"deny\": []\n  }\n}";
  // The model is put back when it is exactly "opus[1m]" and the first start is recorded as done.
  // If it is not done yet, the answer is NotYet and the file stays, as a change made now would not
  // last. Everything else is Kept, including "sonnet[1m]", a model that is not a text, broken
  // settings and no settings.
  const struct {
    const char* name;
    std::optional<std::string> settings;
    std::optional<std::string> state;
    DefaultModel found;
    std::optional<std::string> after;  // the settings afterwards
  } cases[] = {
      {"changed by the first start", migrated, kRecorded, DefaultModel::SetBack, putBack},
      {"changed, the first start not recorded yet", migrated, R"({"opusProMigrationComplete":true})",
       DefaultModel::NotYet, migrated},
      {"still ours", R"({"model":"opus"})", kRecorded, DefaultModel::Kept, R"({"model":"opus"})"},
      {"another model", R"({"model":"sonnet[1m]"})", kRecorded, DefaultModel::Kept,
       R"({"model":"sonnet[1m]"})"},
      {"no model", R"({"env":{}})", kRecorded, DefaultModel::Kept, R"({"env":{}})"},
      {"a model that is not a text", R"({"model":["opus[1m]"]})", kRecorded, DefaultModel::Kept,
       R"({"model":["opus[1m]"]})"},
      {"broken settings are not touched", R"({"model":"opus[1m]",)", kRecorded, DefaultModel::Kept,
       R"({"model":"opus[1m]",)"},
      {"no settings", std::nullopt, kRecorded, DefaultModel::Kept, std::nullopt},
      {"changed, after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + migrated, kRecorded, DefaultModel::SetBack,
       putBack},
      {"changed, the state after a byte-order mark", migrated, "\xEF\xBB\xBF" + std::string(kRecorded),
       DefaultModel::SetBack, putBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case, because a case without settings or state must not find those
    // of the case before. Removing a file that is not there is expected, so the result is ignored.
    for (const char* path : {kSettings, kState}) (void)files.removeFile(path);
    if (c.settings) {
      ASSERT_TRUE(files.writeFile(kSettings, *c.settings).ok());
    }
    if (c.state) {
      ASSERT_TRUE(files.writeFile(kState, *c.state).ok());
    }
    Result<DefaultModel> found = putBackDefaultModel(services);
    ASSERT_TRUE(found.ok()) << found.error.message();
    EXPECT_EQ(found.value, c.found);
    if (c.after) {
      EXPECT_EQ(files.contents(kSettings), *c.after);
    } else {
      // Without settings there is nothing to put back, and the call must not create the file.
      EXPECT_FALSE(files.status(kSettings).ok());
    }
    // No backup of any kind: nothing but the two files.
    const std::vector<std::string> there =
        c.settings ? std::vector<std::string>{"settings.json"} : std::vector<std::string>{};
    EXPECT_EQ(files.list("C:\\Users\\测试\\.claude"), there);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(FirstStartTest, ASettingsFileThatCannotBeWrittenIsTheError) {
  // A file system in memory that can be told to refuse one path, while the fixture's clock,
  // environment and diagnostics are used as they are.
  MemoryFiles memory;
  ConfigServices onMemory{memory, env, clock, diagnostics};
  memory.files[kSettings] = R"({"model":"opus[1m]"})";
  memory.files[kState] = kRecorded;
  memory.unwritable.insert(kSettings);
  Result<DefaultModel> found = putBackDefaultModel(onMemory);
  EXPECT_EQ(found.error.message(), std::string("open ") + kSettings + ": Access is denied.");
  // The refused write leaves the old text, so a later attempt finds the same state again.
  EXPECT_EQ(memory.files[kSettings], R"({"model":"opus[1m]"})");
}

// One variable of the settings' env set and undone, everything else kept,
// and what it was before handed back for the undo.
TEST_F(FirstStartTest, ASettingsVariableIsSetAndPutBackAsItWas) {
  // found tells "was not there" (no value) from "was there with this value". The undo depends on
  // the difference: the first means taking the variable out, the second writing the old value
  // back.
  const struct {
    const char* name;
    std::string before;
    std::optional<std::string> found;  // the value before, as handed back
    std::string set;                   // after setting it to "1"
  } cases[] = {
      {"not there", R"({"env":{"A":"x"},"model":"opus"})", std::nullopt,
       "{\n  \"env\": {\n    \"A\": \"x\",\n    \"SWITCH\": \"1\"\n  },\n  \"model\": \"opus\"\n}"},
      {"there with another value", R"({"env":{"SWITCH":"0"}})", "0", "{\n  \"env\": {\n    \"SWITCH\": \"1\"\n  }\n}"},
      {"no env at all", R"({"model":"opus"})", std::nullopt,
       "{\n  \"env\": {\n    \"SWITCH\": \"1\"\n  },\n  \"model\": \"opus\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files.writeFile(kSettings, c.before).ok());
    Result<std::optional<json::Value>> set = setSettingsVariable(services, "SWITCH", "1");
    ASSERT_TRUE(set.ok()) << set.error.message();
    ASSERT_EQ(set.value.has_value(), c.found.has_value());
    if (c.found) {
      ASSERT_TRUE(set.value->asString());
      EXPECT_EQ(*set.value->asString(), *c.found);
    }
    EXPECT_EQ(files.contents(kSettings), c.set);
    // The result of the first call is passed back unchanged as the new value. This call in turn
    // returns what it replaced, the "1" set before.
    Result<std::optional<json::Value>> undone = setSettingsVariable(services, "SWITCH", set.value);
    ASSERT_TRUE(undone.ok()) << undone.error.message();
    ASSERT_TRUE(undone.value && undone.value->asString());
    EXPECT_EQ(*undone.value->asString(), "1");
    Result<json::Value> back = json::parse(files.contents(kSettings));
    Result<json::Value> was = json::parse(c.before);
    // "env" must still be there after the undo, even where the file had none at first: it then
    // remains as an empty object. That is why the sizes are compared, with 0 for a missing one,
    // and not the whole files.
    const json::Object* env = back.value.asObject()->count("env") ? back.value.asObject()->at("env").asObject() : nullptr;
    ASSERT_TRUE(env);
    const json::Object* wasEnv = was.value.asObject()->count("env") ? was.value.asObject()->at("env").asObject() : nullptr;
    EXPECT_EQ(env->size(), wasEnv ? wasEnv->size() : 0u);
    if (c.found) {
      EXPECT_EQ(*env->at("SWITCH").asString(), *c.found);
    }
  }
  // A file that is not what was just written is left alone.
  for (const std::string& other : {std::string("not json"), std::string("[1]")}) {
    ASSERT_TRUE(files.writeFile(kSettings, other).ok());
    EXPECT_FALSE(setSettingsVariable(services, "SWITCH", "1").ok());
    EXPECT_EQ(files.contents(kSettings), other);
  }
  EXPECT_EQ(log(), "");
}

// The user's own value of the switch comes back as it was, whatever its
// type: a number or a boolean is the user's setting as much as a text.
TEST_F(FirstStartTest, TheUndoPutsBackTheUsersValueOfAnyType) {
  // The null case is the subtle one: a variable that is there with the value null must be handed
  // back as a value, not as "was not there", or the undo would delete it.
  for (const char* before : {R"({"env":{"SWITCH":1,"A":"x"}})", R"({"env":{"SWITCH":true}})",
                             R"({"env":{"SWITCH":null}})", R"({"env":{"SWITCH":"0"}})"}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(files.writeFile(kSettings, before).ok());
    auto set = setSettingsVariable(services, "SWITCH", "1");
    ASSERT_TRUE(set.ok()) << set.error.message();
    auto undone = setSettingsVariable(services, "SWITCH", set.value);
    ASSERT_TRUE(undone.ok()) << undone.error.message();
    // Writing changes the layout, so the old text is parsed and written out the same way before
    // the comparison. Equal bytes then mean equal values and types.
    EXPECT_EQ(files.contents(kSettings), json::serialize(json::parse(before).value).value);
  }
  EXPECT_EQ(log(), "");
}

// A file that is there but cannot be read (held by another program, denied)
// stops the step with the system's reason, and nothing is written: not the
// file, not a backup.
struct UnreadableCase {
  const char* name;
  std::string path;
  Error (*run)(const ConfigServices&);
};
// googletest finds this by its name and prints the short case name in messages instead of the raw
// bytes of the struct.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

// All in memory, because these tests need a file that exists and yet fails to open, and a disk
// that is full for one chosen path.
class UnreadableConfigFile : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  MemoryFiles files;
  MemoryFiles logFiles;
  FixedEnvironment env;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics diagnostics{logFiles, clock, dialogs, kLog};
  ConfigServices services{files, env, clock, diagnostics};
};

TEST_P(UnreadableConfigFile, StopsTheStepAndStaysAsItWas) {
  // Valid JSON, so nothing but the failed read can stop the step.
  const std::string held = "{\"env\":{\"HTTPS_PROXY\":\"p\"},\"projects\":{}}";
  files.files[GetParam().path] = held;
  // The Windows codes for a sharing violation, a locked region and access denied. Each must arrive
  // with its code and message unchanged.
  for (std::uint32_t code : {32u, 33u, 5u}) {
    const Error reason = Error::make("open " + GetParam().path + ": 原因 " + std::to_string(code), code);
    files.unreadable[GetParam().path] = reason;
    Error e = GetParam().run(services);
    EXPECT_EQ(e.message(), reason.message());
    EXPECT_EQ(e.systemCode(), code);
    // The whole map is compared, so a backup or a half-written file under any name would fail the
    // test.
    EXPECT_EQ(files.files, (std::map<std::string, std::string>{{GetParam().path, held}}));
    EXPECT_EQ(logFiles.files[kLog], "");
  }
}

// Each test of this fixture runs once for the settings and once for the state file. The case name
// becomes the end of the test name, so it may hold just characters that are allowed there.
INSTANTIATE_TEST_SUITE_P(
    Steps, UnreadableConfigFile,
    ::testing::Values(
        UnreadableCase{"settings", "C:\\Users\\测试\\.claude\\settings.json",
                       [](const ConfigServices& s) {
                         return writeClaudeSettings(s, "sk", "o", "s", "h", "C:\\bash.exe");
                       }},
        UnreadableCase{"state", "C:\\Users\\测试\\.claude.json",
                       [](const ConfigServices& s) { return markOnboardingDone(s, "C:\\w"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// On a full disk: a broken file without its complete backup stays as it is
// and stops the step; the dated backup of settings is best effort, logged.
TEST_P(UnreadableConfigFile, AFullDiskNeverCostsTheBrokenFile) {
  const std::string& path = GetParam().path;
  // One byte more than either backup can take.
  const std::string broken = std::string(10, '{');
  files.files[path] = broken;
  // The entry for the dated name matters for the settings alone, as the state file gets no dated
  // backup.
  for (const char* kind : {".bak-broken-", ".bak-"}) files.diskFullAt[path + kind + "20250102-150405"] = 9;
  Error e = GetParam().run(services);
  EXPECT_EQ(e.message(), path + " 不是合法 JSON，备份它失败，没有改动它：write " + path +
                             ".bak-broken-20250102-150405: There is not enough space on the disk.");
  // 112 is the Windows code for a full disk. It has to survive although the message gets a longer
  // text of our own in front.
  EXPECT_EQ(e.systemCode(), 112u);
  // No cut-off backup is left behind, and the broken file keeps its bytes. Overwriting it here
  // would have destroyed the last copy.
  EXPECT_EQ(files.files, (std::map<std::string, std::string>{{path, broken}}));

  // Room for the broken-file backup but not the dated one: the write goes on,
  // and the log says which copy is missing.
  logFiles.files.clear();
  files.diskFullAt.erase(path + ".bak-broken-20250102-150405");
  ASSERT_TRUE(GetParam().run(services).ok());
  EXPECT_EQ(files.files[path + ".bak-broken-20250102-150405"], broken);
  EXPECT_NE(files.files[path], broken);
  const std::string datedFailure = "备份 " + path + " 失败（继续写入，原有设置都会保留）：write " + path +
                                   ".bak-20250102-150405: There is not enough space on the disk.\n";
  const std::string brokenLine = path + kBrokenLine + "\n";
  // For the settings the dated copy is tried first, so its failure stands before the line about
  // the broken file. For the state file there is just the second line.
  EXPECT_EQ(logFiles.files[kLog], std::string(GetParam().name) == "settings"
                                      ? "[15:04:05.040] " + datedFailure + "[15:04:05.040] " + brokenLine
                                      : "[15:04:05.040] " + brokenLine);
}

}  // namespace
}  // namespace kestrune
