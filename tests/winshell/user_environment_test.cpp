#include "winshell/user_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doubles/memory_system.h"
#include "doubles/memory_user_variables.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kFolder = R"(C:\Users\李 O'Neil\.local\bin)";

TEST(UserPathWithFolder, PrependsUnlessAnEntryNamesTheFolderAndKeepsTheOldText) {
  // What expansion makes of an entry, as Windows would with our environment.
  const std::map<std::string, std::string> expansions = {
      {R"(%USERPROFILE%\.local\bin)", kFolder},
      {"%TOOLS%", R"(D:\a;)" + kFolder + ";E:\\b"},
      {R"(%JAVA_HOME%\bin)", R"(C:\Java\bin)"},
  };
  auto expand = [&](const std::string& entry) {
    auto it = expansions.find(entry);
    return it == expansions.end() ? entry : it->second;
  };
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> expected;  // nullopt: left as it is
  };
  const Case cases[] = {
      {"empty: the folder alone, no semicolon", "", kFolder},
      {"one entry", R"(D:\tools)", kFolder + R"(;D:\tools)"},
      {"trailing semicolons go", R"(D:\tools;;)", kFolder + R"(;D:\tools)"},
      {"only the very end is trimmed", R"(D:\a;;D:\b;)", kFolder + R"(;D:\a;;D:\b)"},
      {"a leading semicolon: no empty entry added", R"(;D:\tools)", kFolder + R"(;D:\tools)"},
      {"only semicolons: the folder alone", ";;", kFolder},
      {"variables are kept unexpanded", R"(%JAVA_HOME%\bin;D:\x)",
       kFolder + R"(;%JAVA_HOME%\bin;D:\x)"},
      {"present, other letter case, in the middle",
       R"(D:\x;c:\users\李 o'neil\.LOCAL\BIN;E:\y)", std::nullopt},
      {"present with a trailing backslash", R"(D:\x;)" + kFolder + R"(\)", std::nullopt},
      {"present, quoted and spaced", R"(D:\x; ")" + kFolder + R"(" ;E:\y)", std::nullopt},
      {"present as a variable reference", R"(D:\x;%USERPROFILE%\.local\bin)", std::nullopt},
      {"present inside what a variable stands for", R"(%TOOLS%;D:\x)", std::nullopt},
      {"a longer folder is another folder", kFolder + R"(2;D:\x)", kFolder + ";" + kFolder + R"(2;D:\x)"},
      {"the parent folder is another folder", R"(C:\Users\李 O'Neil\.local)",
       kFolder + R"(;C:\Users\李 O'Neil\.local)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userPathWithFolder(c.path, kFolder, expand), c.expected);
  }
}

class UserEnvironmentTest : public ::testing::Test {
 protected:
  std::string logText() { return files.files["L"]; }

  MemoryUserVariables variables;
  MemoryFiles files;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
};

TEST_F(UserEnvironmentTest, AddUserPathEditsTheRawValueAndKeepsItsType) {
  struct Case {
    const char* name;
    std::optional<UserVariable> before;
    std::optional<UserVariable> after;  // nullopt: as before, nothing written or announced
  };
  const Case cases[] = {
      {"no Path: created expandable", std::nullopt, UserVariable{kFolder, true}},
      {"empty plain Path", UserVariable{"", false}, UserVariable{kFolder, false}},
      {"plain Path: a reference in it is literal text, not the folder",
       UserVariable{R"(%USERPROFILE%\.local\bin;D:\x)", false},
       UserVariable{kFolder + R"(;%USERPROFILE%\.local\bin;D:\x)", false}},
      {"expandable Path keeps its references and type, not its trailing semicolon",
       UserVariable{R"(%JAVA_HOME%\bin;D:\x;)", true},
       UserVariable{kFolder + R"(;%JAVA_HOME%\bin;D:\x)", true}},
      {"expandable Path naming the folder through a reference",
       UserVariable{R"(D:\x;%USERPROFILE%\.local\bin)", true}, std::nullopt},
      {"folder present in another letter case", UserVariable{R"(D:\x;C:\USERS\李 O'NEIL\.local\bin\)", false},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryUserVariables fresh;
    fresh.ours = {{"USERPROFILE", R"(C:\Users\李 O'Neil)"}, {"JAVA_HOME", R"(C:\Java)"}};
    if (c.before) fresh.values["Path"] = *c.before;
    EXPECT_TRUE(addUserPath(fresh, log, kFolder).ok());
    std::optional<UserVariable> expected = c.after ? c.after : c.before;
    ASSERT_EQ(fresh.values.count("Path"), expected ? 1u : 0u);
    if (expected) {
      EXPECT_EQ(fresh.values["Path"].text, expected->text);
      EXPECT_EQ(fresh.values["Path"].expandable, expected->expandable);
    }
    EXPECT_EQ(fresh.announcements, c.after ? 1 : 0);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(UserEnvironmentTest, AddUserPathReturnsTheRegistryErrorUnchangedAndAnnouncesNothing) {
  variables.values["Path"] = {R"(D:\x)", true};
  variables.unreadable.insert("Path");
  Error failed = addUserPath(variables, log, kFolder);
  EXPECT_EQ(failed.message(), R"(read HKCU\Environment\Path: Access is denied.)");
  EXPECT_EQ(failed.systemCode(), 5u);

  variables.unreadable.clear();
  variables.unwritable.insert("Path");
  failed = addUserPath(variables, log, kFolder);
  EXPECT_EQ(failed.message(), R"(write HKCU\Environment\Path: Access is denied.)");
  EXPECT_EQ(variables.values["Path"].text, R"(D:\x)");
  EXPECT_EQ(variables.announcements, 0);
  EXPECT_EQ(logText(), "");
}

TEST_F(UserEnvironmentTest, AFolderThatIsNotAFullPathIsNeverAddedAndSaysSo) {
  // An unknown profile folder leaves claude.exe's folder relative.
  for (const char* folder : {R"(.local\bin)", R"(profile\.local\bin)", R"(\.local\bin)", ""}) {
    SCOPED_TRACE(folder);
    MemoryUserVariables fresh;
    fresh.values["Path"] = {R"(D:\x)", true};
    files.files.erase("L");
    EXPECT_TRUE(addUserPath(fresh, log, folder).ok());
    EXPECT_EQ(fresh.values["Path"].text, R"(D:\x)");
    EXPECT_EQ(fresh.announcements, 0);
    EXPECT_EQ(logText(), "[15:04:05.040] 用户目录未知，未把 Claude Code 加入 PATH\n");
  }
}

// Nothing is deleted before its value is kept in the file the log names; no
// value reaches the log.
TEST_F(UserEnvironmentTest, RemovesOnlyVariablesThatHoldSomethingKeepingTheirValuesFirst) {
  const std::string keep = "C:\\Users\\测试\\.claude\\removed-variables-20250102-150405.txt";
  const std::string heading(kRemovedVariablesHeading);
  const std::string savedLine = "[15:04:05.040] 旧环境变量原来的值已保存到 " + keep + "\n";
  struct Case {
    const char* name;
    std::map<std::string, UserVariable> before;
    std::set<std::string> unreadable, unwritable;
    bool keepFails;
    std::vector<std::string> removed;
    std::vector<std::string> left;
    std::string log;
    std::optional<std::string> kept;
  };
  const UserVariable old{"https://old.example", false};
  const UserVariable key{"sk-ant-用户自己的", false};
  const Case cases[] = {
      {"none set: nothing logged, nothing kept", {}, {}, {}, false, {}, {}, "", std::nullopt},
      {"base URL set", {{"ANTHROPIC_BASE_URL", old}, {"OTHER", old}}, {}, {}, false,
       {"ANTHROPIC_BASE_URL"}, {"OTHER"},
       savedLine + "[15:04:05.040] 删除旧环境变量 ANTHROPIC_BASE_URL：<nil>\n",
       heading + "ANTHROPIC_BASE_URL=https://old.example\r\n"},
      {"empty or only white space counts as absent",
       {{"ANTHROPIC_API_KEY", {"  \t", false}}, {"ANTHROPIC_AUTH_TOKEN", {"", true}}}, {}, {}, false, {},
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}, "", std::nullopt},
      {"one that cannot be read is left alone",
       {{"ANTHROPIC_API_KEY", old}, {"ANTHROPIC_AUTH_TOKEN", {"%X%", true}}}, {"ANTHROPIC_API_KEY"},
       {}, false, {"ANTHROPIC_AUTH_TOKEN"}, {"ANTHROPIC_API_KEY"},
       savedLine + "[15:04:05.040] 删除旧环境变量 ANTHROPIC_AUTH_TOKEN：<nil>\n",
       heading + "ANTHROPIC_AUTH_TOKEN=%X%\r\n"},
      {"all set, one deletion fails and the loop goes on",
       {{"ANTHROPIC_API_KEY", key}, {"ANTHROPIC_AUTH_TOKEN", old}, {"ANTHROPIC_BASE_URL", old}}, {},
       {"ANTHROPIC_API_KEY"}, false, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"}, {"ANTHROPIC_API_KEY"},
       savedLine +
           "[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：delete HKCU\\Environment\\ANTHROPIC_API_KEY: "
           "Access is denied.\n"
           "[15:04:05.040] 删除旧环境变量 ANTHROPIC_AUTH_TOKEN：<nil>\n"
           "[15:04:05.040] 删除旧环境变量 ANTHROPIC_BASE_URL：<nil>\n",
       heading + "ANTHROPIC_API_KEY=sk-ant-用户自己的\r\nANTHROPIC_AUTH_TOKEN=https://old.example\r\n"
                 "ANTHROPIC_BASE_URL=https://old.example\r\n"},
      {"the other names asked for, in the order asked",
       {{"ANTHROPIC_MODEL", {"claude-other", false}}, {"CLAUDE_CODE_USE_BEDROCK", {"1", false}}}, {}, {},
       false, {"ANTHROPIC_MODEL", "CLAUDE_CODE_USE_BEDROCK"}, {},
       savedLine + "[15:04:05.040] 删除旧环境变量 ANTHROPIC_MODEL：<nil>\n"
                   "[15:04:05.040] 删除旧环境变量 CLAUDE_CODE_USE_BEDROCK：<nil>\n",
       heading + "ANTHROPIC_MODEL=claude-other\r\nCLAUDE_CODE_USE_BEDROCK=1\r\n"},
      {"the values cannot be kept: nothing is deleted",
       {{"ANTHROPIC_API_KEY", key}, {"ANTHROPIC_BASE_URL", old}}, {}, {}, true, {},
       {"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"},
       "[15:04:05.040] 保存旧环境变量失败，没有删除它们：write " + keep +
           ": There is not enough space on the disk.\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryUserVariables fresh;
    fresh.values = c.before;
    fresh.unreadable = c.unreadable;
    fresh.unwritable = c.unwritable;
    files.files.clear();
    files.directories.clear();
    files.diskFullAt.clear();
    if (c.keepFails) files.diskFullAt[keep] = 10;
    const std::vector<std::string> names = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",
                                            "ANTHROPIC_MODEL", "CLAUDE_CODE_USE_BEDROCK"};
    EXPECT_EQ(removeOldEnvVars(fresh, files, log, keep, names), c.removed);
    std::vector<std::string> left;
    for (const auto& [name, value] : fresh.values) left.push_back(name);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(fresh.announcements, c.removed.empty() ? 0 : 1);
    EXPECT_EQ(logText(), c.log);
    if (c.kept) {
      EXPECT_EQ(files.files[keep], *c.kept);
      EXPECT_EQ(files.directories.count("C:\\Users\\测试\\.claude"), 1u);
    } else {
      EXPECT_EQ(files.files.count(keep), 0u);
    }
  }
}

// Which of the names a scope holds: only values with more than white space,
// and only from the scope asked; one that cannot be read is not held.
TEST(VariablesHeld, NamesTheValuesOfTheScopeAskedInTheOrderAsked) {
  MemoryUserVariables variables;
  variables.values = {{"A", {"x", false}}, {"B", {" \t", false}}, {"C", {"%Y%", true}}, {"D", {"x", false}}};
  variables.unreadable = {"D"};
  variables.machine = {{"C", {"1", false}}, {"E", {"z", false}}, {"F", {"", false}}};
  const std::vector<std::string> names = {"F", "E", "D", "C", "B", "A"};
  EXPECT_EQ(variablesHeld(variables, names, false), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(variablesHeld(variables, names, true), (std::vector<std::string>{"E", "C"}));
}

}  // namespace
}  // namespace kestrune
