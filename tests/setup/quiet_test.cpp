#include "setup/quiet.h"

#include <gtest/gtest.h>

#include "doubles/memory_system.h"
#include "install/download.h"
#include "installed/uninstall_fixture.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(RunOptionsTest, TheQuietRunsOptionsAndTheirValues) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
    std::string keyFile, logFile, problem;
  };
  const std::string noPath = " 后面缺少文件的路径";
  const Case cases[] = {
      {{}, false, "", "", ""},
      {{"--quiet"}, true, "", "", ""},
      {{"--quiet", "--key-file", "D:\\密钥 文件.txt", "--log", "\\\\srv\\logs\\pc1.log"},
       true, "D:\\密钥 文件.txt", "\\\\srv\\logs\\pc1.log", ""},
      // In any order, among arguments it does not know.
      {{"--key-file", "k.txt", "extra", "--quiet"}, true, "k.txt", "", ""},
      // An option where its value should be is no value.
      {{"--key-file", "--quiet"}, true, "", "", "命令行里的 --key-file" + noPath},
      {{"--quiet", "--log"}, true, "", "", "命令行里的 --log" + noPath},
      // Options are exact, as Windows passes them.
      {{"--QUIET", "/quiet", "-quiet"}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunOptions options = readRunOptions(c.args);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.keyFile, c.keyFile);
    EXPECT_EQ(options.logFile, c.logFile);
    EXPECT_EQ(options.problem, c.problem);
  }
}

TEST(ExitCodeTest, AFatalErrorsCodeFollowsItsCauseThroughEveryWrap) {
  const Error diskFull = Error::make("write C:\\x: There is not enough space on the disk.", 112);
  const Error handleDiskFull = Error::make("write C:\\x: disk full", 39);
  const Error network = Error::make("重试 3 次仍未下载完成").onNetwork();
  const Error denied = Error::make("open C:\\x: Access is denied.", 5);
  struct Case {
    const char* what;
    Error error;
    ExitCode otherwise, expected;
  };
  const Case cases[] = {
      {"a full disk", diskFull, ExitCode::OtherFailure, ExitCode::DiskFull},
      {"a full disk, wrapped twice", Error::wrap("b", Error::wrap("a", handleDiskFull)), ExitCode::OtherFailure,
       ExitCode::DiskFull},
      {"the network", network, ExitCode::OtherFailure, ExitCode::Network},
      {"the network, wrapped", Error::wrap("安装 Claude Code 失败", network), ExitCode::OtherFailure,
       ExitCode::Network},
      {"anything else", denied, ExitCode::OtherFailure, ExitCode::OtherFailure},
      {"anything else, with the caller's code", denied, ExitCode::NoKey, ExitCode::NoKey},
      {"a mark on success is none", Error().onNetwork(), ExitCode::OtherFailure, ExitCode::OtherFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exitCodeFor(c.error, c.otherwise), c.expected);
  }
  // The numbers administrators' scripts test: fixed once given.
  const std::pair<ExitCode, int> numbers[] = {
      {ExitCode::Complete, 0},       {ExitCode::OtherFailure, 1}, {ExitCode::NoKey, 2},
      {ExitCode::KeyRefused, 3},     {ExitCode::NoUsableModel, 4}, {ExitCode::Network, 5},
      {ExitCode::DiskFull, 6},       {ExitCode::CheckFailed, 7},  {ExitCode::WindowsTooOld, 8},
      {ExitCode::AnotherCopyRunning, 1618},
  };
  for (const auto& [code, number] : numbers) EXPECT_EQ(static_cast<int>(code), number);
}

TEST(KeyFileTest, TheFirstLineAsNotepadAndPowerShellSaveIt) {
  auto utf16 = [](std::string_view ascii, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;  // what is read: untrimmed
  };
  const Case cases[] = {
      {"one line, no line break", "sk-abcdef123456", "sk-abcdef123456"},
      {"a line break, then more", "sk-abcdef123456\r\nsecond line\n", "sk-abcdef123456\r"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF  sk-abcdef123456\n", "  sk-abcdef123456"},
      {"UTF-16 LE (PowerShell 5.1's > and Out-File)", utf16("sk-abcdef123456\r\nx", true), "sk-abcdef123456\r"},
      {"UTF-16 BE", utf16("sk-abcdef123456\n", false), "sk-abcdef123456"},
      {"empty", "", ""},
      {"an empty first line", "\nsk-abcdef123456\n", ""},
      // Only the first line counts, however long the rest.
      {"a short first line before much more", "sk-abcdef123456\n" + std::string(100000, 'x'), "sk-abcdef123456"},
      {"a first line of the most a key may take", std::string(kKeyFileMostBytes, 'k'),
       std::string(kKeyFileMostBytes, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    files.files["D:\\key.txt"] = c.bytes;
    Result<std::string> line = readKeyFile(files, "D:\\key.txt");
    ASSERT_TRUE(line.ok()) << line.error.message();
    EXPECT_EQ(line.value, c.line);
    EXPECT_EQ(files.files["D:\\key.txt"], c.bytes);  // only read
  }
}

TEST(KeyFileTest, WhatIsNoKeyFileSaysSoWithoutItsContent) {
  const std::string path = "D:\\key.txt";
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no such file
    std::string message;
  };
  const Case cases[] = {
      {"no such file", std::nullopt, "读不了 Key 文件 D:\\key.txt：open D:\\key.txt: not found"},
      {"a first line longer than any key", "sk-" + std::string(kKeyFileMostBytes, 'k'),
       "Key 文件 D:\\key.txt 的第一行超过 4096 字节，不是 Key"},
      {"UTF-16 cut in the middle of a unit", std::string("\xFF\xFEs\0k\0-", 7),
       "Key 文件 D:\\key.txt 不是文本（UTF-16 的内容不完整）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    if (c.bytes) files.files[path] = *c.bytes;
    Result<std::string> line = readKeyFile(files, path);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error.message(), c.message);
    EXPECT_EQ(line.error.message().find("kkkk"), std::string::npos);
  }
}

// What the Settings › Apps entry's QuietUninstallString runs: no question,
// no dialog, and the code says whether everything of ours is gone.
TEST(QuietUninstallTest, RemovesWithoutADialogAndSaysWhetherAllWent) {
  struct Case {
    const char* what;
    bool installed;
    bool shortcutHeld;  // the Desktop shortcut cannot be deleted
    ExitCode code;
  };
  const Case cases[] = {
      {"everything of ours there", true, false, ExitCode::Complete},
      {"nothing of ours there", false, false, ExitCode::Complete},
      {"a shortcut that cannot be deleted", true, true, ExitCode::OtherFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledProfile profile;
    if (c.installed) profile.installEverything();
    if (c.shortcutHeld) profile.files.undeletable.insert(profile.desktopShortcut);
    EXPECT_EQ(runQuietUninstall(profile.services), c.code);

    EXPECT_TRUE(profile.dialogs.calls.empty()) << profile.dialogs.calls.front().text;
    const std::string log = profile.files.files[profile.env.temp + "\\kestrune-debug.log"];
    const std::string end = "] 静默卸载结束，退出码 " + std::to_string(static_cast<int>(c.code)) + "\n";
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    // The entry goes last, and only when all else went.
    EXPECT_EQ(profile.apps.entries.count(std::string(kAppEntryId)), c.shortcutHeld ? 1u : 0u);
    if (c.installed) {
      EXPECT_FALSE(profile.files.files.count(profile.claudeExe));
      EXPECT_TRUE(profile.files.files.count(profile.workspace + "\\我的文件.txt"));
    }
  }
}

}  // namespace
}  // namespace kestrune
