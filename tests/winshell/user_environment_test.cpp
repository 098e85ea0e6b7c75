#include "winshell/user_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "platform/command_line.h"
#include "winshell/ps_reader.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

class UserEnvironmentTest : public ::testing::Test {
 protected:
  std::string logText() { return files.files["L"]; }

  FakeProcesses processes;
  MemoryFiles files;
  FixedEnvironment environment;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, "L"};
  ShellServices services{processes, files, environment, log, "claude.exe"};
};

std::string read(const char* name) {
  return "[Environment]::GetEnvironmentVariable('" + std::string(name) + "','User')";
}
std::string remove(const char* name) {
  return "[Environment]::SetEnvironmentVariable('" + std::string(name) + "',$null,'User')";
}

TEST(UserVariableScripts, ExactText) {
  EXPECT_EQ(readUserVariableScript("ANTHROPIC_API_KEY"),
            "[Environment]::GetEnvironmentVariable('ANTHROPIC_API_KEY','User')");
  EXPECT_EQ(deleteUserVariableScript("ANTHROPIC_BASE_URL"),
            "[Environment]::SetEnvironmentVariable('ANTHROPIC_BASE_URL',$null,'User')");
}

TEST(PrependUserPathScript, ExactTextWithTheFolderEscapedOnce) {
  struct Case {
    const char* name;
    std::string folder;
    std::string escaped;
  };
  const Case cases[] = {
      {"spaces and Chinese", R"(C:\Users\李 雷\.local\bin)", R"(C:\Users\李 雷\.local\bin)"},
      {"apostrophe", R"(C:\Users\O'Neil\.local\bin)", R"(C:\Users\O''Neil\.local\bin)"},
      {"typographic quotes", R"(C:\Users\O’Brien‘‚‛\.local\bin)",
       R"(C:\Users\O’’Brien‘‘‚‚‛‛\.local\bin)"},
      {"brackets and percent signs", R"(D:\[x]\100%PATH%\bin)", R"(D:\[x]\100%PATH%\bin)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = prependUserPathScript(c.folder);
    EXPECT_EQ(script, "$d='" + c.escaped +
                          R"('; $p=[Environment]::GetEnvironmentVariable('Path','User'); if (-not $p) { $p='' }; if (($p -split ';') -notcontains $d) { [Environment]::SetEnvironmentVariable('Path', ($d + ';' + $p).TrimEnd(';'), 'User') })");
    auto literals = readPSLiterals(script);
    ASSERT_TRUE(literals.has_value());
    EXPECT_EQ(literals->front(), c.folder);
  }
}

TEST_F(UserEnvironmentTest, RemovesOnlyVariablesThatHoldSomethingAndLogsEachDeletion) {
  struct Run {
    std::string script;
    Capture capture;
  };
  struct Case {
    const char* name;
    std::vector<ProcessOutcome> answers;  // in order of the runs
    std::vector<Run> runs;
    std::string log;
  };
  const Error exit1 = Error::make("exit status 1");
  const Error missing = Error::make("exec: \"powershell\": executable file not found in %PATH%", 2);
  const Run readKey{read("ANTHROPIC_API_KEY"), Capture::Stdout};
  const Run readToken{read("ANTHROPIC_AUTH_TOKEN"), Capture::Stdout};
  const Run readURL{read("ANTHROPIC_BASE_URL"), Capture::Stdout};
  const Case cases[] = {
      {"none set: three reads, nothing logged", {{"", {}}, {"\r\n", {}}, {"", {}}},
       {readKey, readToken, readURL}, ""},
      {"base URL set in the user scope",
       {{"", {}}, {"", {}}, {"https://old.example\r\n", {}}, {"", {}}},
       {readKey, readToken, readURL, {remove("ANTHROPIC_BASE_URL"), Capture::None}},
       "[15:04:05.040] 删除旧环境变量 ANTHROPIC_BASE_URL：<nil>\n"},
      {"only spaces counts as absent", {{"   \r\n", {}}, {"\t", {}}, {"", {}}},
       {readKey, readToken, readURL}, ""},
      {"PowerShell missing", {{"", missing}, {"", missing}, {"", missing}},
       {readKey, readToken, readURL}, ""},
      {"a read's error is ignored, its output counts",
       {{"sk-old\r\n", exit1}, {"", {}}, {"", {}}, {"", {}}},
       {readKey, {remove("ANTHROPIC_API_KEY"), Capture::None}, readToken, readURL},
       "[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：<nil>\n"},
      {"all set, one deletion fails and the loop goes on",
       {{"a", {}}, {"", exit1}, {"b", {}}, {"", {}}, {"c", {}}, {"", {}}},
       {readKey,
        {remove("ANTHROPIC_API_KEY"), Capture::None},
        readToken,
        {remove("ANTHROPIC_AUTH_TOKEN"), Capture::None},
        readURL,
        {remove("ANTHROPIC_BASE_URL"), Capture::None}},
       "[15:04:05.040] 删除旧环境变量 ANTHROPIC_API_KEY：exit status 1\n"
       "[15:04:05.040] 删除旧环境变量 ANTHROPIC_AUTH_TOKEN：<nil>\n"
       "[15:04:05.040] 删除旧环境变量 ANTHROPIC_BASE_URL：<nil>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcesses fresh;
    for (const ProcessOutcome& answer : c.answers) fresh.then(answer);
    files.files.erase("L");
    removeOldEnvVars({fresh, files, environment, log, "claude.exe"});

    auto launches = fresh.launches();
    ASSERT_EQ(launches.size(), c.runs.size());
    for (std::size_t i = 0; i < launches.size(); ++i) {
      SCOPED_TRACE(i);
      const ProcessSpec& spec = launches[i].spec;
      EXPECT_TRUE(launches[i].waited);
      EXPECT_EQ(spec.program, "powershell");
      EXPECT_EQ(spec.args, (std::vector<std::string>{"-NoProfile", "-Command", c.runs[i].script}));
      EXPECT_EQ(spec.capture, c.runs[i].capture);
      EXPECT_TRUE(spec.hiddenWindow);
      EXPECT_EQ(spec.timeLimit.count(), 0);
    }
    EXPECT_EQ(logText(), c.log);
  }
}

TEST_F(UserEnvironmentTest, AddUserPathRunsThePathScriptAndReturnsItsErrorUnchanged) {
  const std::string folder = R"(C:\Users\O'Neil 李\.local\bin)";
  EXPECT_TRUE(addUserPath(services, folder).ok());
  processes.thenFail(Error::make("exit status 1"));
  Error failed = addUserPath(services, folder);
  EXPECT_EQ(failed.message(), "exit status 1");
  processes.thenFail(Error::make("exec: \"powershell\": executable file not found in %PATH%", 2));
  failed = addUserPath(services, folder);
  EXPECT_EQ(failed.message(), "exec: \"powershell\": executable file not found in %PATH%");
  EXPECT_EQ(failed.systemCode(), 2u);

  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 3u);
  for (const auto& launch : launches) {
    EXPECT_TRUE(launch.waited);
    EXPECT_EQ(launch.spec.args, (std::vector<std::string>{"-NoProfile", "-Command",
                                                          prependUserPathScript(folder)}));
    EXPECT_TRUE(launch.spec.hiddenWindow);
    EXPECT_EQ(launch.spec.capture, Capture::None);
    // One double-quoted word on the command line; its backslashes stay single.
    EXPECT_EQ(buildCommandLine(launch.spec.program, launch.spec.args),
              "powershell -NoProfile -Command \"" + prependUserPathScript(folder) + "\"");
  }
  EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace kestrune
