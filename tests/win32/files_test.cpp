// The Win32 file and environment services on real folders with Chinese names.
#include <gtest/gtest.h>

#include "driver.h"
#include "platform/win32/system_win.h"
#include "platform/win32/wide.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(Win32Files, WritesReadsAndAppendsUnderChineseNames) {
  TempFolder temp;
  win32::Win32Files files;
  std::string dir = temp.path() + "\\用户 张三\\.claude";
  ASSERT_TRUE(files.createDirectories(dir).ok());
  ASSERT_TRUE(files.createDirectories(dir).ok());  // existing folder: success
  std::string path = dir + "\\设置.json";
  ASSERT_TRUE(files.writeFile(path, "{\n  \"a\": \"中文\"\n}").ok());
  EXPECT_EQ(files.readFile(path).value, "{\n  \"a\": \"中文\"\n}");
  ASSERT_TRUE(files.writeFile(path, "短").ok());  // replaces, not overlays
  EXPECT_EQ(files.readFile(path).value, "短");

  std::string log = temp.path() + "\\日志.log";
  ASSERT_TRUE(files.appendFile(log, "一\n").ok());
  ASSERT_TRUE(files.appendFile(log, "二\n").ok());
  EXPECT_EQ(files.readFile(log).value, "一\n二\n");
  ASSERT_TRUE(files.removeFile(log).ok());
  EXPECT_FALSE(files.readFile(log).ok());
}

TEST(Win32Files, ErrorsCarryThePathAndTheSystemText) {
  TempFolder temp;
  win32::Win32Files files;
  std::string missing = temp.path() + "\\没有\\文件.txt";
  auto read = files.readFile(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error.message().rfind("open " + missing + ": ", 0), 0u) << read.error.message();
  EXPECT_EQ(read.error.systemCode(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(files.removeFile(missing).ok());

  // A file where a folder should be.
  std::string blocker = temp.path() + "\\占位";
  ASSERT_TRUE(files.writeFile(blocker, "x").ok());
  Error made = files.createDirectories(blocker + "\\子目录");
  EXPECT_TRUE(made.failed());
  EXPECT_TRUE(files.createDirectories(blocker).failed());
}

TEST(Win32Files, AppendToAFileLockedByAnotherProgramFails) {
  TempFolder temp;
  win32::Win32Files files;
  std::string log = temp.path() + "\\锁定.log";
  ASSERT_TRUE(files.writeFile(log, "old\n").ok());
  // Another program holding the file without sharing, as an editor might.
  HANDLE held = CreateFileW(win32::widen(log).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Error appended = files.appendFile(log, "new\n");
  EXPECT_TRUE(appended.failed());
  EXPECT_EQ(appended.systemCode(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_EQ(files.readFile(log).value, "old\n");
}

bool exists(const std::string& path) {
  return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Win32Files, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  TempFolder temp;
  win32::Win32Files files;
  std::string settings = temp.path() + "\\settings.json";
  ASSERT_TRUE(files.writeFile(settings, "{\n  \"old\": true\n}").ok());
  // Held open without sharing, as another program might hold it.
  HANDLE held = CreateFileW(win32::widen(settings).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Error replaced = files.writeFile(settings, "{}");
  CloseHandle(held);
  ASSERT_TRUE(replaced.failed());
  EXPECT_NE(replaced.systemCode(), 0u);
  EXPECT_EQ(replaced.message().rfind("replace " + settings + ": ", 0), 0u) << replaced.message();
  EXPECT_EQ(files.readFile(settings).value, "{\n  \"old\": true\n}");
  EXPECT_FALSE(exists(settings + ".kestrune-new"));

  // A folder where the file should be.
  std::string folder = temp.path() + "\\是目录";
  ASSERT_TRUE(files.createDirectories(folder).ok());
  EXPECT_TRUE(files.writeFile(folder, "{}").failed());
  EXPECT_FALSE(exists(folder + ".kestrune-new"));

  // Once released, the same write goes through.
  EXPECT_TRUE(files.writeFile(settings, "{}").ok());
  EXPECT_EQ(files.readFile(settings).value, "{}");
}

TEST(Win32Environment, TempFolderHasNoTrailingSeparator) {
  win32::Win32Environment env;
  std::string temp = env.tempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  EXPECT_EQ(env.variable("KESTRUNE_SURELY_UNSET_VARIABLE"), std::nullopt);
  SetEnvironmentVariableW(L"KESTRUNE_测试", L"值 1");
  EXPECT_EQ(env.variable("KESTRUNE_测试"), "值 1");
}

}  // namespace
}  // namespace kestrune
