/*
 * Checks how a finished setup enters itself in the list of installed apps and keeps a copy of its
 * own program to uninstall with. appEntryFor turns a record into the entry's texts and numbers,
 * isNewerVersion decides between two versions, and keepCopy brings the program into place through
 * a temporary file whose digest is checked first. registerSetup ties these together, and a copy
 * that fails leaves neither record nor entry behind. Each test works on its own InstalledProfile
 * of in-memory fakes.
 */
#include "installed/registration.h"

#include <gtest/gtest.h>

#include "uninstall_fixture.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(RegistrationTest, TheEntryNamesClaudeCodeAndRunsTheKeptCopy) {
  InstalledProfile p;
  const InstallRecord record = p.recordOfCompleteRun();
  const AppEntry entry = appEntryFor(record, p.kept, 262'000'000);
  // The command lines quote the path so that one with spaces stays a single argument; DisplayIcon
  // takes it bare, with the icon index after the comma.
  const std::string quoted = "\"" + p.kept + "\"";
  EXPECT_EQ(entry.texts, (std::map<std::string, std::string>{
                             {"DisplayName", "Claude Code（Corvelune 中转）"},
                             {"DisplayVersion", std::string(kestruneVersion) + " (Claude Code 2.1.296)"},
                             {"Publisher", "Corvelune"},
                             {"DisplayIcon", p.kept + ",0"},
                             {"InstallLocation", p.keptDir},
                             {"InstallDate", "20250102"},
                             {"UninstallString", quoted + " --uninstall"},
                             {"QuietUninstallString", quoted + " --uninstall --quiet"},
                             {"ModifyPath", quoted},
                         }));
  // The size is given in bytes and entered in KiB, rounded up: 262000000 / 1024 = 255859.375, so
  // 255860.
  EXPECT_EQ(entry.numbers, (std::map<std::string, std::uint32_t>{{"EstimatedSize", 255860}, {"NoRepair", 1}}));
}

TEST(RegistrationTest, VersionsCompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.0.1", "1.0.0.0", true}, {"1.0.0.0", "1.0.0.0", false}, {"1.10", "1.9", true},
      {"1.9", "1.10", false},       {"2", "1.9.9.9", true},        {"1.0", "1.0.0.0", false},
      {"1.0.0.0", "", true},        {"", "1.0.0.0", false},        {"1.x", "1.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

class KeepCopyTest : public ::testing::Test {
 protected:
  KeepCopyTest() {
    // keepCopy reads the program from programPath, so the file has to exist before a test body
    // calls it.
    p.files.files[p.services.programPath] = "this kestrune.exe";
    // A digest that is the text itself: equal bytes, equal digests.
    p.digests.answer([this](const std::string& path) -> Result<std::string> {
      // The file is read when the digest is asked for, so the answer follows its current bytes,
      // and a file that cannot be read gives its error instead.
      Result<std::string> bytes = p.files.readFile(path);
      if (!bytes.ok()) return bytes.error;
      return "sha:" + bytes.value;
    });
  }
  InstalledProfile p;
};

TEST_F(KeepCopyTest, WrittenBesideVerifiedAndRenamedIntoPlace) {
  // The empty version stands for no earlier record, and no copy is in place yet.
  ASSERT_TRUE(keepCopy(p.services, "").ok());
  EXPECT_EQ(p.files.files[p.kept], "this kestrune.exe");
  EXPECT_FALSE(p.files.files.count(p.kept + ".kestrune-copy"));
  // The digest must have been asked for under the temporary name: checked only after the rename, a
  // bad copy would already have replaced a good one.
  const std::vector<std::string> asked = p.digests.asked();
  EXPECT_NE(std::find(asked.begin(), asked.end(), p.kept + ".kestrune-copy"), asked.end());
}

TEST_F(KeepCopyTest, ACopyThatDiffersIsNeverPutInPlace) {
  p.files.files[p.kept] = "the earlier copy";
  // Replaces the fixture's answer so that the temporary copy has another digest than the program,
  // as after a write cut short.
  p.digests.answer([this](const std::string& path) -> Result<std::string> {
    if (path == p.kept + ".kestrune-copy") return std::string("sha:cut short");
    return "sha:" + p.files.readFile(path).value;
  });
  Error e = keepCopy(p.services, "1.0.0.0");
  ASSERT_TRUE(e.failed());
  EXPECT_NE(e.message().find("不一致"), std::string::npos) << e.message();
  EXPECT_EQ(p.files.files[p.kept], "the earlier copy");
  EXPECT_FALSE(p.files.files.count(p.kept + ".kestrune-copy"));
}

TEST_F(KeepCopyTest, LeftAloneWhenItIsThisRunOrNewerOrTheSame) {
  // program is where this run was started from, earlierVersion what the last record says, and
  // keptBytes what already lies in the copy's place.
  struct Case {
    const char* name;
    std::string program;
    std::string earlierVersion;
    std::string keptBytes;
  };
  const Case cases[] = {
      {"this run is the copy", p.kept, "", "the copy"},
      {"an earlier run of a newer version", p.services.programPath, "99.0.0.0", "a newer one"},
      {"byte for byte the same", p.services.programPath, std::string(kestruneVersion), "this kestrune.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.services.programPath = c.program;
    p.files.files[p.kept] = c.keptBytes;
    p.files.unwritable.insert(p.kept + ".kestrune-copy");  // any write would fail the case
    EXPECT_TRUE(keepCopy(p.services, c.earlierVersion).ok());
    EXPECT_EQ(p.files.files[p.kept], c.keptBytes);
  }
  // An older version's copy is replaced.
  p.services.programPath = "D:\\下载\\kestrune.exe";
  // The loop left the temporary name unwritable, and the replacement below has to pass through it.
  p.files.unwritable.clear();
  p.files.files[p.kept] = "an older one";
  EXPECT_TRUE(keepCopy(p.services, "0.9.0.0").ok());
  EXPECT_EQ(p.files.files[p.kept], "this kestrune.exe");
}

TEST_F(KeepCopyTest, TheEntryIsWrittenOnlyOnceItsCopyAndTheRecordAreThere) {
  InstallRecord run = p.recordOfCompleteRun();
  // Left empty so that registerSetup has to fill in the date, which the record read back must then
  // carry.
  run.installDate.clear();
  registerSetup(p.services, run);
  EXPECT_EQ(p.files.files[p.kept], "this kestrune.exe");
  RecordRead read = readInstallRecord({p.files, p.env, p.clock, p.log});
  ASSERT_TRUE(read.record);
  EXPECT_EQ(read.record->installDate, "20250102");
  ASSERT_TRUE(p.apps.entries.count(std::string(kAppEntryId)));
  EXPECT_EQ(p.apps.entries[std::string(kAppEntryId)].texts["UninstallString"], "\"" + p.kept + "\" --uninstall");

  // A later run of an older version leaves the newer copy, and the entry
  // still names the copy's version.
  InstallRecord newer = run;
  // Only the record tells that the kept copy is newer; its bytes say nothing of a version.
  newer.kestruneVersion = "99.0.0.0";
  ASSERT_TRUE(writeInstallRecord({p.files, p.env, p.clock, p.log}, newer).ok());
  p.files.files[p.kept] = "a newer kestrune.exe";
  registerSetup(p.services, run);
  EXPECT_EQ(p.files.files[p.kept], "a newer kestrune.exe");
  EXPECT_EQ(p.apps.entries[std::string(kAppEntryId)].texts["DisplayVersion"], "99.0.0.0 (Claude Code 2.1.296)");

  // A copy that cannot be written: no record and no entry to point at it.
  InstalledProfile other;
  // A separate profile, so that nothing registered above can be mistaken for the work of this
  // failing run.
  other.files.files[other.services.programPath] = "this kestrune.exe";
  other.files.diskFullAt[other.kept + ".kestrune-copy"] = 3;
  registerSetup(other.services, run);
  EXPECT_FALSE(other.files.files.count(other.kept));
  EXPECT_FALSE(other.files.files.count(other.recordPath));
  EXPECT_TRUE(other.apps.entries.empty());
  // The caller gets no result to look at here, so the log is where the failure shows.
  EXPECT_NE(other.files.files[other.env.temp + "\\kestrune-debug.log"].find("保存本程序的副本失败"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrune
