/*
 * Checks what a logged event or a failure leaves behind: the exact bytes of a log entry, the log
 * file it is appended to, and the error dialog that repeats the failure and says where the log is.
 * The formatting functions are tested on plain values. The Diagnostics tests run over files in
 * memory, a settable clock and recorded dialogs: a test prepares those, calls the log, then reads
 * back the file's text and the recorded calls.
 */
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using testing::FixedClock;
using testing::MemoryFiles;
using testing::ScriptedDialogs;

struct EntryCase {
  const char* name;
  // The last number is in nanoseconds: 40'000'000 shows as .040 and 5'999'999 as .005.
  LocalTime time;
  std::string text;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class LogEntryFormat : public ::testing::TestWithParam<EntryCase> {};

TEST_P(LogEntryFormat, IsTimeThenTextThenLineFeed) {
  EXPECT_EQ(formatLogEntry(GetParam().time, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogEntryFormat,
    ::testing::Values(
        EntryCase{"padded", {2025, 3, 4, 9, 5, 7, 40'000'000}, "x", "[09:05:07.040] x\n"},
        // Truncated, never rounded up into the next second.
        EntryCase{"truncated", {2025, 3, 4, 23, 59, 59, 999'600'000}, "y", "[23:59:59.999] y\n"},
        EntryCase{"midnight", {2025, 3, 4, 0, 0, 0, 0}, "", "[00:00:00.000] \n"},
        EntryCase{"percent", {2025, 3, 4, 1, 2, 3, 4'000'000}, "100% %d %s %n",
                  "[01:02:03.004] 100% %d %s %n\n"},
        EntryCase{"multi-line", {2025, 3, 4, 12, 0, 0, 5'999'999}, "安装 Claude Code 失败：\n原因",
                  "[12:00:00.005] 安装 Claude Code 失败：\n原因\n"}),
    [](const auto& info) {
      // GoogleTest refuses a hyphen in a parameter's name, so "multi-line" is registered as
      // "multi_line".
      std::string n = info.param.name;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

TEST(LogPath, JoinsTempFolderWithBackslash) {
  EXPECT_EQ(logPathIn("C:\\Users\\张三\\AppData\\Local\\Temp"),
            "C:\\Users\\张三\\AppData\\Local\\Temp\\kestrune-debug.log");
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  MemoryFiles files;
  FixedClock clock;
  ScriptedDialogs dialogs;
  // Declared last because it is built from the three doubles above and keeps using them: a clock
  // time set later in a test shows up in the next entry.
  Diagnostics log{files, clock, dialogs, "C:\\T\\kestrune-debug.log"};
};

TEST_F(DiagnosticsTest, EntriesAreAppendedInOrder) {
  clock.time = {2025, 1, 1, 8, 0, 1, 2'000'000};
  log.debugLog("一");
  clock.time = {2025, 1, 1, 8, 0, 2, 3'000'000};
  log.debugLog("two");
  EXPECT_EQ(files.files["C:\\T\\kestrune-debug.log"], "[08:00:01.002] 一\n[08:00:02.003] two\n");
}

TEST_F(DiagnosticsTest, UnwritableLogIsSilentlyIgnored) {
  files.unwritable.insert(log.logPath());
  log.debugLog("lost");
  EXPECT_TRUE(files.files.empty());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(DiagnosticsTest, FailLogsThenShowsErrorDialogNamingTheLog) {
  clock.time = {2025, 1, 1, 10, 20, 30, 400'000'000};
  // The log entry puts 失败： before the text; the dialog shows the text without it and adds the
  // log's path after a blank line.
  log.fail("安装 Claude Code 失败：\n下载中断");
  EXPECT_EQ(files.files[log.logPath()], "[10:20:30.400] 失败：安装 Claude Code 失败：\n下载中断\n");
  ASSERT_EQ(dialogs.calls.size(), 1u);
  const auto& call = dialogs.calls[0];
  EXPECT_EQ(call.kind, "error");
  EXPECT_EQ(call.text, "安装 Claude Code 失败：\n下载中断\n\n排查日志：C:\\T\\kestrune-debug.log");
  EXPECT_EQ(call.options.title, "Kestrune");
  ASSERT_TRUE(call.options.icon.has_value());
  EXPECT_EQ(*call.options.icon, IconKind::Error);
  EXPECT_TRUE(call.options.okLabel.empty());  // the system's own caption
}

TEST_F(DiagnosticsTest, FailStillShowsTheDialogWhenTheLogCannotBeWritten) {
  // makeLogFolder has not been called here, so the dialog still names the log even though the
  // entry was lost.
  files.unwritable.insert(log.logPath());
  log.fail("准备 Git 失败：\nx");
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].text, "准备 Git 失败：\nx\n\n排查日志：C:\\T\\kestrune-debug.log");
}

// The temporary folder as the run finds it: there, gone (made anew, with
// its parents), or impossible to make (a file in its place): then the
// failure dialog says so where it would name the log that could not be
// written.
TEST_F(DiagnosticsTest, TheTemporaryFolderIsMadeOrItsAbsenceTold) {
  struct Case {
    const char* what;
    bool there;
    bool blocked;
    // The Result<bool> flattened to text: "true" when the folder was made, "false" when it was
    // there already.
    const char* made;  // "true", "false" or the error
    std::string tail;  // of the failure dialog
  };
  const std::string blocked = "mkdir C:\\T: file exists";
  const Case cases[] = {
      {"there", true, false, "false", "\n\n排查日志：C:\\T\\kestrune-debug.log"},
      {"gone", false, false, "true", "\n\n排查日志：C:\\T\\kestrune-debug.log"},
      {"cannot be made", false, true, "mkdir C:\\T: file exists",
       "\n\n临时文件夹 C:\\T 不存在，也无法创建（" + blocked +
           "），所以没有日志；本工具下载的安装包也要先放在那里。请接上它所在的磁盘，"
           "或把环境变量 TEMP 和 TMP 改成一个存在的文件夹（「系统属性」→「高级」→「环境变量」），然后重新运行本工具。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles disk;
    ScriptedDialogs shown;
    Diagnostics diagnostics{disk, clock, shown, "C:\\T\\kestrune-debug.log"};
    if (c.there) disk.directories.insert("C:\\T");
    // An empty file under the folder's own name is what makes mkdir fail.
    if (c.blocked) disk.files["C:\\T"] = "";
    // Runs before fail, since the third case expects this call's mkdir error inside the dialog's
    // text.
    Result<bool> made = diagnostics.makeLogFolder();
    EXPECT_EQ(made.ok() ? (made.value ? "true" : "false") : made.error.message(), c.made);
    EXPECT_EQ(disk.directories.count("C:\\T"), c.blocked ? 0u : 1u);
    diagnostics.fail("安装 Claude Code 失败：\nx");
    ASSERT_EQ(shown.calls.size(), 1u);
    EXPECT_EQ(shown.calls[0].text, "安装 Claude Code 失败：\nx" + c.tail);
  }
}

TEST(FailureText, PrefixesAreExactBytes) {
  // The two fixed pieces the failure report adds, as the user sees them.
  std::string text = failureDialogText("", "");
  EXPECT_EQ(text, "\n\n排查日志：");
  // Two line feeds and five characters of three UTF-8 bytes each: 2 + 15 = 17.
  EXPECT_EQ(text.size(), 17u);
}

}  // namespace
}  // namespace kestrune
