/*
 * Checks the install record against in-memory files: writing it and reading it back, rejecting
 * damaged documents, deciding which settings values count as the setup's own, and merging a repeat
 * run's record with the earlier one. The reading and writing tests go through ConfigServices,
 * whose writes land in the same MemoryFiles map the tests edit directly, so a record can be
 * spoiled between a write and a read. envWrittenBy, modelWrittenBy and mergeRecords work on plain
 * values and need no files. What envWrittenBy returns goes straight into a record's envWritten,
 * where a secret stands shortened.
 */
#include "installed/install_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "doubles/memory_system.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

// A filled record with the installed flags and pathAdded on, so that a test clearing one flag or
// erasing one key changes a single thing. The non-ASCII user name makes the round trip carry UTF-8
// text through JSON.
InstallRecord sample() {
  InstallRecord r;
  r.kestruneVersion = "1.0.0.0";
  r.installDate = "20250102";
  r.claudeExe = "C:\\Users\\测试\\.local\\bin\\claude.exe";
  r.claudeVersion = "2.1.296";
  r.claudeInstalled = true;
  r.portableGit = "C:\\Users\\测试\\AppData\\Local\\Corvelune\\PortableGit";
  r.portableGitInstalled = true;
  r.gitBashUsed = r.portableGit + "\\bin\\bash.exe";
  r.pathEntry = "C:\\Users\\测试\\.local\\bin";
  r.pathAdded = true;
  r.shortcuts = {{"C:\\Users\\测试\\Desktop\\Claude Code.lnk", "C:\\Windows\\System32\\powershell.exe", "-NoExit"}};
  r.settingsPath = "C:\\Users\\测试\\.claude\\settings.json";
  r.relayBaseURL = "https://api.example";
  // The token is already in its shortened form; reading back must return this very text and not
  // shorten it again.
  r.envWritten = {{"ANTHROPIC_BASE_URL", "https://api.example"}, {"ANTHROPIC_AUTH_TOKEN", "sk-…7890"}};
  r.modelWritten = "opus";
  r.workspace = "C:\\Users\\测试\\Desktop\\Claude Code工作区";
  return r;
}

// Each test gets fresh fakes, so a record written in one is not seen by another. A test may change
// files between two calls to stand for what happened on disk in between.
class RecordTest : public ::testing::Test {
 protected:
  // The record's folder lies under LOCALAPPDATA, so the variable is set before a test body can ask
  // for path().
  RecordTest() { env.variables["LOCALAPPDATA"] = env.home + "\\AppData\\Local"; }
  std::string path() const { return installRecordPath(env); }

  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  Diagnostics log{files, clock, dialogsUnused, env.temp + "\\kestrune-debug.log"};
  ConfigServices config{files, env, clock, log};

 private:
  // Diagnostics takes a Dialogs, though these tests expect none to open: questions and messages
  // return false, text entry gives nothing and progress a null window.
  struct NoDialogs final : Dialogs {
    bool question(const std::string&, const DialogOptions&) override { return false; }
    bool information(const std::string&, const DialogOptions&) override { return false; }
    bool error(const std::string&, const DialogOptions&) override { return false; }
    std::optional<std::string> textEntry(const std::string&, const DialogOptions&) override { return {}; }
    std::shared_ptr<ProgressWindow> progress(const DialogOptions&) override { return nullptr; }
  } dialogsUnused;
};

TEST_F(RecordTest, WrittenWholeBesideTheKeptCopyAndReadBackAsItWas) {
  EXPECT_EQ(path(), env.home + "\\AppData\\Local\\Corvelune\\Kestrune\\install-record.json");
  EXPECT_EQ(keptCopyPath(env), env.home + "\\AppData\\Local\\Corvelune\\Kestrune\\kestrune.exe");
  ASSERT_TRUE(writeInstallRecord(config, sample()).ok());
  RecordRead read = readInstallRecord(config);
  EXPECT_FALSE(read.damaged);
  ASSERT_TRUE(read.record);
  // Compares whole records, so a field lost in writing or reading fails here, provided sample()
  // sets it to something other than its default. A new field needs a value there.
  EXPECT_EQ(*read.record, sample());
}

TEST_F(RecordTest, ASecretIsKeptOnlyByItsEnds) {
  // The first three characters and the last four remain, "sk-" and "7890"; the twelve between them
  // become the ellipsis.
  EXPECT_EQ(recordedSecret("sk-abcdef1234567890"), "sk-…7890");
  EXPECT_TRUE(holdsRecordedValue("ANTHROPIC_AUTH_TOKEN", "sk-abcdef1234567890", "sk-…7890"));
  // This value begins like the recorded one but ends in 0000 instead of 7890, so it is a different
  // secret.
  EXPECT_FALSE(holdsRecordedValue("ANTHROPIC_AUTH_TOKEN", "sk-abcdef1234560000", "sk-…7890"));
  // Only a secret's name compares by its ends.
  EXPECT_FALSE(holdsRecordedValue("ANTHROPIC_BASE_URL", "sk-abcdef1234567890", "sk-…7890"));
  const json::Object before;
  const json::Object after{{"ANTHROPIC_AUTH_TOKEN", "sk-abcdef1234567890"}};
  // before is empty, so the token in after counts as written by this run. The third argument holds
  // the values an earlier record claims, none here.
  auto written = envWrittenBy(before, after, {});
  EXPECT_EQ(written, (std::map<std::string, std::string>{{"ANTHROPIC_AUTH_TOKEN", "sk-…7890"}}));
  InstallRecord r = sample();
  r.envWritten = written;
  ASSERT_TRUE(writeInstallRecord(config, r).ok());
  // Searches the raw file text and not the parsed record, so the secret's middle is caught in
  // whatever field it might land.
  EXPECT_EQ(files.files[path()].find("abcdef"), std::string::npos) << files.files[path()];
}

// A record that is not wholly ours proves nothing: it reads as damaged.
TEST_F(RecordTest, ADamagedRecordIsNoRecord) {
  // One way to spoil a valid document; damage edits the JSON object in place before it is written.
  struct Case {
    const char* name;
    std::function<void(json::Object&)> damage;
  };
  const Case cases[] = {
      {"no form", [](json::Object& d) { d.erase("form"); }},
      {"another form", [](json::Object& d) { d["form"] = 2; }},
      {"no Claude Code part", [](json::Object& d) { d.erase("claudeCode"); }},
      {"Claude Code ours without a version",
       [](json::Object& d) { d["claudeCode"].asObject()->erase("version"); }},
      {"a flag that is text", [](json::Object& d) { (*d["portableGit"].asObject())["installed"] = "true"; }},
      {"shortcuts not a list", [](json::Object& d) { d["shortcuts"] = json::Object(); }},
      {"a shortcut without its target",
       [](json::Object& d) { (*d["shortcuts"].asArray())[0].asObject()->erase("target"); }},
      {"a value that is no text",
       [](json::Object& d) { (*(*d["settings"].asObject())["env"].asObject())["DISABLE_AUTOUPDATER"] = 1; }},
      {"no settings part", [](json::Object& d) { d.erase("settings"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so only the named damage is present and no earlier one can cause
    // the result.
    json::Object document = recordToJSON(sample());
    c.damage(document);
    // The damaged document goes out as well-formed JSON, so its rejection has to come from the
    // check of the fields and not from the parser.
    ASSERT_TRUE(writeJSONMap(files, path(), document).ok());
    RecordRead read = readInstallRecord(config);
    EXPECT_TRUE(read.damaged);
    EXPECT_FALSE(read.record);
  }
  // The first two do not parse at all; the other three are valid JSON whose top level is not an
  // object.
  for (const char* text : {"", "{", "[1,2]", "null", "\"record\""}) {
    SCOPED_TRACE(text);
    files.files[path()] = text;
    RecordRead read = readInstallRecord(config);
    EXPECT_TRUE(read.damaged);
    EXPECT_FALSE(read.record);
  }
  // A file that is not there is a different answer from a bad one: no record, but no damage
  // either.
  files.files.erase(path());
  RecordRead missing = readInstallRecord(config);
  EXPECT_FALSE(missing.damaged);
  EXPECT_FALSE(missing.record);
  // Read only: nothing set aside, nothing logged.
  EXPECT_EQ(files.files.count(env.temp + "\\kestrune-debug.log"), 0u);
}

// What the record says the setup wrote into the settings' env block.
TEST_F(RecordTest, TheEnvValuesWrittenAreWhatThisRunChangedAndWhatAnEarlierOneLeftUnchanged) {
  // before and after are the settings' env block around a run, earlier is what the previous record
  // claims, and written is what the new record must claim.
  struct Case {
    const char* name;
    json::Object before, after;
    std::map<std::string, std::string> earlier, written;
  };
  // A text value is claimed when this run changed it, or when it is unchanged and still matches
  // the earlier claim. With "2" before and after and an earlier claim of "1", neither holds and
  // the result is empty. A blank secret is recorded as a bare ellipsis, which "abc" does not
  // match.
  const Case cases[] = {
      {"added", {}, {{"A", "1"}}, {}, {{"A", "1"}}},
      {"changed", {{"A", "0"}}, {{"A", "1"}}, {}, {{"A", "1"}}},
      {"the user's own value, the same as ours, is not ours", {{"A", "1"}}, {{"A", "1"}}, {}, {}},
      {"an earlier run's value, unchanged, stays ours", {{"A", "1"}}, {{"A", "1"}}, {{"A", "1"}}, {{"A", "1"}}},
      {"an earlier run's value the user changed is no longer ours", {{"A", "2"}}, {{"A", "2"}}, {{"A", "1"}}, {}},
      {"an earlier run's value now gone", {}, {}, {{"A", "1"}}, {}},
      {"a value that is no text is never ours", {}, {{"A", 1}}, {}, {}},
      {"the key by its ends", {}, {{"ANTHROPIC_AUTH_TOKEN", "sk-0123456789"}}, {},
       {{"ANTHROPIC_AUTH_TOKEN", "sk-…6789"}}},
      {"the blank that turns off another key", {}, {{"ANTHROPIC_API_KEY", ""}}, {}, {{"ANTHROPIC_API_KEY", "…"}}},
      {"an earlier run's blank, unchanged, stays ours", {{"ANTHROPIC_API_KEY", ""}}, {{"ANTHROPIC_API_KEY", ""}},
       {{"ANTHROPIC_API_KEY", "…"}}, {{"ANTHROPIC_API_KEY", "…"}}},
      {"a short value the user put in a blank's place is not ours", {{"ANTHROPIC_API_KEY", "abc"}},
       {{"ANTHROPIC_API_KEY", "abc"}}, {{"ANTHROPIC_API_KEY", "…"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(envWrittenBy(c.before, c.after, c.earlier), c.written);
  }
  // The arguments are the model before, the model after and the one an earlier record claims. The
  // rule is that of the env values: an unchanged "opus" is claimed only if the earlier record
  // already claimed "opus".
  EXPECT_EQ(modelWrittenBy(std::nullopt, "opus", std::nullopt), "opus");
  EXPECT_EQ(modelWrittenBy("opus", "opus", std::nullopt), std::nullopt);
  EXPECT_EQ(modelWrittenBy("opus", "opus", "opus"), "opus");
  EXPECT_EQ(modelWrittenBy("sonnet", "sonnet", "opus"), std::nullopt);
}

// A repair run finds Claude Code, the Path entry and the portable Git in
// place and makes none of them: the first run's record keeps them ours.
TEST_F(RecordTest, WhatAnEarlierRunMadeStaysOurs) {
  // Both start from sample() and so agree on claudeVersion, which the earlier claim on claude.exe
  // needs in order to carry over.
  InstallRecord earlier = sample();
  InstallRecord now = sample();
  now.installDate = "20260101";
  now.claudeInstalled = false;
  now.portableGitInstalled = false;
  now.pathAdded = false;
  now.shortcuts = {{"D:\\新桌面\\Claude Code.lnk", "C:\\Windows\\System32\\powershell.exe", "-NoExit"}};
  InstallRecord merged = mergeRecords(earlier, now);
  // The earlier date is kept over this run's 20260101, so a repair does not move the install date.
  EXPECT_EQ(merged.installDate, "20250102");
  EXPECT_TRUE(merged.claudeInstalled);
  EXPECT_TRUE(merged.portableGitInstalled);
  EXPECT_TRUE(merged.pathAdded);
  // The two shortcut paths differ, so both stay, this run's first. Dropping the earlier one would
  // leave a shortcut on the old desktop that the record no longer names.
  ASSERT_EQ(merged.shortcuts.size(), 2u);
  EXPECT_EQ(merged.shortcuts[0].path, "D:\\新桌面\\Claude Code.lnk");
  EXPECT_EQ(merged.shortcuts[1].path, earlier.shortcuts[0].path);
  EXPECT_EQ(merged.workspace, earlier.workspace);
  // A run that made no workspace leaves the earlier one named; one that made
  // its own names that.
  now.workspace.clear();
  EXPECT_EQ(mergeRecords(earlier, now).workspace, earlier.workspace);
  now.workspace = "D:\\新桌面\\Claude Code工作区";
  EXPECT_EQ(mergeRecords(earlier, now).workspace, now.workspace);

  // What was there before a first run stays not ours.
  InstallRecord found = now;
  // found still has both flags off from above, so with them off here too there is no run that made
  // either item.
  earlier.claudeInstalled = false;
  earlier.pathAdded = false;
  EXPECT_FALSE(mergeRecords(earlier, found).claudeInstalled);
  EXPECT_FALSE(mergeRecords(earlier, found).pathAdded);
  // An earlier run's claude.exe of another version was replaced since: the
  // version this run found is not one the setup installed.
  earlier.claudeInstalled = true;
  // The flag is on again, but 2.1.100 is not the 2.1.296 that found carries, and the version alone
  // withdraws the claim.
  earlier.claudeVersion = "2.1.100";
  EXPECT_FALSE(mergeRecords(earlier, found).claudeInstalled);
  // With no earlier record the merge hands back this run's record unchanged.
  EXPECT_EQ(mergeRecords(std::nullopt, found), found);
}

}  // namespace
}  // namespace kestrune
