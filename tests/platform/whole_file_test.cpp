// The whole-file write and read under the failures Windows can give, made to
// happen in a simulated disk.
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "doubles/simulated_disk.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

const std::string kPath = "C:\\Users\\测试\\.claude.json";
const std::string kBackup = kPath + ".kestrune-old";
using Contents = std::map<std::string, std::string>;

// A file that an earlier write left under its backup name alone: a move back
// refused once by a holder is waited out; refused for good, the read is that
// error (never "missing") and a write writes nothing. Once the move back
// works, the user's text is read and replaced as usual.
TEST(WholeFile, AFileLeftUnderItsBackupNameIsNeverTakenForAMissingOne) {
  struct Case {
    const char* what;
    std::uint32_t refusal;
    int refusals;
    bool readable;
  };
  const Case cases[] = {
      {"held once", kSharingViolation, 1, true},
      {"denied once", kAccessDenied, 1, true},
      {"held past the wait", kSharingViolation, 1000, false},
      {"refused outright", 1, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    disk.files = {{kBackup, "{\"mine\": 1}"}};
    int left = c.refusals;
    disk.fault = [&](std::string_view call, const std::string& path) -> std::uint32_t {
      return call == "move" && path == kBackup + " " + kPath && left-- > 0 ? c.refusal : 0;
    };
    std::vector<std::string> kept;
    const KeepingAside keep = [&](const std::string&, const std::string& name) { kept.push_back(name); };
    Result<std::string> read = readWholeFile(disk, kPath);
    if (c.readable) {
      ASSERT_TRUE(read.ok()) << read.error.message();
      EXPECT_EQ(read.value, "{\"mine\": 1}");
    } else {
      ASSERT_TRUE(read.error.failed());
      EXPECT_FALSE(isMissingCode(read.error.systemCode()));
      EXPECT_EQ(read.error.message(),
                "rename " + kBackup + " " + kPath + ": error " + std::to_string(c.refusal));
      Error written = writeWholeFile(disk, kPath, "{}", keep);
      ASSERT_TRUE(written.failed());
      EXPECT_EQ(written.systemCode(), c.refusal);
      EXPECT_EQ(disk.files, (Contents{{kBackup, "{\"mine\": 1}"}}));
      disk.fault = nullptr;
      read = readWholeFile(disk, kPath);
      EXPECT_EQ(read.value, "{\"mine\": 1}");
    }
    ASSERT_TRUE(writeWholeFile(disk, kPath, "{\"mine\": 2}", keep).ok());
    EXPECT_EQ(disk.files, (Contents{{kPath, "{\"mine\": 2}"}}));
    EXPECT_TRUE(kept.empty());
  }
}

// Both names at the start of a write: either may be the user's only copy of
// something, so the older one is kept under a dated name of its own, which
// the write reports, and never deleted.
TEST(WholeFile, BothNamesPresentKeepTheBackupUnderADatedName) {
  SimulatedDisk disk;
  disk.files = {{kPath, "fresh"}, {kBackup, "user's projects"}, {kBackup + "-20250102-150405", "taken"}};
  std::vector<std::string> kept;
  const KeepingAside keep = [&](const std::string& backup, const std::string& name) {
    EXPECT_EQ(backup, kBackup);
    kept.push_back(name);
  };
  ASSERT_TRUE(writeWholeFile(disk, kPath, "new", keep).ok());
  EXPECT_EQ(kept, std::vector<std::string>{kBackup + "-20250102-150405-2"});
  EXPECT_EQ(disk.files, (Contents{{kPath, "new"},
                                  {kBackup + "-20250102-150405", "taken"},
                                  {kBackup + "-20250102-150405-2", "user's projects"}}));

  // Where it cannot be moved aside, nothing is written and nothing deleted.
  disk.files = {{kPath, "fresh"}, {kBackup, "user's projects"}};
  disk.fault = [](std::string_view call, const std::string&) -> std::uint32_t {
    return call == "move" ? 1 : 0;
  };
  EXPECT_TRUE(writeWholeFile(disk, kPath, "new", nullptr).failed());
  EXPECT_EQ(disk.files, (Contents{{kPath, "fresh"}, {kBackup, "user's projects"}}));
}

// ReplaceFileW cut short (1176, 1177): the new file is moved into place
// afterwards; where it cannot be (held all the while by a scanner, say), the
// old text goes back, or, where the move back fails too, stays under the
// backup name alone; the error is the replace's, and the next read finds the
// file.
TEST(WholeFile, AReplaceCutShortEndsWithTheOldOrTheNewText) {
  struct Case {
    const char* what;
    std::uint32_t replaceFailure;
    std::uint32_t moveInFailure;  // 0: the new file moves into place
    bool moveBackFails;
    Contents after;
  };
  const Case cases[] = {
      {"1176, moved in afterwards", kUnableToMoveReplacement, 0, false, {{kPath, "new"}}},
      {"1177, moved in afterwards", kUnableToMoveReplacement2, 0, false, {{kPath, "new"}}},
      {"1176", kUnableToMoveReplacement, 1, false, {{kPath, "old"}, {kPath + ".kestrune-new", "new"}}},
      {"1176, the new file held", kUnableToMoveReplacement, kSharingViolation, false,
       {{kPath, "old"}, {kPath + ".kestrune-new", "new"}}},
      {"1177, moved back", kUnableToMoveReplacement2, 1, false,
       {{kPath, "old"}, {kPath + ".kestrune-new", "new"}}},
      {"1177, the new file held, moved back", kUnableToMoveReplacement2, kSharingViolation, false,
       {{kPath, "old"}, {kPath + ".kestrune-new", "new"}}},
      {"1177, move back refused", kUnableToMoveReplacement2, 1, true,
       {{kBackup, "old"}, {kPath + ".kestrune-new", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    disk.files = {{kPath, "old"}};
    disk.fault = [&](std::string_view call, const std::string& path) -> std::uint32_t {
      if (call == "replace") return c.replaceFailure;
      if (call == "move" && path == kPath + ".kestrune-new " + kPath) return c.moveInFailure;
      if (call == "move" && path == kBackup + " " + kPath && c.moveBackFails) return 1;
      return 0;
    };
    Error e = writeWholeFile(disk, kPath, "new", nullptr);
    EXPECT_EQ(disk.files, c.after);
    disk.fault = nullptr;
    if (c.moveInFailure == 0) {
      EXPECT_TRUE(e.ok()) << e.message();
      continue;
    }
    ASSERT_TRUE(e.failed());
    EXPECT_EQ(e.systemCode(), c.replaceFailure);
    EXPECT_EQ(readWholeFile(disk, kPath).value, "old");
    ASSERT_TRUE(writeWholeFile(disk, kPath, "new", nullptr).ok());
    EXPECT_EQ(disk.files, (Contents{{kPath, "new"}}));
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A file the user keeps elsewhere and links to, or one marked read-only: a
// link stays a link and its target takes the new text (with nothing of ours
// left beside either); a link that leads nowhere and a read-only file are
// refused, each with its own number, and nothing is changed.
TEST(WholeFile, ALinkStaysALinkAndAReadOnlyFileIsToldAsSuch) {
  const std::string kTarget = "D:\\dotfiles\\claude.json";
  struct Case {
    const char* what;
    Contents files;
    std::map<std::string, std::string> links;
    std::set<std::string> readOnly;
    std::uint32_t refusal;  // 0: written
    Contents after;
  };
  const Case cases[] = {
      {"a link to a file", {{kTarget, "old"}}, {{kPath, kTarget}}, {}, 0, {{kTarget, "new"}}},
      {"a link to a file with a leftover of ours beside it",
       {{kTarget, "old"}, {kTarget + ".kestrune-new", "cut"}}, {{kPath, kTarget}}, {}, 0, {{kTarget, "new"}}},
      {"a link whose target is gone", {}, {{kPath, kTarget}}, {}, kCantAccessFile, {}},
      {"a link to a read-only file", {{kTarget, "old"}}, {{kPath, kTarget}}, {kTarget}, kFileReadOnly,
       {{kTarget, "old"}}},
      {"a read-only file", {{kPath, "old"}}, {}, {kPath}, kFileReadOnly, {{kPath, "old"}}},
      {"a plain file", {{kPath, "old"}}, {}, {}, 0, {{kPath, "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    disk.files = c.files;
    disk.links = c.links;
    disk.readOnly = c.readOnly;
    Error written = writeWholeFile(disk, kPath, "new", {});
    EXPECT_EQ(written.systemCode(), c.refusal) << written.message();
    EXPECT_EQ(written.failed(), c.refusal != 0);
    EXPECT_EQ(disk.files, c.after);
    EXPECT_EQ(disk.links, c.links);
    if (!c.links.empty() && c.refusal == 0) {
      EXPECT_EQ(readWholeFile(disk, kPath).value, "new");
    }
  }
}

}  // namespace
}  // namespace kestrune
