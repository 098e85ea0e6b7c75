// The gzip and tar readers and extractFromTgz, on archives made by hand in
// memory and, for the header forms GNU tar really writes, by GNU tar itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "doubles/disk_files.h"
#include "doubles/memory_system.h"
#include "install/archive.h"
#include "install/claude_install.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
namespace tar = kestrune::testing::tar;

// Hands out a string in pieces of at most `step` bytes, to show that nothing
// relies on a read filling its buffer.
class StringSource final : public ByteSource {
 public:
  // The default step of 1 MiB is larger than the buffers most callers here pass, so then only the
  // capacity and the data left limit a read.
  explicit StringSource(std::string data, std::size_t step = 1 << 20)
      : data_(std::move(data)), step_(step) {}
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // With 10 bytes of data, a step of 7 and a capacity of 512, successive reads give 7, 3 and
    // then 0. The subtraction cannot wrap, because at_ grows only by n, which is at most the bytes
    // left. The final 0 is how readers learn that the source has ended.
    std::size_t n = std::min({capacity, step_, data_.size() - at_});
    data_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// One entry as the tests compare it: the name after any long-name or pax override, the type flag,
// and the data joined from all reads.
struct Listed {
  std::string name;
  char type;
  std::string data;
};

// Every entry with its data, or the first error's message.
Result<std::vector<Listed>> listTar(const std::string& archive, std::size_t step = 1 << 20) {
  StringSource source(archive, step);
  TarReader reader(source);
  std::vector<Listed> out;
  for (;;) {
    // next() has three outcomes: an error, an ok result with no entry at the end of the archive,
    // or an ok result with an entry whose data can then be read.
    auto next = reader.next();
    if (!next.ok()) return next.error;
    if (!next.value) return out;
    Listed item{next.value->name, next.value->type, ""};
    // 700 is not a multiple of the 512-byte tar block, so reads of larger entries cross block
    // boundaries at odd places.
    char buffer[700];
    for (;;) {
      auto got = reader.read(buffer, sizeof buffer);
      // The entries gathered so far are dropped on an error, so a caller sees either the complete
      // list or one message.
      if (!got.ok()) return got.error;
      // A read of 0 ends this entry's data, not the archive. The next call of reader.next() then
      // moves on past the padding.
      if (got.value == 0) break;
      item.data.append(buffer, got.value);
    }
    out.push_back(std::move(item));
  }
}

TEST(TarReaderTest, EffectiveNamesOfTheHeaderForms) {
  // A path part of 150 characters cannot fit the 100-byte name field of a tar header, so the long
  // paths below have to come from an extra GNU or pax header.
  const std::string longDir(150, 'd');
  tar::Header prefixed{"claude.exe"};
  prefixed.prefix = "package";
  tar::Header gnuWithTimes{"package/a.txt"};
  gnuWithTimes.magic = tar::Magic::Gnu;
  // Taken for a prefix, these digits would turn the name into "14712345670/package/a.txt".
  gnuWithTimes.at345 = "14712345670";  // GNU's atime sits where ustar keeps the prefix
  tar::Header v7{"old/file"};
  v7.magic = tar::Magic::V7;
  tar::Header base256{"package/big"};
  base256.base256Size = true;
  tar::Header noType{"package/plain", '\0'};

  struct Case {
    const char* what;
    std::string archive;
    std::string name;
  };
  const Case cases[] = {
      {"plain ustar name", tar::file("package/claude.exe", "x"), "package/claude.exe"},
      {"ustar prefix joined with a slash", tar::entry(prefixed, "x"), "package/claude.exe"},
      {"GNU long name", tar::longName("package/" + longDir + "/claude.exe") +
                            tar::file(("package/" + longDir).substr(0, 100), "x"),
       "package/" + longDir + "/claude.exe"},
      {"pax path", tar::pax({{"mtime", "1700000000.5"}, {"path", "package/ü/" + longDir}}) +
                       tar::file("PaxHeaders/short", "x"),
       "package/ü/" + longDir},
      {"GNU long name wins over pax path",
       tar::pax({{"path", "from-pax"}}) + tar::longName("from-gnu") + tar::file("short", "x"),
       "from-gnu"},
      {"global pax header ignored",
       tar::pax({{"path", "global/name"}}, 'g') + tar::file("package/real", "x"), "package/real"},
      {"GNU header keeps its times, not a prefix", tar::entry(gnuWithTimes, "x"), "package/a.txt"},
      {"old v7 header", tar::entry(v7, "x"), "old/file"},
      {"base-256 size", tar::entry(base256, "x"), "package/big"},
      {"NUL type flag reads as a regular file", tar::entry(noType, "x"), "package/plain"},
  };
  for (const Case& c : cases) {
    auto listed = listTar(c.archive + tar::endOfArchive());
    ASSERT_TRUE(listed.ok()) << c.what << ": " << listed.error.message();
    // Exactly one entry must come out, which also shows that the long-name and pax headers, global
    // ones included, are consumed by the reader and not listed as entries.
    ASSERT_EQ(listed.value.size(), 1u) << c.what;
    EXPECT_EQ(listed.value[0].name, c.name) << c.what;
    EXPECT_EQ(listed.value[0].data, "x") << c.what;
  }
}

// Two overrides of different kinds are followed by an entry without one. If the reader kept an
// override after using it, the third entry would come out as "pax/second" or "long/first".
TEST(TarReaderTest, SpecialEntriesApplyOnlyToTheNextEntry) {
  std::string archive = tar::longName("long/first") + tar::file("first", "1") +
                        tar::pax({{"path", "pax/second"}}) + tar::file("second", "22") +
                        tar::file("third", "333") + tar::endOfArchive();
  auto listed = listTar(archive);
  ASSERT_TRUE(listed.ok()) << listed.error.message();
  ASSERT_EQ(listed.value.size(), 3u);
  EXPECT_EQ(listed.value[0].name, "long/first");
  EXPECT_EQ(listed.value[1].name, "pax/second");
  EXPECT_EQ(listed.value[2].name, "third");
  EXPECT_EQ(listed.value[2].data, "333");
}

TEST(TarReaderTest, DataOfEverySizeAndUnreadDataAreSkippedExactly) {
  // Sizes around the block boundary, read in awkward pieces; a lost or extra
  // padding byte would shift every later header.
  std::string archive;
  std::vector<std::string> datas;
  // Padding fills each entry up to a multiple of 512: sizes 0, 512 and 1024 need none, 511 needs 1
  // byte, 513 needs 511, and 70000 needs 144.
  for (std::size_t size : {0u, 1u, 511u, 512u, 513u, 1024u, 70000u}) {
    datas.push_back(tar::pattern(size, static_cast<unsigned>(size)));
    archive += tar::file("f" + std::to_string(size), datas.back());
  }
  archive += tar::endOfArchive();
  // At step 7 a 512-byte header takes at least 74 reads to arrive, so the reader has to keep
  // collecting until a block is full. Step 512 matches the block size, and 4096 allows several
  // blocks at once.
  for (std::size_t step : {1u, 7u, 512u, 4096u}) {
    auto listed = listTar(archive, step);
    ASSERT_TRUE(listed.ok()) << step << ": " << listed.error.message();
    ASSERT_EQ(listed.value.size(), datas.size());
    for (std::size_t i = 0; i < datas.size(); ++i) EXPECT_EQ(listed.value[i].data, datas[i]) << i;
  }
  // Headers only: every entry's data skipped unread.
  StringSource source(archive, 333);
  TarReader reader(source);
  int count = 0;
  // The loop stops on an error as well as at the end, so a header misread after a wrong skip
  // leaves the count below the seven entries written above.
  for (auto next = reader.next(); next.ok() && next.value; next = reader.next()) ++count;
  EXPECT_EQ(count, 7);
}

TEST(TarReaderTest, TheEndOfTheArchive) {
  struct Case {
    const char* what;
    std::string archive;
  };
  const Case cases[] = {
      {"two zero blocks", tar::file("a", "1") + tar::endOfArchive()},
      {"a zero block and more after it", tar::file("a", "1") + std::string(512, '\0') + "junk"},
      {"the data ends where a header would start", tar::file("a", "1")},
  };
  for (const Case& c : cases) {
    // Unlike the other tests, nothing is appended here: the archive is passed exactly as the case
    // gives it, because its ending is what is tested.
    auto listed = listTar(c.archive);
    ASSERT_TRUE(listed.ok()) << c.what << ": " << listed.error.message();
    EXPECT_EQ(listed.value.size(), 1u) << c.what;
  }
}

TEST(TarReaderTest, DamagedArchivesFail) {
  tar::Header broken{"a"};
  broken.breakChecksum = true;
  tar::Header huge{"a", 'L'};
  // One byte over the 1 MiB limit. The case supplies only the header and none of the data it
  // announces, so the expected message also shows that the limit is checked before the data is
  // read.
  huge.size = (1 << 20) + 1;
  std::string badSize = tar::headerBlock(tar::Header{"a"});
  // Offset 124 is where the size field of a tar header starts. Replacing three characters by three
  // keeps the block length, but the stored checksum no longer fits.
  badSize.replace(124, 3, "9x9");  // not octal; checksum recomputed below
  {
    // A tar checksum is defined over the header with its own 8-byte field at offset 148 counted as
    // spaces, so the field has to be blanked before summing.
    badSize.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    // The bytes are summed as unsigned; a plain char may be signed, and bytes from 0x80 up would
    // then lower the sum.
    for (unsigned char c : badSize) sum += c;
    char text[8];
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    // With the terminating NUL that takes 7 of the 8 bytes in text.
    std::snprintf(text, sizeof text, "%06o", sum);
    // Six digits and a NUL replace 7 bytes, and the eighth keeps its space from above. With a
    // valid checksum the reader gets past that check and reaches the bad size.
    badSize.replace(148, 7, std::string(text, 6) + '\0');
  }
  struct Case {
    const char* what;
    std::string archive;
    std::string message;
  };
  // The two pax cases fail for different reasons. "99 path=a\n" is 10 bytes long but claims 99,
  // while "9 pathab\n" states its 9 bytes correctly and lacks only the '='.
  const Case cases[] = {
      {"checksum", tar::entry(broken, "1"), "tar 文件头损坏：校验和不符"},
      {"size not octal", badSize, "tar 文件头损坏：大小不是八进制数"},
      {"header cut short", tar::file("a", "1").substr(0, 300), "tar 归档不完整：文件头不全"},
      {"data cut short", tar::headerBlock(tar::Header{"a", '0', 5000}) + std::string(100, 'x'),
       "tar 归档不完整：数据提前结束"},
      {"oversized long name", tar::headerBlock(huge), "tar 扩展文件头超过 1 MiB"},
      {"pax record length wrong", tar::entry(tar::Header{"p", 'x'}, "99 path=a\n") + tar::file("a", ""),
       "tar 的 pax 扩展记录格式不对"},
      {"pax record without '='", tar::entry(tar::Header{"p", 'x'}, "9 pathab\n") + tar::file("a", ""),
       "tar 的 pax 扩展记录格式不对"},
  };
  for (const Case& c : cases) {
    auto listed = listTar(c.archive + tar::endOfArchive());
    ASSERT_FALSE(listed.ok()) << c.what;
    EXPECT_EQ(listed.error.message(), c.message) << c.what;
  }
}

TEST(TarReaderTest, SizesBeyondTheReadersOffsetsAreDamage) {
  // Base-256 sizes up to 2^63 - 1 can be written; data plus padding must
  // still fit in a signed 64-bit offset. Headers only, as a reader that skips
  // every entry walks them.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The largest multiple of 512 that fits, 9223372036854775296, which is kMax - 511. One byte more
  // would have to be padded up to 2^63, which a signed 64-bit integer cannot hold.
  constexpr std::int64_t kLargest = kMax / 512 * 512;
  struct Case {
    const char* what;
    std::int64_t size;
    char type;
    std::string message;
  };
  const Case cases[] = {
      {"2^63 - 1", kMax, '0', "tar 文件头损坏：大小超出范围"},
      {"one past the largest", kLargest + 1, '0', "tar 文件头损坏：大小超出范围"},
      {"2^63 - 1 in a global header", kMax, 'g', "tar 文件头损坏：大小超出范围"},
      {"2^63 - 1 in a long link name", kMax, 'K', "tar 文件头损坏：大小超出范围"},
      {"the largest", kLargest, '0', "tar 归档不完整：数据提前结束"},
      {"the largest in a global header", kLargest, 'g', "tar 归档不完整：数据提前结束"},
  };
  for (const Case& c : cases) {
    tar::Header h{"package/claude.exe", c.type, c.size};
    h.base256Size = true;
    // A few thousand bytes follow the header, far fewer than stated. A size that passes the range
    // check therefore has to end in the "data ended early" message.
    StringSource source(tar::headerBlock(h) + std::string(4096, 'x') + tar::endOfArchive());
    TarReader reader(source);
    Error error;
    // Two calls may be needed: for a regular file of the largest size, next() first returns the
    // entry, and only the following call, which skips its data, meets the end of the input. The
    // bound of three keeps the loop finite. It also relies on a default-constructed Error being
    // ok.
    for (int i = 0; i < 3 && error.ok(); ++i) {
      auto next = reader.next();
      if (!next.ok()) error = next.error;
      else if (!next.value) break;
    }
    EXPECT_EQ(error.message(), c.message) << c.what;
  }
}

TEST(TarReaderTest, PaxSizeOverridesTheHeaderSize) {
  std::string data = tar::pattern(1300);
  tar::Header h{"big", '0', 0};
  h.size = 1;  // what an old reader would see; the pax record tells the truth
  // The 1300 bytes are padded to 1536, three blocks. A reader going by the header's size of 1
  // would skip a single block and look for the next header in the middle of the data, so finding
  // "after" proves that the pax size also governs skipping.
  std::string archive = tar::pax({{"size", "1300"}}) + tar::headerBlock(h) + tar::padded(data) +
                        tar::file("after", "z") + tar::endOfArchive();
  auto listed = listTar(archive);
  ASSERT_TRUE(listed.ok()) << listed.error.message();
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0].data, data);
  EXPECT_EQ(listed.value[1].name, "after");
}

TEST(GzipReaderTest, ConcatenatedMembersReadAsOneStreamAndBadDataFails) {
  const std::string a = tar::pattern(300000, 3), b = tar::pattern(1000, 4);
  // Reads until the stream ends with a 0 or fails. On failure the bytes decoded so far are
  // discarded; the next test is the one that checks them.
  auto inflateAll = [](const std::string& compressed, std::size_t step) -> Result<std::string> {
    StringSource source(compressed, step);
    GzipReader gzip(source);
    std::string out;
    char buffer[4096];
    for (;;) {
      auto got = gzip.read(buffer, sizeof buffer);
      if (!got.ok()) return got.error;
      if (got.value == 0) return out;
      out.append(buffer, got.value);
    }
  };
  // Step 1 splits the header and trailer of each member over many reads. With the large step, the
  // end of the first member and the start of the second can arrive in one read, and the rest of
  // that input must not be lost.
  for (std::size_t step : {1u, 100u, 1u << 20}) {
    auto out = inflateAll(tar::gzip(a) + tar::gzip(b), step);
    ASSERT_TRUE(out.ok()) << out.error.message();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing some 300000 bytes.
    EXPECT_TRUE(out.value == a + b) << step;
  }
  std::string whole = tar::gzip(a);
  struct Case {
    const char* what;
    std::string data;
    std::string message;
  };
  // Empty input counts as a truncated file, not as an empty stream.
  const Case cases[] = {
      {"not gzip", "PK\x03\x04 a zip file, not a gzip one", "gzip 解压失败：incorrect header check"},
      {"empty", "", "gzip 数据不完整：文件提前结束"},
      {"cut short", whole.substr(0, whole.size() / 2), "gzip 数据不完整：文件提前结束"},
  };
  for (const Case& c : cases) {
    auto out = inflateAll(c.data, 1 << 20);
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.error.message(), c.message) << c.what;
  }
}

TEST(GzipReaderTest, TheBytesBeforeAnErrorComeOutWhateverTheReadSize) {
  // Damage found only at the end of a member (its checksum, its length) or
  // in the input source itself: every byte decoded before it is handed out,
  // then the error, for small and large reads alike.
  const std::string data = tar::pattern(200000, 6);
  const std::string whole = tar::gzip(data);
  std::string badChecksum = whole, badLength = whole;
  // A gzip member ends in 8 bytes: a 4-byte CRC followed by the 4-byte uncompressed length. Size -
  // 8 is thus the first byte of the CRC, and size - 1 the last byte of the length, which leaves
  // the CRC valid in badLength.
  badChecksum[whole.size() - 8] ^= 0x55;
  badLength[whole.size() - 1] ^= 0x01;
  struct Case {
    const char* what;
    std::string compressed;
    std::string message;
  };
  const Case cases[] = {
      {"checksum", badChecksum, "gzip 解压失败：incorrect data check"},
      {"length", badLength, "gzip 解压失败：incorrect length check"},
      {"garbage after the member", whole + "PK", "gzip 解压失败：incorrect header check"},
  };
  for (const Case& c : cases) {
    // 1000 bytes need many reads for the 200000 of data. A 1 MiB buffer has room for all of it, so
    // one call can meet both the last data and the error; it must return the data and keep the
    // error for a later call.
    for (std::size_t capacity : {std::size_t{1000}, std::size_t{1} << 20}) {
      StringSource source(c.compressed);
      GzipReader gzip(source);
      std::string out;
      std::vector<char> buffer(capacity);
      // Declared outside the loop because the result that ends it, the error, is checked
      // afterwards.
      Result<std::size_t> got;
      while ((got = gzip.read(buffer.data(), buffer.size())).ok() && got.value > 0)
        out.append(buffer.data(), got.value);
      EXPECT_EQ(got.error.message(), c.message) << c.what << " " << capacity;
      EXPECT_TRUE(out == data) << c.what << " " << capacity << ": " << out.size() << " bytes";
      // And it stays failed.
      EXPECT_EQ(gzip.read(buffer.data(), buffer.size()).error.message(), c.message) << c.what;
    }
  }
}

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with no files.
// Within a test the files persist, which is why the loops over cases clear them.
class ExtractTest : public ::testing::Test {
 protected:
  const std::string tgz = "C:\\T\\p.tgz";
  const std::string exe = "C:\\U\\.local\\bin\\claude.exe";
  MemoryFiles files;
};

TEST_F(ExtractTest, TheMemberIsMatchedExactlyOnItsEffectiveName) {
  const std::string data = tar::pattern(100000, 9);
  tar::Header prefixed{"claude.exe"};
  prefixed.prefix = "package";
  struct Case {
    const char* what;
    std::string archive;
    bool found;
  };
  // Names are compared byte for byte, with no clean-up of "./", letter case or backslashes. In the
  // long-name and pax cases the header itself holds a different name, so a match there has to come
  // from the override.
  const Case cases[] = {
      {"plain", tar::file("package/README.md", "r") + tar::file("package/claude.exe", data), true},
      {"ustar prefix", tar::entry(prefixed, data), true},
      {"GNU long name", tar::longName("package/claude.exe") + tar::file("package/cl", data), true},
      {"pax path", tar::pax({{"path", "package/claude.exe"}}) + tar::file("other", data), true},
      {"leading ./", tar::file("./package/claude.exe", data), false},
      {"other case", tar::file("package/Claude.exe", data), false},
      {"backslash", tar::file("package\\claude.exe", data), false},
      {"prefix of the name only", tar::file("package/claude.exe.sig", data), false},
      {"one letter short", tar::file("package/claude.ex", data), false},
  };
  for (const Case& c : cases) {
    files.files.clear();
    files.files[tgz] = tar::gzip(c.archive + tar::endOfArchive());
    // An existing executable lets each case tell "replaced" from "left alone".
    files.files[exe] = "old";
    Error e = extractFromTgz(files, tgz, kClaudeMember, exe);
    if (c.found) {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.message();
      EXPECT_TRUE(files.files[exe] == data) << c.what;
      // The data is written to the ".new" file first, which then takes the executable's place, so
      // nothing of that name remains after a success.
      EXPECT_EQ(files.files.count(exe + ".new"), 0u) << c.what;
    } else {
      EXPECT_EQ(e.message(), "安装包里没有找到 package/claude.exe") << c.what;
      EXPECT_EQ(files.files[exe], "old") << c.what;
      // The replacement file is not even created when the member is missing.
      EXPECT_EQ(files.files.count(exe + ".new"), 0u) << c.what;
    }
  }
}

TEST_F(ExtractTest, OnlyARegularFileIsTakenUnderTheName) {
  const std::string data = tar::pattern(5000, 3);
  struct Case {
    const char* what;
    char type;
    std::string shown;  // empty: taken
  };
  // An unprintable flag is shown as two hex digits. The 0xC8 case is negative where char is
  // signed, so it also checks that the flag is formatted as an unsigned byte and not as
  // 0xFFFFFFC8.
  const Case cases[] = {
      {"regular", '0', ""},
      {"regular, old NUL flag", '\0', ""},
      {"contiguous file", '7', ""},
      {"hard link", '1', "1"},
      {"symbolic link", '2', "2"},
      {"character device", '3', "3"},
      {"block device", '4', "4"},
      {"folder", '5', "5"},
      {"FIFO", '6', "6"},
      {"GNU sparse file", 'S', "S"},
      {"GNU folder dump", 'D', "D"},
      {"unprintable flag", '\x01', "0x01"},
      {"high-bit flag", '\xC8', "0xC8"},
  };
  for (const Case& c : cases) {
    files.files.clear();
    tar::Header h{"package/claude.exe", c.type};
    // Links and folders carry no data; the rest carry the data as stated.
    std::string member = c.type >= '1' && c.type <= '6' ? tar::headerBlock(h) : tar::entry(h, data);
    // A regular file of the same name follows the tested entry. The extractor must judge the first
    // match and stop there: if it passed over a link or folder, it would install "later" instead
    // of reporting the type.
    files.files[tgz] = tar::gzip(member + tar::file("package/claude.exe", "later") + tar::endOfArchive());
    files.files[exe] = "old";
    Error e = extractFromTgz(files, tgz, kClaudeMember, exe);
    if (c.shown.empty()) {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.message();
      EXPECT_TRUE(files.files[exe] == data) << c.what;
    } else {
      EXPECT_EQ(e.message(), "安装包里的 package/claude.exe 不是普通文件（tar 类型 " + c.shown +
                                 "），安装包可能已损坏")
          << c.what;
      EXPECT_EQ(files.files[exe], "old") << c.what;
      EXPECT_EQ(files.files.count(exe + ".new"), 0u) << c.what;
    }
  }
}

TEST_F(ExtractTest, TheFirstOfTwoEqualNamesIsTaken) {
  files.files[tgz] = tar::gzip(tar::file("package/claude.exe", "first") +
                               tar::file("package/claude.exe", "second") + tar::endOfArchive());
  ASSERT_TRUE(extractFromTgz(files, tgz, kClaudeMember, exe).ok());
  EXPECT_EQ(files.files[exe], "first");
}

TEST_F(ExtractTest, FailuresOfTheArchiveComeBackUnchanged) {
  // No archive has been stored yet, so opening it fails.
  EXPECT_EQ(extractFromTgz(files, tgz, kClaudeMember, exe).message(), "open C:\\T\\p.tgz: not found");
  files.files[tgz] = "<html>mirror error page</html>";
  EXPECT_EQ(extractFromTgz(files, tgz, kClaudeMember, exe).message(),
            "gzip 解压失败：incorrect header check");
  // With 200000 bytes of data, half of the compressed stream still reaches beyond the tar header.
  // The member is found and copying begins before the input runs out, unlike in the case above,
  // which fails at the first bytes.
  std::string whole = tar::gzip(tar::file("package/claude.exe", tar::pattern(200000)) +
                                tar::endOfArchive());
  files.files[tgz] = whole.substr(0, whole.size() / 2);
  EXPECT_EQ(extractFromTgz(files, tgz, kClaudeMember, exe).message(),
            "gzip 数据不完整：文件提前结束");
  // The copy failed halfway: the replacement stays, the executable is untouched.
  EXPECT_EQ(files.files.count(exe + ".new"), 1u);
  // This test never creates the executable, so it must still be absent.
  EXPECT_EQ(files.files.count(exe), 0u);
}

TEST_F(ExtractTest, ReplacementFileThatCannotBeCreatedOrMoved) {
  files.files[tgz] = tar::gzip(tar::file("package/claude.exe", "new") + tar::endOfArchive());
  files.files[exe] = "old";
  // Only the replacement file is blocked here, so extraction fails on opening it.
  files.unwritable.insert(exe + ".new");
  EXPECT_EQ(extractFromTgz(files, tgz, kClaudeMember, exe).message(),
            "open C:\\U\\.local\\bin\\claude.exe.new: Access is denied.");
  files.unwritable.clear();

  // A claude.exe that can be neither replaced nor moved aside stays as it was.
  files.unwritable.insert(exe);
  // Slots run from 1 to kAsideSlots inclusive. Leaving one writable would give the old executable
  // somewhere to go, and the replacement could succeed.
  for (int slot = 1; slot <= kAsideSlots; ++slot) files.unwritable.insert(claudeAsidePath(exe, slot));
  Error e = extractFromTgz(files, tgz, kClaudeMember, exe);
  EXPECT_EQ(e.message(),
            "替换 C:\\U\\.local\\bin\\claude.exe 失败（是不是 Claude Code 正在运行？请关掉后重试）："
            "rename C:\\U\\.local\\bin\\claude.exe.new C:\\U\\.local\\bin\\claude.exe: Access is denied.");
  // The message is wrapped in advice for the user, while the original failure stays reachable as
  // the cause. Its code 5 is the Windows error for "Access is denied."
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->systemCode(), 5u);
  EXPECT_EQ(files.files[exe], "old");
  // The finished download is kept beside the executable after a failed replacement.
  EXPECT_EQ(files.files[exe + ".new"], "new");
}

// The header forms GNU tar itself writes, made at test time.
TEST(GnuTarTest, ExtractsTheMemberFromWhatGnuTarWrites) {
  if (std::system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU tar is not installed";
  DiskFiles files;
  ASSERT_TRUE(files.ready());
  // The path is 140 characters long, over the 100 of the name field. Split before claude.exe, it
  // leaves 129 for the prefix field, which holds 155, so the ustar format can store it too.
  const std::string deep = "package/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/claude.exe";
  // Several blocks and a part of one: the header forms are what is tested.
  const std::string data = tar::pattern(3 * 512 + 17, 5);
  // Cutting at the last slash leaves the folder part of the path, which has to exist before the
  // file is written.
  ASSERT_TRUE(files.createDirectories("src\\" + deep.substr(0, deep.rfind('/'))).ok());
  ASSERT_TRUE(files.writeFile("src\\" + deep, data).ok());
  // The same file name in a shallower folder, with five more bytes: taking the wrong one of the
  // two shows up in the comparison.
  ASSERT_TRUE(files.writeFile("src\\package\\claude.exe", data + "short").ok());
  ASSERT_TRUE(files.writeFile("src\\package\\other.txt", "other").ok());

  const std::string src = files.local("src").string();
  struct Case {
    const char* format;
    std::string member;
    std::string expected;
  };
  const Case cases[] = {
      {"gnu", deep, data},           // 'L' long name
      {"pax", deep, data},           // 'x' path record
      {"ustar", deep, data},         // prefix field
      {"gnu", "package/claude.exe", data + "short"},
      {"pax", "package/missing.exe", ""},
  };
  for (const Case& c : cases) {
    const std::string tgz = std::string("out-") + c.format + ".tgz";
    // With -C, tar starts in the source folder, so stored names begin with "package/" as the
    // member names in the cases do.
    std::string command = "tar -C '" + src + "' --format=" + c.format + " -czf '" +
                          files.local(tgz).string() + "' package";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Error e = extractFromTgz(files, tgz, c.member, "claude.exe");
    // An empty expected value marks the member that is not in the archive.
    if (c.expected.empty()) {
      EXPECT_EQ(e.message(), "安装包里没有找到 " + c.member) << c.format;
    } else {
      ASSERT_TRUE(e.ok()) << c.format << ": " << e.message();
      EXPECT_TRUE(files.contents("claude.exe") == c.expected) << c.format << " " << c.member;
    }
  }
  // Not gzip at all.
  ASSERT_TRUE(files.writeFile("plain.tar", "not an archive").ok());
  EXPECT_EQ(extractFromTgz(files, "plain.tar", kClaudeMember, "claude.exe").message(),
            "gzip 解压失败：incorrect header check");
}

// The real Claude Code package, when the test script has fetched it: the
// product's extractor gives exactly the bytes GNU tar gives.
TEST(RealPackageTest, TheExtractorAgreesWithGnuTar) {
  const char* tarball = std::getenv("KESTRUNE_REAL_CLAUDE_TARBALL");
  // An unset variable and an empty one both skip the test.
  if (!tarball || !*tarball) GTEST_SKIP() << "scripts/test.sh supplies the real package";
  DiskFiles files;
  ASSERT_TRUE(files.ready());
  // A link brings the package in under a local name without copying it. This overload throws if
  // the link cannot be made, which fails the test.
  std::filesystem::create_symlink(tarball, files.local("package.tgz"));
  ASSERT_TRUE(files.createDirectories("gnu").ok());
  std::string command = "tar -xzf '" + std::string(tarball) + "' -C '" +
                        files.local("gnu").string() + "' package/claude.exe";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Error e = extractFromTgz(files, "package.tgz", kClaudeMember, "claude.exe");
  ASSERT_TRUE(e.ok()) << e.message();
  std::ifstream ours(files.local("claude.exe"), std::ios::binary);
  std::ifstream gnu(files.local("gnu\\package\\claude.exe"), std::ios::binary);
  ASSERT_TRUE(ours && gnu);
  std::vector<char> a(1 << 20), b(1 << 20);
  std::int64_t compared = 0;
  for (;;) {
    // At the end of a file, read() delivers what is left and sets the fail state, and gcount()
    // gives the true number of bytes. The call after that delivers 0, which ends the loop below.
    ours.read(a.data(), static_cast<std::streamsize>(a.size()));
    gnu.read(b.data(), static_cast<std::streamsize>(b.size()));
    // Checked before the bytes, so a file that is shorter than the other is reported as such and
    // memcmp never covers stale buffer contents.
    ASSERT_EQ(ours.gcount(), gnu.gcount()) << "lengths differ after " << compared << " bytes";
    ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<std::size_t>(ours.gcount())), 0)
        << "bytes differ in the MiB after " << compared;
    compared += ours.gcount();
    if (ours.gcount() == 0) break;
  }
  // Two empty files would also compare equal, so at least 100 MiB must have been compared.
  EXPECT_GT(compared, 100 * 1024 * 1024);  // the real executable, not an empty file
}

}  // namespace
}  // namespace kestrune
