// SHA-256 through CNG and the streaming file operations it reads with.
#include "platform/win32/digest_win.h"

#include <gtest/gtest.h>

#include "driver.h"
#include "platform/win32/files_win.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(Win32Digests, KnownVectors) {
  TempFolder temp;
  win32::Win32Files files;
  win32::Win32Digests digests(files);
  struct Case {
    std::string content;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  // The bound matches the two rows above by hand; a third row is not tested until it is raised.
  // The Chinese file name also takes the path through the conversion to UTF-16.
  for (size_t i = 0; i < 2; ++i) {
    std::string path = temp.path() + "\\文件" + std::to_string(i);
    ASSERT_TRUE(files.writeFile(path, cases[i].content).ok());
    auto digest = digests.sha256File(path);
    ASSERT_TRUE(digest.ok()) << digest.error.message();
    EXPECT_EQ(digest.value, cases[i].sha256);
  }
  // Longer than one read buffer, so the stream is hashed in pieces.
  std::string large = temp.path() + "\\million";
  ASSERT_TRUE(files.writeFile(large, std::string(1'000'000, 'a')).ok());
  // Together 1,000,000 and 1,500,000 bytes make 2,500,000 times 'a', the content the digest below
  // belongs to. An append that replaced the first part would give another digest.
  ASSERT_TRUE(files.appendFile(large, std::string(1'500'000, 'a')).ok());
  EXPECT_EQ(digests.sha256File(large).value,
            "38a637965059125eeb67f54c30e7f48a61859a467a800ba09740ba48a924f2b9");

  auto missing = digests.sha256File(temp.path() + "\\没有");
  ASSERT_FALSE(missing.ok());
  // A failure must carry the system's error code, not just a message.
  EXPECT_NE(missing.error.systemCode(), 0u);
}

TEST(Win32Files, StreamsStatusAndRename) {
  TempFolder temp;
  win32::Win32Files files;
  std::string part = temp.path() + "\\下载.part";
  {
    // The block ends the writer's life before the file is opened again.
    auto writer = files.openForWriting(part, WriteMode::Truncate);
    ASSERT_TRUE(writer.ok()) << writer.error.message();
    ASSERT_TRUE(writer.value->write("0123").ok());
  }
  {
    auto writer = files.openForWriting(part, WriteMode::Append);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.value->write("4567").ok());
  }
  // Four bytes from each writer: Append kept the first four.
  EXPECT_EQ(files.status(part).value.size, 8);
  EXPECT_FALSE(files.status(part).value.isDirectory);
  EXPECT_TRUE(files.status(temp.path()).value.isDirectory);
  EXPECT_FALSE(files.status(temp.path() + "\\无").ok());
  {
    // Truncate must drop the eight bytes, so that only \"ab\" is read back after the rename.
    auto writer = files.openForWriting(part, WriteMode::Truncate);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.value->write("ab").ok());
  }
  std::string done = temp.path() + "\\下载";
  ASSERT_TRUE(files.writeFile(done, "old").ok());
  ASSERT_TRUE(files.rename(part, done).ok());  // replaces
  auto reader = files.openForReading(done);
  ASSERT_TRUE(reader.ok());
  char buffer[16];
  EXPECT_EQ(reader.value->read(buffer, sizeof buffer).value, 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  // The end of the file shows as a read of zero bytes, after a first read that returned 2 of the
  // 16 asked for.
  EXPECT_EQ(reader.value->read(buffer, sizeof buffer).value, 0u);
  EXPECT_FALSE(files.status(part).ok());

  // The first rename moved the source away, so this one has nothing to move. Its message must
  // begin with the operation and both paths; the text after them is left open.
  Error failed = files.rename(part, done);
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(failed.message().rfind("rename " + part + " " + done + ": ", 0), 0u);
}

}  // namespace
}  // namespace kestrune
