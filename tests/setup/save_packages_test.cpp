// kestrune.exe --save-packages: what the command line asks for, what lands in
// the offline folder, and that a second run downloads nothing.
#include "setup/save_packages.h"

#include <gtest/gtest.h>

#include <map>

#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

TEST(SavePackagesFolder, WhatTheCommandLineAsksFor) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
  };
  // nullopt means the option is absent, while "" means it was given without a folder. A following
  // word that starts with a dash is not taken as the folder, words after the folder are ignored,
  // and the option must match whole, so --save-packages-now does not count.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--verbose", "D:\\x"}, std::nullopt},
      {{"--save-packages"}, ""},
      {{"--save-packages", "D:\\离线 包"}, "D:\\离线 包"},
      {{"-x", "--save-packages", "离线包", "more"}, "离线包"},
      {{"--save-packages", "--quiet"}, ""},
      {{"--save-packages-now"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(savePackagesFolder(c.args), c.folder) << shown;
  }
}

// Runs savePackages on three small made-up packages, with disk, network and digests all in memory.
// A test queues downloads with serve, runs the save, then compares the files and the requested
// URLs.
class SavePackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The digest is worked out from what the file holds at that moment: bytes equal to a known
    // package give that package's digest, and anything else gives 64 zeros, which match none of
    // the three. Damaging a file in memory is therefore enough to make its check fail.
    digests.answer([this](const std::string& path) -> Result<std::string> {
      auto it = files.files.find(path);
      if (it == files.files.end()) return Error::make("open " + path + ": not found", 2);
      for (const auto& [name, data] : content)
        if (it->second == data) return std::string(digestOf.at(name));
      return std::string(64, '0');
    });
    // A std::map iterates in key order, so packages is always a.tgz, b.tgz, c.exe. The tests rely
    // on this when they index packages and queue replies.
    for (const auto& [name, data] : content)
      packages.push_back({"https://mirror.example/-/" + name, PinnedFile(static_cast<std::int64_t>(data.size()), 0,
                                                                          digestOf.at(name)),
                          "正在下载 " + name});
  }
  // Queues a full reply whose declared length equals its body. Call it in the order in which the
  // downloads are expected.
  void serve(const std::string& name) {
    const std::string& data = content.at(name);
    http.respond(200).length(static_cast<std::int64_t>(data.size())).chunk(data);
  }
  // Covers every run since the test began, since the exchanges are never reset between runs.
  std::vector<std::string> requested() {
    std::vector<std::string> urls;
    for (const FakeHttp::Exchange& e : http.exchanges()) urls.push_back(e.request.url);
    return urls;
  }

  const std::string folder = "E:\\离线 包";
  // The lengths all differ (17, 26 and 6 bytes), so mixing up two packages would already show in
  // the size.
  const std::map<std::string, std::string> content = {
      {"a.tgz", "the first package"}, {"b.tgz", "the second package, longer"}, {"c.exe", "MZ git"}};
  const std::map<std::string, std::string> digestOf = {
      {"a.tgz", std::string(64, 'a')}, {"b.tgz", std::string(64, 'b')}, {"c.exe", std::string(64, 'c')}};
  std::vector<OfflinePackage> packages;

  ScriptedDialogs dialogs;
  MemoryFiles files;
  FixedEnvironment env;
  FixedClock clock;
  FakeHttp http;
  FakeProcesses processes;
  FakeDigests digests;
  Diagnostics log{files, clock, dialogs, "L"};
  // Built from the members above, log included, so it has to stay last.
  InstallServices services{files, env, http, processes, dialogs, digests, log};
};

TEST_F(SavePackagesTest, AnEmptyFolderIsFilledAndASecondRunDownloadsNothing) {
  for (const auto& [name, data] : content) serve(name);
  Result<std::vector<std::string>> saved = savePackages(services, folder, packages);
  ASSERT_TRUE(saved.ok()) << saved.error.message();
  EXPECT_EQ(saved.value, (std::vector<std::string>{folder + "\\a.tgz", folder + "\\b.tgz", folder + "\\c.exe"}));
  EXPECT_TRUE(files.directories.count(folder));
  for (const auto& [name, data] : content) EXPECT_EQ(files.files[folder + "\\" + name], data);
  EXPECT_EQ(requested().size(), 3u);
  EXPECT_EQ(dialogs.calls.at(0).options.title, "正在下载 a.tgz");

  // Again, with one of them damaged since: only that one is fetched again.
  files.files[folder + "\\b.tgz"][0] ^= 1;
  // The flip turns the leading 't' into 'u' and keeps the length at 26 bytes, so only the digest
  // can tell that the file is damaged.
  serve("b.tgz");
  saved = savePackages(services, folder, packages);
  ASSERT_TRUE(saved.ok()) << saved.error.message();
  // Three requests from the first run plus one for b.tgz; a.tgz and c.exe were found intact and
  // not asked for again.
  EXPECT_EQ(requested(), (std::vector<std::string>{packages[0].url, packages[1].url, packages[2].url,
                                                   packages[1].url}));
  EXPECT_EQ(files.files[folder + "\\b.tgz"], content.at("b.tgz"));

  // And once more: nothing at all.
  saved = savePackages(services, folder, packages);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(requested().size(), 4u);
  EXPECT_TRUE(http.allRepliesUsed());
}

TEST_F(SavePackagesTest, AFileOfTheRightSizeButTheWrongDigestIsNotKept) {
  // No reply is queued for c.exe, because the run is expected to fail at b.tgz.
  serve("a.tgz");
  // The mirror serves the second package's name with other bytes of its size.
  const std::string forged(content.at("b.tgz").size(), 'x');
  // The forged body is 26 bytes, the pinned size, so it passes any length check and is caught by
  // its digest.
  http.respond(200).length(static_cast<std::int64_t>(forged.size())).chunk(forged);
  Result<std::vector<std::string>> saved = savePackages(services, folder, packages);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error.message().find("SHA-256 不一致"), std::string::npos) << saved.error.message();
  // What was saved before the failure stays.
  EXPECT_EQ(files.files[folder + "\\a.tgz"], content.at("a.tgz"));
  // Uses count because operator[] would create the very entry that must not exist.
  EXPECT_FALSE(files.files.count(folder + "\\b.tgz"));
  EXPECT_TRUE(http.allRepliesUsed());
}

// The closing dialog names every file of the build's own packages, and says
// how to hand them out, which depends on whether kestrune.exe is already in
// the folder.
TEST(SavedPackagesText, ListsTheFilesAndHowToHandThemOut) {
  // These are the build's real packages, not the fixture's, so the file names below have to change
  // together with the pinned versions.
  const std::vector<OfflinePackage> pinned = offlinePackages();
  ASSERT_EQ(pinned.size(), 3u);
  for (bool beside : {true, false}) {
    const std::string text = savedPackagesText("E:\\离线 包", pinned, beside);
    // rfind with position 0 can only match at the very start, which makes this a prefix check.
    EXPECT_EQ(text.rfind("离线安装包已保存到 E:\\离线 包：", 0), 0u) << text;
    for (const char* name : {"claude-code-win32-x64-2.1.296.tgz", "claude-code-win32-arm64-2.1.296.tgz",
                             "PortableGit-2.56.0.2-64-bit.7z.exe"})
      EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_NE(text.find(beside ? "连同里面的 kestrune.exe" : "先把 kestrune.exe 放进这个文件夹"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace kestrune
