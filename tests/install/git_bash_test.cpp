// Finding a Git Bash in its usual places, and providing the portable Git when
// there is none: the order of the places, what disqualifies one, and the
// download, check and extraction with what each failure leaves.
#include "install/git_bash.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>

#include "install/install_doubles.h"

#include "build_constants.h"
#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

const std::string kLocal = "C:\\Users\\测试\\AppData\\Local";
const std::string kPortable = kLocal + "\\Corvelune\\PortableGit";
const std::string kSide = kPortable + ".new";
const std::string kTemp = "C:\\Users\\测试\\AppData\\Local\\Temp\\";
const std::string kArchive = kTemp + "PortableGit-2.56.0.2-64-bit.7z.exe";
const std::string kURL = std::string(packageMirrorURL) +
                         "/-/binary/git-for-windows/v2.56.0.windows.2/PortableGit-2.56.0.2-64-bit.7z.exe";

class GitBashTest : public ::testing::Test, protected testing::InstallDoubles {
 protected:
  void SetUp() override {
    environment.variables = {{"ProgramFiles", "C:\\Program Files"},
                             {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                             {"LOCALAPPDATA", kLocal}};
  }
  std::string find() { return findGitBash(environment, files, processes); }

};

TEST_F(GitBashTest, TheCandidatesInTheirOrder) {
  const std::vector<std::string> places = {
      "C:\\Program Files\\Git\\bin\\bash.exe",
      "C:\\Program Files (x86)\\Git\\bin\\bash.exe",
      kLocal + "\\Programs\\Git\\bin\\bash.exe",
      kPortable + "\\bin\\bash.exe",
      "X:\\Tools\\Git\\bin\\bash.exe",
  };
  processes.placeOnPath("git", "X:\\Tools\\Git\\cmd\\git.exe");
  // With candidates i..4 present, the first of them wins.
  for (std::size_t first = 0; first < places.size(); ++first) {
    files.files.clear();
    for (std::size_t i = first; i < places.size(); ++i) files.files[places[i]] = "bash";
    EXPECT_EQ(find(), places[first]) << first;
  }
  files.files.clear();
  EXPECT_EQ(find(), "");
}

TEST_F(GitBashTest, WhatDisqualifiesACandidate) {
  // A folder named bash.exe is skipped.
  files.directories.insert("C:\\Program Files\\Git\\bin\\bash.exe");
  files.files[kPortable + "\\bin\\bash.exe"] = "bash";
  EXPECT_EQ(find(), kPortable + "\\bin\\bash.exe");

  // git on PATH without a bin\bash.exe two folders up adds nothing.
  files.files.clear();
  processes.placeOnPath("git", "D:\\scoop\\shims\\git.exe");
  files.files["D:\\scoop\\shims\\bin\\bash.exe"] = "one folder up: not a candidate";
  EXPECT_EQ(find(), "");
  files.files["D:\\scoop\\bin\\bash.exe"] = "bash";
  EXPECT_EQ(find(), "D:\\scoop\\bin\\bash.exe");
}

TEST_F(GitBashTest, GitOnThePathPointsTwoFoldersUp) {
  struct Case {
    std::string git;
    std::string bash;
  };
  const Case cases[] = {
      {"X:\\Tools\\Git\\cmd\\git.exe", "X:\\Tools\\Git\\bin\\bash.exe"},
      {"C:\\用户 工具\\Git\\mingw64\\bin\\git.exe", "C:\\用户 工具\\Git\\mingw64\\bin\\bash.exe"},
      {"D:\\Git\\git.exe", "D:\\bin\\bash.exe"},
      {"D:\\git.exe", "D:\\bin\\bash.exe"},  // a drive's root stays that root
  };
  for (const Case& c : cases) {
    FakeProcesses withGit;
    withGit.placeOnPath("git", c.git);
    files.files.clear();
    files.files[c.bash] = "bash";
    EXPECT_EQ(findGitBash(environment, files, withGit), c.bash) << c.git;
  }
}

TEST_F(GitBashTest, UnsetOrEmptyVariablesLeaveTheRestRelative) {
  environment.variables = {{"ProgramFiles", ""}};
  files.files["Corvelune\\PortableGit\\bin\\bash.exe"] = "bash";
  EXPECT_EQ(portableGitDir(environment), "Corvelune\\PortableGit");
  EXPECT_EQ(find(), "Corvelune\\PortableGit\\bin\\bash.exe");
  files.files["Git\\bin\\bash.exe"] = "bash";
  EXPECT_EQ(find(), "Git\\bin\\bash.exe");
}

TEST_F(GitBashTest, AnExistingGitBashIsUsedAsItIs) {
  files.files["C:\\Program Files\\Git\\bin\\bash.exe"] = "bash";
  Result<std::string> bash = ensureGitBash(services);
  ASSERT_TRUE(bash.ok());
  EXPECT_EQ(bash.value, "C:\\Program Files\\Git\\bin\\bash.exe");
  EXPECT_EQ(logLines(), std::vector<std::string>{"已有 Git Bash：C:\\Program Files\\Git\\bin\\bash.exe"});
  EXPECT_TRUE(http.exchanges().empty());
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(GitBashTest, TheDownloadIsHeldToThePinnedSize) {
  // The build's own pins.
  for (const PinnedSizeCase& c : pinnedSizeCases(portableGitSize)) {
    files.files.clear();
    for (int i = 0; i < kPinnedSizeAttempts; ++i) http.respond(200).length(c.announced).chunk("abc");
    EXPECT_EQ(ensureGitBash(services).error.message(), c.message);
  }
  EXPECT_TRUE(http.allRepliesUsed());
}

class PortableGitTest : public GitBashTest {
 protected:
  void SetUp() override {
    GitBashTest::SetUp();
    http.respond(200).length(static_cast<std::int64_t>(archiveBytes.size())).chunk(archiveBytes);
    digests.answer([this](const std::string& path) -> Result<std::string> {
      auto it = files.files.find(path);
      if (it == files.files.end()) return Error::make("open " + path + ": not found", 2);
      return it->second == archiveBytes ? std::string(portableGitDigest) : std::string(64, 'f');
    });
  }
  // The extractor double: honours -o<folder> by writing bin\bash.exe there.
  void extractorWrites(bool writes, Error error = {}) {
    processes.setFallback([this, writes, error](const ProcessSpec& spec) {
      if (writes && spec.args.size() == 2 && spec.args[1].rfind("-o", 0) == 0)
        files.files[spec.args[1].substr(2) + "\\bin\\bash.exe"] = "bash";
      return ProcessOutcome{"", error};
    });
  }
  // The folders left under LOCALAPPDATA's Corvelune.
  std::vector<std::string> ourFolders() {
    std::vector<std::string> names;
    for (const std::string& d : files.directories)
      if (d.rfind(kLocal + "\\Corvelune", 0) == 0) names.push_back(d);
    return names;
  }
  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    for (const auto& [name, data] : files.files)
      if (name != "L") names.push_back(name);
    return names;
  }
  void TearDown() override { EXPECT_TRUE(http.allRepliesUsed()); }
  // The stand-in archive, pinned as the build pins the real one.
  Result<std::string> install() {
    return ensureGitBash(services, kExtractLimit,
                         {static_cast<std::int64_t>(archiveBytes.size()), 0, portableGitDigest});
  }

  // Before each case of a table after the first: the archive served again,
  // and an empty disk.
  void nextCase() {
    http.respond(200).length(static_cast<std::int64_t>(archiveBytes.size())).chunk(archiveBytes);
    files.files.clear();
    files.directories.clear();
    files.undeletable.clear();
    files.folderRenameRefusals = 0;
  }

  const std::string archiveBytes = "MZ portable git self-extractor";
};

TEST_F(PortableGitTest, DownloadedCheckedAndExtracted) {
  extractorWrites(true);
  Result<std::string> bash = install();
  ASSERT_TRUE(bash.ok()) << bash.error.message();
  EXPECT_EQ(bash.value, kPortable + "\\bin\\bash.exe");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"下载 " + kURL, "开始解压 Git 到 " + kPortable,
                                                  "便携版 Git 已就绪：" + kPortable + "\\bin\\bash.exe"}));
  EXPECT_EQ(http.exchanges().at(0).request.url, kURL);
  EXPECT_EQ(digests.asked(), std::vector<std::string>{kArchive});
  // Unpacked beside the portable folder, then renamed into place.
  EXPECT_EQ(ourFolders(), std::vector<std::string>{kPortable});
  EXPECT_EQ(fileNames(), std::vector<std::string>{kPortable + "\\bin\\bash.exe"});  // archive gone

  // The archive itself runs, hidden, with -y and -o<side folder> as one
  // argument, waited for at most 10 minutes.
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].spec.program, kArchive);
  EXPECT_EQ(launches[0].spec.args, (std::vector<std::string>{"-y", "-o" + kSide}));
  EXPECT_TRUE(launches[0].spec.hiddenWindow);
  EXPECT_EQ(launches[0].spec.timeLimit, 10min);
  EXPECT_TRUE(launches[0].waited);

  // Every step that takes a while has its window: the download, the
  // digest's reading, the extraction.
  ASSERT_EQ(dialogs.calls.size(), 3u);
  EXPECT_EQ(dialogs.calls[0].options.title, "正在下载 Git（Claude Code 需要）");
  EXPECT_EQ(dialogs.calls[1].options.title, "正在校验便携版 Git");
  EXPECT_EQ(dialogs.calls[2].options.title, "正在解压 Git");
  EXPECT_TRUE(dialogs.calls[2].options.pulsating);
  EXPECT_TRUE(dialogs.calls[2].options.noCancel);
  EXPECT_EQ(dialogs.calls[2].text, "");
  for (const auto& window : dialogs.progressWindows) EXPECT_EQ(window->closes(), 1);
  EXPECT_TRUE(dialogs.progressWindows.at(2)->texts().empty());
}

TEST_F(PortableGitTest, AnArchiveWithTheWrongDigestIsNeverRun) {
  digests.answer([](const std::string&) -> Result<std::string> { return std::string(64, 'f'); });
  Result<std::string> bash = install();
  EXPECT_EQ(bash.error.message(), "下载的便携版 Git " + kArchive +
                                      " 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。");
  EXPECT_EQ(bash.value, "");
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(dialogs.calls.size(), 2u);  // the download's and the digest's windows only
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

TEST_F(PortableGitTest, TheExtractorFailsOrLeavesNoBash) {
  extractorWrites(false, Error::make("exit status 2"));
  Result<std::string> bash = install();
  EXPECT_EQ(bash.error.message(), "解压便携版 Git 失败：exit status 2");
  ASSERT_NE(bash.error.cause(), nullptr);
  EXPECT_EQ(bash.error.cause()->message(), "exit status 2");
  EXPECT_EQ(bash.value, "");
  EXPECT_EQ(dialogs.progressWindows.at(2)->closes(), 1);
  EXPECT_EQ(fileNames(), std::vector<std::string>{});

  // Success by its exit status, but nothing written.
  http.respond(200).length(static_cast<std::int64_t>(archiveBytes.size())).chunk(archiveBytes);
  extractorWrites(false);
  bash = install();
  EXPECT_EQ(bash.error.message(), "解压后没有找到 " + kSide + "\\bin\\bash.exe");
  EXPECT_EQ(dialogs.progressWindows.at(5)->closes(), 1);
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

// An extraction cut short (a crash, a killed or hanging extractor) must never
// leave a bin\bash.exe in the portable folder: every later run would trust it.
TEST_F(PortableGitTest, AHalfUnpackedGitIsNeverAccepted) {
  struct Case {
    const char* what;
    bool writesBash;
    Error exit;
    bool killed;
    std::string error;
  };
  const Case cases[] = {
      {"it fails after writing bash.exe", true, Error::make("exit status 2"), false,
       "解压便携版 Git 失败：exit status 2"},
      {"it is ended at the time limit", true,
       Error::make("exit status 1 (killed after the time limit of 10m0s)"), true,
       "解压便携版 Git 失败：超过 10 分钟仍未完成，已结束解压程序。请重新运行本工具；"
       "如果仍然如此，请检查安全软件是否拦截了它。"},
      {"it reports success without bash.exe", false, {}, false,
       "解压后没有找到 " + kSide + "\\bin\\bash.exe"},
  };
  for (const Case& c : cases) {
    if (&c != cases) nextCase();
    processes.setFallback([&](const ProcessSpec& spec) {
      std::string out = spec.args.at(1).substr(2);
      files.directories.insert(out + "\\usr");
      files.files[out + "\\usr\\half.dll"] = "half";
      if (c.writesBash) files.files[out + "\\bin\\bash.exe"] = "bash";
      return ProcessOutcome{"", c.exit, c.killed};
    });
    Result<std::string> bash = install();
    EXPECT_EQ(bash.error.message(), c.error) << c.what;
    EXPECT_EQ(bash.value, "") << c.what;
    EXPECT_EQ(fileNames(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(ourFolders(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(find(), "") << c.what;  // nor does the next run take it
  }
}

// What may be at the portable folder's place when it holds no bin\bash.exe
// (a version of this program that unpacked in place may have left a
// half-unpacked folder there), and what may stand in the way of the rename.
TEST_F(PortableGitTest, TheUnpackedGitTakesThePlaceOfAnIncompleteOne) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // empty for success
    std::vector<std::string> filesLeft, foldersLeft;
  };
  const std::string bash = kPortable + "\\bin\\bash.exe";
  const std::string held = kPortable + "\\usr\\held.dll";
  const std::string moveFailed = "无法把解压好的 Git 移到 " + kPortable + "：rename " + kSide + " " + kPortable;
  const Case cases[] = {
      {"nothing", [] {}, "", {bash}, {kPortable}},
      {"a half-unpacked folder", [&] {
         files.directories.insert(kPortable);
         files.directories.insert(kPortable + "\\usr");
         files.files[kPortable + "\\usr\\half.dll"] = "half";
       }, "", {bash}, {kPortable}},
      {"a folder named bash.exe", [&] {
         files.directories.insert(kPortable);
         files.directories.insert(bash);
       }, "", {bash}, {kPortable}},
      {"a scanner holds it throughout", [&] { files.folderRenameRefusals = 1000; },
       moveFailed + ": Access is denied.", {}, {}},
      {"a half-unpacked folder that cannot be removed", [&] {
         files.directories.insert(kPortable);
         files.files[held] = "held";
         files.undeletable.insert(held);
       }, moveFailed + ": file exists", {held}, {kPortable}},
  };
  for (const Case& c : cases) {
    if (&c != cases) nextCase();
    extractorWrites(true);
    c.arrange();
    Result<std::string> result = install();
    EXPECT_EQ(result.error.message(), c.error) << c.what;
    EXPECT_EQ(result.value, c.error.empty() ? bash : "") << c.what;
    EXPECT_EQ(fileNames(), c.filesLeft) << c.what;
    EXPECT_EQ(ourFolders(), c.foldersLeft) << c.what;  // never the side folder
  }
}

// Whatever a killed run left is deleted by the next one at its start, whatever
// it then decides; and a run leaves none of it behind itself.
TEST_F(PortableGitTest, LeftoversOfAnInterruptedRunAreRemovedWhateverHappensNext) {
  const std::string installed = "C:\\Program Files\\Git\\bin\\bash.exe";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> after;
    bool succeeds = true;
  };
  auto serve = [&] {
    http.respond(200).length(static_cast<std::int64_t>(archiveBytes.size())).chunk(archiveBytes);
  };
  const Case cases[] = {
      {"it unpacks (served by SetUp)", [&] { extractorWrites(true); }, {kPortable + "\\bin\\bash.exe"}},
      {"a Git is already installed", [&] { files.files[installed] = "bash"; }, {installed}},
      // What the network brought, or the whole file that could not take its
      // name, stays for the next run to resume.
      {"the download fails", [&] { for (int i = 0; i < 10; ++i) http.respond(503); }, {}, false},
      {"the download's last rename fails", [&] {
         serve();
         files.unwritable.insert(kArchive);
       }, {kArchive + ".part"}, false},
      {"the extractor fails", [&] {
         serve();
         extractorWrites(false, Error::make("exit status 2"));
       }, {}, false},
      {"the digest does not match", [&] {
         serve();
         digests.answer([](const std::string&) -> Result<std::string> { return std::string(64, 'f'); });
       }, {}, false},
  };
  for (const Case& c : cases) {
    // Archives of other releases and the name an earlier release of this
    // program used go; a file that only looks like ours stays.
    files.files = {{kTemp + "PortableGit.7z.exe", "stale"}, {kTemp + "PortableGit.7z.exe.part", "stale"},
                   {kTemp + "PortableGit-2.47.1-64-bit.7z.exe.part", "stale"},
                   {kTemp + "PortableGit-2.50.0-arm64.7z.exe", "stale"},
                   {kTemp + "PortableGit-notes.7z.exe", "theirs"},
                   {kSide + "\\bin\\bash.exe", "stale"}, {kSide + "\\usr\\bin\\half.dll", "stale"}};
    files.directories = {kSide, kSide + "\\bin", kSide + "\\usr", kSide + "\\usr\\bin"};
    files.unwritable.clear();
    c.arrange();
    Result<std::string> bash = install();
    EXPECT_EQ(bash.ok(), c.succeeds) << c.what << ": " << bash.error.message();
    std::vector<std::string> after = c.after;
    after.push_back(kTemp + "PortableGit-notes.7z.exe");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(fileNames(), after) << c.what;
    for (const std::string& folder : ourFolders())
      EXPECT_EQ(folder.rfind(kSide, 0), std::string::npos) << c.what << ": " << folder;
  }
}

TEST_F(PortableGitTest, APartialFileThatCannotBeWrittenEndsTheDownloadAtOnce) {
  // The reply SetUp queued goes to the only attempt, which cannot store it:
  // the system's message, unchanged, and no second attempt.
  files.unwritable.insert(kArchive + ".part");
  Result<std::string> bash = install();
  EXPECT_EQ(bash.error.message(), "open " + kArchive + ".part: Access is denied.");
  EXPECT_EQ(http.exchanges().size(), 1u);
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

// Windows refusing to start the verified archive, by a policy or because a
// scanner still holds it once the launcher has waited, is told in those
// words, and the archive stays: the next run unpacks it without a download.
// Any other failure to start deletes it as before.
TEST_F(PortableGitTest, AStartRefusedByThePCKeepsTheVerifiedArchive) {
  const std::string kept = "已下载并校验过的安装包会保留，下次运行不用重新下载。";
  struct Case {
    std::uint32_t code;
    std::string system;
    std::string told;  // empty: the launcher's error alone
  };
  const Case cases[] = {
      {1260, "This program is blocked by group policy.",
       "Windows 的策略（AppLocker 或软件限制策略）不允许运行 " + kArchive +
           "。\n请让这台电脑的管理员允许运行它，然后重新运行本工具。" + kept},
      {5, "Access is denied.",
       "Windows 拒绝运行 " + kArchive +
           "（拒绝访问）：通常是这台电脑的策略（AppLocker 或软件限制策略）不允许运行这个文件夹里的程序，"
           "也可能是安全软件拦截了它。\n请让这台电脑的管理员允许运行它（或把它加入安全软件的信任），"
           "然后重新运行本工具。" + kept},
      {32, "The process cannot access the file because it is being used by another process.",
       kArchive + " 一直被另一个程序占用（多半是安全软件在检查这个新文件），等了 10 秒仍然无法运行。\n"
                  "请过一会儿重新运行本工具；如果仍然如此，请把它加入安全软件的信任。" + kept},
      {193, "%1 is not a valid Win32 application.", ""},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (!first) nextCase();
    first = false;
    const Error refused = Error::make("exec: \"" + kArchive + "\": " + c.system, c.code);
    processes.setFallback([&refused](const ProcessSpec&) { return ProcessOutcome{"", refused}; });
    Result<std::string> bash = install();
    const std::string expected = c.told.empty() ? refused.message() : c.told + "\n" + refused.message();
    EXPECT_EQ(bash.error.message(), "解压便携版 Git 失败：" + expected);
    EXPECT_EQ(bash.error.systemCode(), c.code);
    EXPECT_EQ(dialogs.progressWindows.back()->closes(), 1);
    if (c.told.empty()) {
      EXPECT_EQ(fileNames(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(fileNames(), std::vector<std::string>{kArchive});
    // Allowed to start now: unpacked from the kept archive, nothing fetched.
    const std::size_t fetched = http.exchanges().size();
    extractorWrites(true);
    bash = install();
    ASSERT_TRUE(bash.ok()) << bash.error.message();
    EXPECT_EQ(http.exchanges().size(), fetched);
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "使用上次下载的便携版 Git " + kArchive), lines.end());
    EXPECT_EQ(fileNames(), std::vector<std::string>{kPortable + "\\bin\\bash.exe"});
  }
}

}  // namespace
}  // namespace kestrune
