/*
 * Checks how a JSON document is read from a file and written back, on in-memory files that can be
 * told to fail. A read yields an empty object for an absent file or a null document, copies
 * invalid text to a dated backup before it also yields an empty object, and returns an error when
 * the file or its backup cannot be handled. It leaves the original in place, so replacing it is up
 * to the later write. A write turns the document into text, creates the folder and swaps the new
 * text in, and a failure on the way keeps the old text.
 */
#include "config/json_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>

#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using testing::FixedClock;
using testing::FixedEnvironment;
using testing::MemoryFiles;
using testing::ScriptedDialogs;

// Services and log use separate stores, so a test can compare the complete set of files without
// finding the log among them. The members that diagnostics and services are built from have to be
// declared above them.
class JsonStoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "C:\\Users\\测试\\.claude.json";
  static constexpr const char* kLog = "C:\\T\\kestrune-debug.log";

  std::string log() { return logFiles.files[kLog]; }

  MemoryFiles files;
  MemoryFiles logFiles;  // apart, so files holds only the documents and backups
  FixedEnvironment env;
  FixedClock clock;
  ScriptedDialogs dialogs;
  Diagnostics diagnostics{logFiles, clock, dialogs, kLog};
  ConfigServices services{files, env, clock, diagnostics};
};

TEST(BackupStamp, IsFifteenZeroPaddedCharacters) {
  EXPECT_EQ(backupStamp({2025, 1, 2, 15, 4, 5, 999'000'000}), "20250102-150405");
  EXPECT_EQ(backupStamp({2031, 12, 31, 0, 0, 0, 0}), "20311231-000000");
  EXPECT_EQ(backupStamp({987, 3, 4, 23, 59, 59, 0}), "09870304-235959");
}

TEST_F(JsonStoreTest, MissingFileIsEmptyThenWrittenWithItsFolder) {
  Result<json::Object> read = readJSONMap(services, kPath);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.value.empty());
  // Reading must not create the file or leave a backup; the folder comes with the write below.
  EXPECT_TRUE(files.files.empty());
  EXPECT_EQ(log(), "");

  EXPECT_TRUE(writeJSONMap(files, kPath, {}).ok());
  EXPECT_EQ(files.directories, std::set<std::string>{"C:\\Users\\测试"});
  EXPECT_EQ(files.files[kPath], "{}");
}

TEST_F(JsonStoreTest, ObjectIsReadWhole) {
  files.files[kPath] = R"({"b":1,"a":2.0,"c":{"d":[true,null,"x<y&z","D:\\a\\b"]}})";
  json::Object document = readJSONMap(services, kPath).value;
  ASSERT_TRUE(writeJSONMap(files, kPath, document).ok());
  EXPECT_EQ(files.files[kPath],
            "{\n"
            "  \"a\": 2,\n"
            "  \"b\": 1,\n"
            "  \"c\": {\n"
            "    \"d\": [\n"
            "      true,\n"
            "      null,\n"
            "      \"x\\u003cy\\u0026z\",\n"
            "      \"D:\\\\a\\\\b\"\n"
            "    ]\n"
            "  }\n"
            "}");
  // A valid document leaves no backup, so the one file is the document itself.
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(log(), "");
}

class NullDocument : public JsonStoreTest, public ::testing::WithParamInterface<std::string> {};

// A bare null is valid JSON and is taken as a document without members, with or without white
// space around it. It is the one value other than an object that is not treated as broken.
TEST_P(NullDocument, IsEmptyWithoutBackupOrLog) {
  files.files[kPath] = GetParam();
  Result<json::Object> read = readJSONMap(services, kPath);
  ASSERT_TRUE(read.ok());
  json::Object document = read.value;
  EXPECT_TRUE(document.empty());
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(log(), "");
  ASSERT_TRUE(writeJSONMap(files, kPath, document).ok());
  EXPECT_EQ(files.files[kPath], "{}");
}

INSTANTIATE_TEST_SUITE_P(Cases, NullDocument,
                         ::testing::Values("null", "\n\nnull\n\n", " \t\r\nnull "));

struct BrokenCase {
  const char* name;
  // A std::string and not a C string, because the binary case starts with a zero byte that would
  // otherwise end the text.
  std::string bytes;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenDocument : public JsonStoreTest, public ::testing::WithParamInterface<BrokenCase> {};

// Invalid text and valid JSON that is not an object, such as 42 or an array, are handled alike.
// The read succeeds with an empty document, but not before the exact bytes are stored under the
// backup name.
TEST_P(BrokenDocument, IsBackedUpLoggedOnceAndReadAsEmpty) {
  files.files[kPath] = GetParam().bytes;
  Result<json::Object> read = readJSONMap(services, kPath);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.value.empty());

  const std::string backup = std::string(kPath) + ".bak-broken-20250102-150405";
  ASSERT_EQ(files.files.count(backup), 1u);
  EXPECT_EQ(files.files[backup], GetParam().bytes);
  EXPECT_EQ(files.files[kPath], GetParam().bytes);  // left for the caller's write
  EXPECT_EQ(files.files.size(), 2u);
  EXPECT_EQ(log(), "[15:04:05.040] C:\\Users\\测试\\.claude.json 不是合法 JSON，已备份后重写\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDocument,
    ::testing::Values(BrokenCase{"empty", ""}, BrokenCase{"white space only", " \r\n\t\n"},
                      BrokenCase{"line comment", "{\"a\":1 // note\n}"},
                      BrokenCase{"block comment", "/* note */{\"a\":1}"},
                      BrokenCase{"trailing comma in object", "{\"a\":1,}"},
                      BrokenCase{"trailing comma in array", "{\"a\":[1,]}"},
                      BrokenCase{"array", "[1,2]"}, BrokenCase{"string", "\"text\""},
                      BrokenCase{"number", "42"}, BrokenCase{"true", "true"},
                      BrokenCase{"text after object", "{\"a\":1} x"},
                      BrokenCase{"cut short", "{\"a\":"},
                      BrokenCase{"binary", std::string("\0\x01\xff", 3)}),
    [](const auto& info) {
      // The framework accepts letters, digits and underscores in test names, so "line comment"
      // becomes line_comment. The cast is needed because isalnum is undefined for negative char
      // values.
      std::string n = info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Only a file or folder that is not there reads as an empty document; a file
// that is there but cannot be read now must not be taken for none, or the
// caller's write would replace it with its own keys alone.
struct ReadFailureCase {
  const char* name;
  std::string message;
  std::uint32_t code;
  // Whether the error means that there is no such file, in which case an empty document is the
  // right answer.
  bool missing;
};
void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailure : public JsonStoreTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailure, OnlyAMissingFileReadsAsEmpty) {
  const std::string held = "{\"userID\":\"u1\"}";
  // The text is present in the store even in the not-found cases. The result therefore depends on
  // the error that the read reports, and the last check can show that the file was left alone.
  files.files[kPath] = held;
  files.unreadable[kPath] = Error::make(GetParam().message, GetParam().code);
  Result<json::Object> read = readJSONMap(services, kPath);
  if (GetParam().missing) {
    ASSERT_TRUE(read.ok()) << read.error.message();
    EXPECT_TRUE(read.value.empty());
  } else {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error.message(), GetParam().message);
    // The caller gets the original code, including 0 for an error without a system number, which
    // must not be mistaken for a file that is not there.
    EXPECT_EQ(read.error.systemCode(), GetParam().code);
  }
  EXPECT_EQ(files.files, (std::map<std::string, std::string>{{kPath, held}}));  // no backup
  EXPECT_EQ(log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailure,
    ::testing::Values(
        ReadFailureCase{"file_not_found", "open x: 系统找不到指定的文件。", 2, true},
        ReadFailureCase{"path_not_found", "open x: 系统找不到指定的路径。", 3, true},
        ReadFailureCase{"sharing_violation", "open x: 另一个程序正在使用此文件，进程无法访问。", 32,
                        false},
        ReadFailureCase{"lock_violation", "read x: 另一个程序已锁定文件的一部分，进程无法访问。", 33,
                        false},
        ReadFailureCase{"access_denied", "open x: 拒绝访问。", 5, false},
        ReadFailureCase{"without_a_number", "read x: failed", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a complete broken-file backup the file is the user's only copy: the
// read fails with the backup's error and nothing is logged as backed up.
TEST_F(JsonStoreTest, ABackupThatCannotBeWrittenWholeStopsTheRead) {
  const std::string backup = std::string(kPath) + ".bak-broken-20250102-150405";
  const std::string broken = std::string(10, '[');  // one byte more than a full disk takes below
  struct Case {
    const char* what;
    // Prepares a new disk to fail at one stage of writing the backup: on opening it, in the middle
    // of its text, or at the final rename.
    std::function<void(MemoryFiles&)> arrange;
    std::string cause;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"cannot be created", [&](MemoryFiles& f) { f.unwritable.insert(backup); },
       "open " + backup + ": Access is denied.", 5},
      {"the disk fills up inside it", [&](MemoryFiles& f) { f.diskFullAt[backup] = 9; },
       "write " + backup + ": There is not enough space on the disk.", 112},
      {"its rename is refused",
       [&](MemoryFiles& f) {
         f.renameRefusals[backup] = Error::make("replace " + backup + ": busy", 32);
       },
       "replace " + backup + ": busy", 32},
  };
  for (const Case& c : cases) {
    // A new disk for each case keeps the failure set up for one case from reaching the next, and
    // the log is emptied for the same reason.
    MemoryFiles disk;
    disk.files[kPath] = broken;
    c.arrange(disk);
    logFiles.files.clear();
    ConfigServices on{disk, env, clock, diagnostics};
    Result<json::Object> read = readJSONMap(on, kPath);
    ASSERT_FALSE(read.ok()) << c.what;
    // The message says that the original was not changed and then gives the cause, while the
    // system code is that of the cause.
    EXPECT_EQ(read.error.message(),
              std::string(kPath) + " 不是合法 JSON，备份它失败，没有改动它：" + c.cause)
        << c.what;
    EXPECT_EQ(read.error.systemCode(), c.code) << c.what;
    // No partial copy may remain under the backup name, where it could be taken for a complete
    // one.
    EXPECT_EQ(disk.files.count(backup), 0u) << c.what;
    EXPECT_EQ(disk.files[kPath], broken) << c.what;
    EXPECT_EQ(log(), "") << c.what;
  }
}

TEST_F(JsonStoreTest, WriteFailuresAreReturnedUnchanged) {
  // A file under the folder's name makes creating the folder fail. The error is 183, the Windows
  // code for something that already exists, and the write stops before it reaches the document.
  files.files["C:\\Users\\测试"] = "a file where the folder should be";
  Error folder = writeJSONMap(files, kPath, {});
  EXPECT_EQ(folder.message(), "mkdir C:\\Users\\测试: file exists");
  EXPECT_EQ(folder.systemCode(), 183u);
  EXPECT_EQ(files.files.count(kPath), 0u);

  // The blocking file has to go, or the next write would fail at the folder again and never reach
  // the refused path.
  files.files.clear();
  files.unwritable.insert(kPath);
  Error write = writeJSONMap(files, kPath, {});
  EXPECT_EQ(write.message(), "open C:\\Users\\测试\\.claude.json: Access is denied.");
  EXPECT_EQ(write.systemCode(), 5u);

  // A disk that fills up inside the new text, or a refused final rename: the
  // old text stays.
  files.unwritable.clear();
  files.files[kPath] = "{\"old\": 1}";
  // The new text is longer than eight bytes, so the disk fills up partway through it. The old text
  // surviving shows that the new one is not written straight over it.
  files.diskFullAt[kPath] = 8;
  Error full = writeJSONMap(files, kPath, {{"key", "a value longer than eight bytes"}});
  EXPECT_EQ(full.systemCode(), 112u);
  EXPECT_EQ(files.files[kPath], "{\"old\": 1}");
  // The size limit is lifted so that the write gets as far as the rename, which is then refused.
  files.diskFullAt.clear();
  files.renameRefusals[kPath] = Error::make("replace " + std::string(kPath) + ": busy", 32);
  Error refused = writeJSONMap(files, kPath, {{"key", "v"}});
  EXPECT_EQ(refused.message(), "replace " + std::string(kPath) + ": busy");
  EXPECT_EQ(files.files[kPath], "{\"old\": 1}");
}

TEST_F(JsonStoreTest, UnwritableNumberTouchesNothing) {
  // JSON has no notation for infinity. The document is turned into text before the disk is used,
  // so the failure comes early enough that not even the folder is created.
  json::Object document{{"n", std::numeric_limits<double>::infinity()}};
  Error e = writeJSONMap(files, kPath, document);
  EXPECT_EQ(e.message(), "json: unsupported value: +Inf");
  EXPECT_TRUE(files.files.empty());
  EXPECT_TRUE(files.directories.empty());
}

}  // namespace
}  // namespace kestrune
