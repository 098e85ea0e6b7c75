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

// Folders and files made with the "\\?\" form, which reaches past MAX_PATH.
bool makeFolder(const std::string& path) {
  return CreateDirectoryW((L"\\\\?\\" + win32::widen(path)).c_str(), nullptr) != 0;
}
bool makeFile(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW((L"\\\\?\\" + win32::widen(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, nullptr);
  CloseHandle(file);
  return true;
}
bool existsLong(const std::string& path) {
  return GetFileAttributesW((L"\\\\?\\" + win32::widen(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A half-unpacked Git: nested folders, read-only files and folders, Chinese
// names, and paths longer than MAX_PATH, as a long profile folder gives.
TEST(Win32Files, RemoveTreeRemovesAFolderWithEverythingInIt) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string tree = temp.path() + "\\Portable Git.new";
  const std::string beside = temp.path() + "\\Portable Git.new 旁边.txt";
  ASSERT_TRUE(makeFile(beside));
  ASSERT_TRUE(makeFolder(tree));
  ASSERT_TRUE(makeFolder(tree + "\\bin"));
  ASSERT_TRUE(makeFile(tree + "\\bin\\bash.exe"));
  ASSERT_TRUE(makeFolder(tree + "\\usr"));
  ASSERT_TRUE(makeFile(tree + "\\usr\\只读.dll", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(makeFolder(tree + "\\只读目录"));
  ASSERT_TRUE(makeFile(tree + "\\只读目录\\a.txt"));
  ASSERT_TRUE(SetFileAttributesW(win32::widen(tree + "\\只读目录").c_str(), FILE_ATTRIBUTE_READONLY));
  std::string deep = tree;
  while (deep.size() < 400) {
    deep += "\\很长的目录名 long folder name";
    ASSERT_TRUE(makeFolder(deep)) << deep;
    ASSERT_TRUE(makeFile(deep + "\\文件.txt", FILE_ATTRIBUTE_READONLY)) << deep;
  }

  Error removed = files.removeTree(tree);
  EXPECT_TRUE(removed.ok()) << removed.message();
  EXPECT_FALSE(existsLong(tree));
  EXPECT_TRUE(existsLong(beside));  // a name that merely starts the same

  // Nothing there is success; a plain file goes as well.
  EXPECT_TRUE(files.removeTree(tree).ok());
  EXPECT_TRUE(files.removeTree(beside).ok());
  EXPECT_FALSE(existsLong(beside));
}

TEST(Win32Files, RemoveTreeGoesOnPastWhatItCannotRemove) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string tree = temp.path() + "\\树";
  ASSERT_TRUE(makeFolder(tree));
  ASSERT_TRUE(makeFolder(tree + "\\a"));
  ASSERT_TRUE(makeFolder(tree + "\\b"));
  ASSERT_TRUE(makeFile(tree + "\\a\\held.dll"));
  ASSERT_TRUE(makeFile(tree + "\\b\\free.dll"));
  ASSERT_TRUE(makeFile(tree + "\\z.txt"));
  // Held open without delete sharing, as a running program holds its DLLs.
  HANDLE held = CreateFileW(win32::widen(tree + "\\a\\held.dll").c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Error removed = files.removeTree(tree);
  CloseHandle(held);
  ASSERT_TRUE(removed.failed());
  EXPECT_EQ(removed.message().rfind("remove " + tree + "\\a\\held.dll: ", 0), 0u) << removed.message();
  EXPECT_NE(removed.systemCode(), 0u);
  EXPECT_TRUE(existsLong(tree + "\\a\\held.dll"));
  EXPECT_FALSE(existsLong(tree + "\\b"));
  EXPECT_FALSE(existsLong(tree + "\\z.txt"));

  // Once released, the rest goes.
  EXPECT_TRUE(files.removeTree(tree).ok());
  EXPECT_FALSE(existsLong(tree));
}

// A link at `link` to the folder `target` (`relative`: the target as seen
// from the link's folder). Windows makes a folder symbolic link. Wine 8 makes
// none (its CreateSymbolicLinkW does nothing and it has no junctions) but
// shows a Unix symbolic link to a folder as a reparse point, so there the
// system's own ln makes one. (A Unix link to a file it shows as the file.)
bool makeFolderLink(const std::string& link, const std::string& target, const std::string& relative) {
  std::wstring wideLink = win32::widen(link), wideTarget = win32::widen(target);
  if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) &&
      GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  std::wstring folderOfLink = wideLink.substr(0, wideLink.rfind(L'\\'));
  std::wstring name = wideLink.substr(wideLink.rfind(L'\\') + 1);
  std::wstring commandLine = L"ln -s \"" + win32::widen(relative) + L"\" \"" + name + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ln{};
  if (!CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, folderOfLink.c_str(), &startup, &ln))
    return false;
  CloseHandle(ln.hThread);
  CloseHandle(ln.hProcess);
  // A Unix program's handle does not tell when it has finished.
  for (int i = 0; i < 100; ++i) {
    DWORD attributes = GetFileAttributesW(wideLink.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Sleep(50);
  }
  return false;
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A link inside the folder to what lies outside it is never entered: what it
// points to stays, read-only attributes included, and the rest of the folder
// goes. The folder itself may be a link, too.
TEST(Win32Files, RemoveTreeNeverFollowsALinkOutOfTheFolder) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string outside = temp.path() + "\\用户的 文件";
  ASSERT_TRUE(makeFolder(outside));
  ASSERT_TRUE(makeFolder(outside + "\\子目录"));
  ASSERT_TRUE(makeFile(outside + "\\子目录\\重要.txt"));
  ASSERT_TRUE(makeFile(outside + "\\只读.txt", FILE_ATTRIBUTE_READONLY));
  const std::string tree = temp.path() + "\\PortableGit.new";
  ASSERT_TRUE(makeFolder(tree));
  ASSERT_TRUE(makeFolder(tree + "\\usr"));
  ASSERT_TRUE(makeFolder(tree + "\\bin"));
  ASSERT_TRUE(makeFile(tree + "\\bin\\bash.exe"));
  if (!makeFolderLink(tree + "\\usr\\到外面", outside, "../../用户的 文件"))
    GTEST_SKIP() << "this system makes no links for a test";
  const std::string wholeLink = temp.path() + "\\整个是链接";
  ASSERT_TRUE(makeFolderLink(wholeLink, outside, "用户的 文件"));

  Error removed = files.removeTree(tree);
  Error removedLink = files.removeTree(wholeLink);
  EXPECT_TRUE(existsLong(outside + "\\子目录\\重要.txt"));
  EXPECT_EQ(GetFileAttributesW(win32::widen(outside + "\\只读.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(existsLong(tree + "\\bin"));
  // Windows' RemoveDirectoryW removes a folder link whatever its target
  // holds. Wine 8's refuses one whose target is not empty ("目录非空"), so
  // there the links, and the folders holding them, stay.
  if (!underWine()) {
    EXPECT_TRUE(removed.ok()) << removed.message();
    EXPECT_FALSE(existsLong(tree));
    EXPECT_TRUE(removedLink.ok()) << removedLink.message();
    EXPECT_FALSE(existsLong(wholeLink));
  }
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
