// The Win32 file and environment services on real folders with Chinese names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "config/claude_config.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "driver.h"
#include "platform/win32/environment_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/system_error.h"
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

// Another program holding a file open without sharing anything, as a
// scanner or an editor might; released when `release` is called or at the end.
class Holder {
 public:
  explicit Holder(const std::string& path)
      : handle_(CreateFileW(win32::widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (later_.joinable()) later_.join();
    release();
  }
  bool holding() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  void releaseAfter(DWORD milliseconds) {
    later_ = std::thread([this, milliseconds] {
      Sleep(milliseconds);
      release();
    });
  }

 private:
  HANDLE handle_;
  std::thread later_;
};

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(win32::widen(folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = win32::narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// What each operation does to "目标.json" (holding "old") in `folder`.
struct FileOperation {
  const char* name;
  std::function<Error(win32::Win32Files&, const std::string& folder)> run;
  const char* result;  // the target's content after success
};
void PrintTo(const FileOperation& o, std::ostream* os) { *os << o.name; }

const FileOperation kRead{"read",
                          [](win32::Win32Files& files, const std::string& folder) {
                            return files.readFile(folder + "\\目标.json").error;
                          },
                          "old"};
const FileOperation kWrite{"write",
                           [](win32::Win32Files& files, const std::string& folder) {
                             return files.writeFile(folder + "\\目标.json", "new");
                           },
                           "new"};
// As a download starts its partial file over: opened for writing from the start.
const FileOperation kStream{"stream",
                            [](win32::Win32Files& files, const std::string& folder) {
                              Result<std::unique_ptr<FileWriter>> opened =
                                  files.openForWriting(folder + "\\目标.json", WriteMode::Truncate);
                              if (!opened.ok()) return opened.error;
                              return opened.value->write("new");
                            },
                            "new"};
// As a download resumes its partial file: opened for appending.
const FileOperation kResume{"resume",
                            [](win32::Win32Files& files, const std::string& folder) {
                              Result<std::unique_ptr<FileWriter>> opened =
                                  files.openForWriting(folder + "\\目标.json", WriteMode::Append);
                              if (!opened.ok()) return opened.error;
                              return opened.value->write("new");
                            },
                            "oldnew"};
const FileOperation kRename{"rename",
                            [](win32::Win32Files& files, const std::string& folder) {
                              EXPECT_TRUE(files.writeFile(folder + "\\来源.new", "new").ok());
                              return files.rename(folder + "\\来源.new", folder + "\\目标.json");
                            },
                            "new"};

// The folder's entries apart from the empty "rf*.tmp" files that Wine's
// ReplaceFileW makes beside a target it tries to move aside, and leaves when
// that fails; Windows makes none.
std::vector<std::string> entriesBesideWineTemporaries(const std::string& folder) {
  std::vector<std::string> names = entries(folder);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) {
                               return n.size() > 6 && n.rfind("rf", 0) == 0 &&
                                      n.compare(n.size() - 4, 4, ".tmp") == 0;
                             }),
              names.end());
  return names;
}

// The folder after a failed operation: the target and, for a rename, its source.
std::vector<std::string> untouchedEntries(const FileOperation& operation) {
  if (std::string(operation.name) == "rename") return {"来源.new", "目标.json"};
  return {"目标.json"};
}

class HeldFile : public ::testing::TestWithParam<FileOperation> {};

TEST_P(HeldFile, AHolderThatLetsGoSoonIsWaitedFor) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\目标.json";
  ASSERT_TRUE(files.writeFile(target, "old").ok());
  Holder holder(target);
  ASSERT_TRUE(holder.holding());
  holder.releaseAfter(400);
  Error e = GetParam().run(files, temp.path());
  EXPECT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(files.readFile(target).value, GetParam().result);
  EXPECT_EQ(entriesBesideWineTemporaries(temp.path()), std::vector<std::string>{"目标.json"});
}

// The operation on "目标.json" (holding "old") while another program holds
// the file open, sharing nothing, until the operation has returned.
Error whileHeld(const FileOperation& operation, win32::Win32Files& files, const std::string& folder) {
  const std::string target = folder + "\\目标.json";
  EXPECT_TRUE(files.writeFile(target, "old").ok());
  Holder holder(target);
  EXPECT_TRUE(holder.holding());
  return operation.run(files, folder);
}

TEST_P(HeldFile, AHolderThatStaysIsAClearFailureAndTheFileStays) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\目标.json";
  Error e = whileHeld(GetParam(), files, temp.path());
  ASSERT_TRUE(e.failed());
  EXPECT_NE(e.systemCode(), 0u);
  EXPECT_NE(e.message().find(target + ": "), std::string::npos) << e.message();
  EXPECT_EQ(files.readFile(target).value, "old");
  EXPECT_EQ(entriesBesideWineTemporaries(temp.path()), untouchedEntries(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Operations, HeldFile, ::testing::Values(kRead, kWrite, kResume, kRename),
                         [](const auto& info) { return std::string(info.param.name); });

// A finished download or an unpacked folder that a scanner holds for longer
// than a read or a replace waits (2 s) is still renamed once it lets go.
TEST(Win32Files, ANewFileOrFolderHeldForSecondsIsStillRenamed) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string part = temp.path() + "\\包.tgz.part";
  ASSERT_TRUE(files.writeFile(part, "data").ok());
  {
    Holder holder(part);
    ASSERT_TRUE(holder.holding());
    holder.releaseAfter(3500);
    Error e = files.rename(part, temp.path() + "\\包.tgz");
    EXPECT_TRUE(e.ok()) << e.message();
  }
  EXPECT_EQ(files.readFile(temp.path() + "\\包.tgz").value, "data");

  const std::string unpacking = temp.path() + "\\PortableGit.new";
  ASSERT_TRUE(files.createDirectories(unpacking + "\\bin").ok());
  ASSERT_TRUE(files.writeFile(unpacking + "\\bin\\bash.exe", "bash").ok());
  // The folder itself held, sharing nothing: what Wine refuses a rename for
  // (it renames a folder with an open file inside, which Windows refuses).
  HANDLE held = CreateFileW(win32::widen(unpacking).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(3500);
    CloseHandle(held);
  });
  Error moved = files.renameFolder(unpacking, temp.path() + "\\PortableGit");
  release.join();
  EXPECT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(files.readFile(temp.path() + "\\PortableGit\\bin\\bash.exe").value, "bash");
}

TEST(Win32Files, AHeldFileIsNotStartedOverAndTheSharingViolationIsTold) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\目标.json";
  Error e = whileHeld(kStream, files, temp.path());
  EXPECT_EQ(e.systemCode(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(e.message(), "open " + target + ": " + win32::systemMessage(32));
  EXPECT_EQ(files.readFile(target).value, "old");
}

TEST(Win32Files, FilesInAFolderAndTheirVolume) {
  TempFolder temp;
  win32::Win32Files files;
  ASSERT_TRUE(files.writeFile(temp.path() + "\\甲.part", "a").ok());
  ASSERT_TRUE(files.writeFile(temp.path() + "\\b.tgz", "b").ok());
  ASSERT_TRUE(files.createDirectories(temp.path() + "\\子文件夹").ok());
  Result<std::vector<std::string>> names = files.filesIn(temp.path());
  ASSERT_TRUE(names.ok()) << names.error.message();
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value, (std::vector<std::string>{"b.tgz", "甲.part"}));
  // One disk, whether the folder exists or not.
  Result<std::string> volume = files.volumeOf(temp.path());
  ASSERT_TRUE(volume.ok()) << volume.error.message();
  EXPECT_EQ(files.volumeOf(temp.path() + "\\子文件夹").value, volume.value);
  EXPECT_EQ(volume.value.back(), '\\');
}

// A folder of one disk under a drive letter of its own (SUBST) is on that
// disk: the free-space check must not count it as a second one.
TEST(Win32Files, AFolderReachedThroughASubstDriveIsOnTheSameVolume) {
  TempFolder temp;
  win32::Win32Files files;
  ASSERT_TRUE(files.createDirectories(temp.path() + "\\离线包").ok());
  const DWORD used = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'P'; c >= L'H' && !letter; --c)
    if (!(used & (1u << (c - L'A')))) letter = c;
  ASSERT_NE(letter, 0) << "no free drive letter";
  const std::wstring drive = std::wstring(1, letter) + L":";
  const std::wstring target = win32::widen(temp.path());
  ASSERT_TRUE(DefineDosDeviceW(0, drive.c_str(), target.c_str())) << GetLastError();
  struct Undefine {
    const std::wstring& drive;
    const std::wstring& target;
    ~Undefine() { DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), target.c_str()); }
  } undefine{drive, target};
  // Wine lists the drive as Windows does (\??\ and the folder) but opens
  // no file through it: what is asked here is the volume alone.
  const std::string substituted = win32::narrow(drive) + "\\离线包";

  Result<std::string> direct = files.volumeOf(temp.path() + "\\离线包");
  ASSERT_TRUE(direct.ok()) << direct.error.message();
  Result<std::string> through = files.volumeOf(substituted);
  ASSERT_TRUE(through.ok()) << through.error.message();
  EXPECT_EQ(through.value, direct.value);
  EXPECT_EQ(files.volumeOf(win32::narrow(drive) + "\\").value, direct.value);
  // And in the extended-length form a folder beyond MAX_PATH is used in.
  EXPECT_EQ(files.volumeOf("\\\\?\\" + temp.path() + "\\离线包").value, direct.value);
}

TEST(Win32Files, ReadOfAHeldFileNamesTheFileAndTheSharingViolation) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\目标.json";
  ASSERT_TRUE(files.writeFile(target, "old").ok());
  Holder holder(target);
  ASSERT_TRUE(holder.holding());
  Result<std::string> read = files.readFile(target);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error.systemCode(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(read.error.message(), "open " + target + ": " + win32::systemMessage(32));
  EXPECT_FALSE(isMissingFile(read.error));
  // A file that is not there at all is told apart.
  EXPECT_TRUE(isMissingFile(files.readFile(temp.path() + "\\没有.json").error));
  EXPECT_TRUE(isMissingFile(files.readFile(temp.path() + "\\没有\\没有.json").error));
}

class ReadOnlyTarget : public ::testing::TestWithParam<FileOperation> {};

TEST_P(ReadOnlyTarget, IsNotReplaced) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\目标.json";
  ASSERT_TRUE(files.writeFile(target, "old").ok());
  ASSERT_TRUE(SetFileAttributesW(win32::widen(target).c_str(), FILE_ATTRIBUTE_READONLY));
  Error e = GetParam().run(files, temp.path());
  ASSERT_TRUE(e.failed());
  // A whole-file write says what is in the way, for the user to change.
  const DWORD code = std::string_view(GetParam().name) == "write" ? ERROR_FILE_READ_ONLY : ERROR_ACCESS_DENIED;
  EXPECT_EQ(e.systemCode(), code);
  EXPECT_NE(e.message().find(target + ": " + win32::systemMessage(code)), std::string::npos)
      << e.message();
  EXPECT_EQ(files.readFile(target).value, "old");
  EXPECT_EQ(GetFileAttributesW(win32::widen(target).c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(entries(temp.path()), untouchedEntries(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Operations, ReadOnlyTarget, ::testing::Values(kWrite, kRename),
                         [](const auto& info) { return std::string(info.param.name); });

// What a run killed while writing left behind: the file's own temporary, or
// that of one of its backups, possibly read-only. The next write of the file
// removes it, whether that write succeeds or not.
struct LeftoverCase {
  const char* name;
  const char* leftover;
  bool readOnlyLeftover;
  const char* target;  // the target's content before, or nullptr for none
  bool readOnlyTarget;
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class Leftover : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftover, IsRemovedByTheNextWriteOfTheFile) {
  const LeftoverCase& c = GetParam();
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\settings.json";
  const std::wstring leftover = win32::widen(temp.path() + "\\" + c.leftover);
  if (c.target) {
    ASSERT_TRUE(files.writeFile(target, c.target).ok());
  }
  if (c.readOnlyTarget) {
    ASSERT_TRUE(SetFileAttributesW(win32::widen(target).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  {
    HANDLE h = CreateFileW(leftover.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           c.readOnlyLeftover ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "{\"cut", 5, &written, nullptr);
    CloseHandle(h);
  }
  Error e = files.writeFile(target, "{}");
  EXPECT_EQ(e.ok(), !c.readOnlyTarget) << e.message();
  EXPECT_EQ(files.readFile(target).value, c.readOnlyTarget ? c.target : "{}");
  EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Leftover,
    ::testing::Values(
        LeftoverCase{"own_temporary_first_write", "settings.json.kestrune-new", false, nullptr, false},
        LeftoverCase{"own_read_only_temporary", "settings.json.kestrune-new", true, "old", false},
        LeftoverCase{"own_temporary_when_the_write_fails", "settings.json.kestrune-new", false,
                     "old", true},
        LeftoverCase{"own_temporary_in_other_letter_case", "SETTINGS.JSON.KESTRUNE-NEW", true,
                     "old", false},
        LeftoverCase{"dated_backup_temporary", "settings.json.bak-20250102-150405.kestrune-new",
                     false, "old", false},
        LeftoverCase{"broken_backup_temporary",
                     "settings.json.bak-broken-20250102-150405.kestrune-new", true, "old", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed inside a replace may leave the file under its backup name
// alone: it is the user's file, and comes back before it is read.
TEST(Win32Files, AFileLeftUnderItsBackupNameComesBackWhenRead) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\settings.json";
  ASSERT_TRUE(files.writeFile(target + ".kestrune-old", "{\"mine\": 1}").ok());
  Result<std::string> read = files.readFile(target);
  ASSERT_TRUE(read.ok()) << read.error.message();
  EXPECT_EQ(read.value, "{\"mine\": 1}");
  EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"settings.json"});
  // Nothing there at all is still a missing file.
  EXPECT_TRUE(isMissingFile(files.readFile(temp.path() + "\\nothing.json").error));
}

// Both names at the start of a write: the one under the backup name may be
// the user's only copy of something (a move back that failed, then a fresh
// file written by Claude Code), so it is kept under a dated name that the
// write reports, never deleted. Held open by another program for a moment,
// the file under the backup name alone is waited for when read; held all the
// while, the read fails with that reason rather than finding nothing.
TEST(Win32Files, AFileUnderItsBackupNameIsKeptOrMovedBackNeverDeleted) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string target = temp.path() + "\\.claude.json";
  ASSERT_TRUE(files.writeFile(target, "{\"fresh\": 1}").ok());
  ASSERT_TRUE(files.writeFile(target + ".kestrune-old", "{\"projects\": 1}").ok());
  std::vector<std::string> kept;
  ASSERT_TRUE(
      files.writeFile(target, "{}", [&](const std::string&, const std::string& name) { kept.push_back(name); }).ok());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind(target + ".kestrune-old-", 0), 0u) << kept[0];
  EXPECT_EQ(files.readFile(kept[0]).value, "{\"projects\": 1}");
  EXPECT_EQ(files.readFile(target).value, "{}");

  ASSERT_TRUE(files.removeFile(kept[0]).ok());
  ASSERT_TRUE(files.rename(target, target + ".kestrune-old").ok());
  {
    Holder holder(target + ".kestrune-old");
    ASSERT_TRUE(holder.holding());
    Result<std::string> read = files.readFile(target);
    ASSERT_TRUE(read.error.failed());
    EXPECT_FALSE(isMissingFile(read.error)) << read.error.message();
    EXPECT_TRUE(files.writeFile(target, "{\"ours\": 1}").failed());
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{".claude.json.kestrune-old"});
    holder.releaseAfter(300);
    read = files.readFile(target);
    ASSERT_TRUE(read.ok()) << read.error.message();
    EXPECT_EQ(read.value, "{}");
  }
  EXPECT_EQ(entries(temp.path()), std::vector<std::string>{".claude.json"});
}

TEST(Win32Files, LeftoversOfOtherFilesAreNotTouched) {
  TempFolder temp;
  win32::Win32Files files;
  const std::vector<std::string> others = {"settings.jsonx.kestrune-new", "settings.json.kestrune-new.txt",
                                           ".claude.json.kestrune-new", "other.json.bak-1.kestrune-new"};
  for (const std::string& name : others)
    ASSERT_TRUE(files.appendFile(temp.path() + "\\" + name, "x").ok());
  ASSERT_TRUE(files.writeFile(temp.path() + "\\settings.json", "{}").ok());
  std::vector<std::string> expected = others;
  expected.push_back("settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(temp.path()), expected);
}

// The configuration steps on real files: a settings or state file held by
// another program all the while is reported and left byte for byte, with no
// backup beside it.
TEST(Win32ConfigFiles, HeldFileStopsTheStepAndStaysAsItWas) {
  TempFolder temp;
  win32::Win32Files files;
  FixedEnvironment env;
  env.home = temp.path() + "\\用户";
  FixedClock clock;
  MemoryFiles logFiles;
  ScriptedDialogs dialogs;
  Diagnostics log{logFiles, clock, dialogs, "C:\\log"};
  ConfigServices services{files, env, clock, log};
  const std::string old = "{\"theme\":\"dark\",\"projects\":{\"C:/a\":{}}}\r\n";
  struct Step {
    std::string path;
    std::function<Error()> run;
  };
  const Step steps[] = {
      {claudeSettingsFile(env),
       [&] { return writeClaudeSettings(services, "sk", "o", "s", "h", "C:\\bash.exe"); }},
      {claudeStatePath(env.home), [&] { return markOnboardingDone(services, "C:\\w"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    ASSERT_TRUE(files.createDirectories(step.path.substr(0, step.path.find_last_of('\\'))).ok());
    ASSERT_TRUE(files.writeFile(step.path, old).ok());
    const std::string folder = step.path.substr(0, step.path.find_last_of('\\'));
    const std::vector<std::string> before = entries(folder);
    Error e;
    {
      Holder holder(step.path);
      ASSERT_TRUE(holder.holding());
      e = step.run();
    }
    ASSERT_TRUE(e.failed());
    EXPECT_EQ(e.message(), "open " + step.path + ": " + win32::systemMessage(32));
    EXPECT_EQ(files.readFile(step.path).value, old);
    EXPECT_EQ(entries(folder), before);
    EXPECT_EQ(logFiles.files["C:\\log"], "");
    // Released, the same step goes through and keeps what was there.
    ASSERT_TRUE(step.run().ok());
    EXPECT_NE(files.readFile(step.path).value.find("\"theme\": \"dark\""), std::string::npos);
  }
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

// A link at `link` to the folder (or file) `target` (`relative`: the target as seen
// from the link's folder). Windows makes a folder symbolic link. Wine 8 makes
// none (its CreateSymbolicLinkW does nothing and it has no junctions) but
// shows a Unix symbolic link to a folder as a reparse point, so there the
// system's own ln makes one. (A Unix link to a file it shows as the file.)
bool makeLink(const std::string& link, const std::string& target, const std::string& relative, bool folder) {
  std::wstring wideLink = win32::widen(link), wideTarget = win32::widen(target);
  if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                          (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */) &&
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
    if (attributes != INVALID_FILE_ATTRIBUTES) return !folder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Sleep(50);
  }
  return false;
}
bool makeFolderLink(const std::string& link, const std::string& target, const std::string& relative) {
  return makeLink(link, target, relative, true);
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
  // holds, so there both removals succeed and nothing of either is left.
  // Wine 8's refuses one whose target is not empty ("目录非空"), so here the
  // links, and the folders holding them, stay. Either way, a removal is
  // reported done exactly when nothing is left.
  EXPECT_EQ(removed.ok(), !existsLong(tree)) << removed.message();
  EXPECT_EQ(removedLink.ok(), !existsLong(wholeLink)) << removedLink.message();
}

// A symbolic link to a file. Windows shows it as a reparse point; Wine 8
// shows a Unix one as the file it leads to. Either way the system resolves it
// when the file is opened.
bool makeFileLink(const std::string& link, const std::string& target, const std::string& relative) {
  return makeLink(link, target, relative, false);
}

// settings.json and .claude.json kept elsewhere and linked to, as a user
// keeps them under version control: the configuration writers write through
// the links, which stay links, and nothing of ours is left beside either.
// A read-only settings.json is told in words that say what to do.
TEST(Win32Files, ClaudeCodesFilesThroughLinksAndReadOnly) {
  TempFolder temp;
  win32::Win32Files files;
  const std::string home = temp.path() + "\\用户";
  const std::string kept = temp.path() + "\\我的 配置";
  const std::string settings = home + "\\.claude\\settings.json";
  ASSERT_TRUE(files.createDirectories(home + "\\.claude").ok());
  ASSERT_TRUE(files.createDirectories(kept).ok());
  ASSERT_TRUE(files.writeFile(kept + "\\settings.json", "{\"mine\": 1}").ok());
  ASSERT_TRUE(files.writeFile(kept + "\\state.json", "{\"numStartups\": 3}").ok());
  if (!makeFileLink(settings, kept + "\\settings.json", "../../我的 配置/settings.json") ||
      !makeFileLink(home + "\\.claude.json", kept + "\\state.json", "../我的 配置/state.json"))
    GTEST_SKIP() << "this system makes no links for a test";

  FixedEnvironment env;
  env.home = home;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics log{files, clock, dialogs, temp.path() + "\\日志.log"};
  ConfigServices services{files, env, clock, log};
  ASSERT_TRUE(writeClaudeSettings(services, "sk-1", "o", "s", "h", "C:\\bash.exe").ok());
  ASSERT_TRUE(markOnboardingDone(services, "D:\\工作区").ok());
  const std::string settingsAfter = files.readFile(kept + "\\settings.json").value;
  EXPECT_NE(settingsAfter.find("\"mine\": 1"), std::string::npos) << settingsAfter;
  EXPECT_NE(settingsAfter.find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-1\""), std::string::npos) << settingsAfter;
  const std::string stateAfter = files.readFile(kept + "\\state.json").value;
  EXPECT_NE(stateAfter.find("\"numStartups\": 3"), std::string::npos) << stateAfter;
  EXPECT_NE(stateAfter.find("\"hasCompletedOnboarding\": true"), std::string::npos) << stateAfter;
  // The dated backup is a plain copy of what the link led to.
  EXPECT_EQ(files.readFile(settings + ".bak-20250102-150405").value, "{\"mine\": 1}");
  EXPECT_EQ(entries(kept), (std::vector<std::string>{"settings.json", "state.json"}));
  // Still links: a plain file in a link's place would be a copy that no
  // longer follows the user's own file.
  for (const auto& [link, target] : {std::pair{settings, kept + "\\settings.json"},
                                     std::pair{home + "\\.claude.json", kept + "\\state.json"}}) {
    ASSERT_TRUE(files.writeFile(target, "{\"changed\": true}").ok());
    EXPECT_EQ(files.readFile(link).value, "{\"changed\": true}") << link;
  }
  ASSERT_TRUE(files.writeFile(kept + "\\settings.json", "{}").ok());

  // Read-only, through the link and without one.
  const std::string plain = home + "\\.claude\\只读.json";
  ASSERT_TRUE(files.writeFile(plain, "{}").ok());
  for (const std::string& path : {settings, plain}) {
    SCOPED_TRACE(path);
    const std::string file = path == settings ? kept + "\\settings.json" : plain;
    ASSERT_TRUE(SetFileAttributesW(win32::widen(file).c_str(), FILE_ATTRIBUTE_READONLY));
    Error e = writeJSONMap(files, path, json::Object());
    ASSERT_TRUE(e.failed());
    EXPECT_EQ(e.systemCode(), static_cast<std::uint32_t>(ERROR_FILE_READ_ONLY));
    EXPECT_EQ(e.message().rfind(path + " 是只读文件，本工具改不了它；Claude Code 自己也要改写这个文件，所以它不能是只读的。"
                                       "请在资源管理器里右键点它，选「属性」，取消勾选「只读」并点「确定」，然后重新运行本工具。\n",
                                0),
              0u)
        << e.message();
    EXPECT_EQ(files.readFile(file).value, "{}");
    ASSERT_TRUE(SetFileAttributesW(win32::widen(file).c_str(), FILE_ATTRIBUTE_NORMAL));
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
