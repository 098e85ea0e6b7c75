// Finding a Git Bash in its usual places, and providing the portable Git when
// there is none: the order of the places, what disqualifies one, and the
// download, check and extraction with what each failure leaves.
#include "install/git_bash.h"

#include <gtest/gtest.h>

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
const std::string kArchive = "C:\\Users\\测试\\AppData\\Local\\Temp\\PortableGit.7z.exe";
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
  // A mirror announcing one byte more than the pinned size is cut off before
  // anything is stored; the pinned size itself is let through (and then found
  // short, the body being small).
  const std::string pinned = std::to_string(portableGitSize);
  struct Case {
    std::int64_t announced;
    std::string lastError;
  };
  const Case cases[] = {
      {portableGitSize, "下载不完整（3 / " + pinned + " 字节）"},
      {portableGitSize + 1, "下载的文件超过了预期的 " + pinned + " 字节（服务器给出的大小是 " +
                                std::to_string(portableGitSize + 1) + " 字节），已停止下载并丢弃已下载的部分"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) http.respond(200).length(c.announced).chunk("abc");
    EXPECT_EQ(ensureGitBash(services).error.message(),
              "重试 3 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：" + c.lastError);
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
  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    for (const auto& [name, data] : files.files)
      if (name != "L") names.push_back(name);
    return names;
  }
  void TearDown() override { EXPECT_TRUE(http.allRepliesUsed()); }

  const std::string archiveBytes = "MZ portable git self-extractor";
};

TEST_F(PortableGitTest, DownloadedCheckedAndExtracted) {
  extractorWrites(true);
  Result<std::string> bash = ensureGitBash(services);
  ASSERT_TRUE(bash.ok()) << bash.error.message();
  EXPECT_EQ(bash.value, kPortable + "\\bin\\bash.exe");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"下载 " + kURL, "开始解压 Git 到 " + kPortable,
                                                  "便携版 Git 已就绪：" + kPortable + "\\bin\\bash.exe"}));
  EXPECT_EQ(http.exchanges().at(0).request.url, kURL);
  EXPECT_EQ(digests.asked(), std::vector<std::string>{kArchive});
  EXPECT_TRUE(files.directories.count(kPortable));
  EXPECT_EQ(fileNames(), std::vector<std::string>{kPortable + "\\bin\\bash.exe"});  // archive gone

  // The archive itself runs, hidden, with -y and -o<folder> as one argument,
  // waited for without a limit.
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].spec.program, kArchive);
  EXPECT_EQ(launches[0].spec.args, (std::vector<std::string>{"-y", "-o" + kPortable}));
  EXPECT_TRUE(launches[0].spec.hiddenWindow);
  EXPECT_EQ(launches[0].spec.timeLimit, 0ms);
  EXPECT_TRUE(launches[0].waited);

  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[0].options.title, "正在下载 Git（Claude Code 需要）");
  EXPECT_EQ(dialogs.calls[1].options.title, "正在解压 Git");
  EXPECT_TRUE(dialogs.calls[1].options.pulsating);
  EXPECT_TRUE(dialogs.calls[1].options.noCancel);
  EXPECT_EQ(dialogs.calls[1].text, "");
  EXPECT_EQ(dialogs.progressWindows.at(1)->closes(), 1);
  EXPECT_TRUE(dialogs.progressWindows.at(1)->texts().empty());
}

TEST_F(PortableGitTest, AnArchiveWithTheWrongDigestIsNeverRun) {
  digests.answer([](const std::string&) -> Result<std::string> { return std::string(64, 'f'); });
  Result<std::string> bash = ensureGitBash(services);
  EXPECT_EQ(bash.error.message(), "下载的便携版 Git " + kArchive +
                                      " 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。");
  EXPECT_EQ(bash.value, "");
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(dialogs.calls.size(), 1u);  // the download's window only
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

TEST_F(PortableGitTest, TheExtractorFailsOrLeavesNoBash) {
  extractorWrites(false, Error::make("exit status 2"));
  Result<std::string> bash = ensureGitBash(services);
  EXPECT_EQ(bash.error.message(), "解压便携版 Git 失败：exit status 2");
  ASSERT_NE(bash.error.cause(), nullptr);
  EXPECT_EQ(bash.error.cause()->message(), "exit status 2");
  EXPECT_EQ(bash.value, "");
  EXPECT_EQ(dialogs.progressWindows.at(1)->closes(), 1);
  EXPECT_EQ(fileNames(), std::vector<std::string>{});

  // Success by its exit status, but nothing written.
  http.respond(200).length(static_cast<std::int64_t>(archiveBytes.size())).chunk(archiveBytes);
  extractorWrites(false);
  bash = ensureGitBash(services);
  EXPECT_EQ(bash.error.message(), "解压后没有找到 " + kPortable + "\\bin\\bash.exe");
  EXPECT_EQ(dialogs.progressWindows.at(3)->closes(), 1);
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

TEST_F(PortableGitTest, AFailedDownloadComesBackUnchanged) {
  // The reply SetUp queued goes to the first attempt, which cannot store it.
  http.respond(500);
  http.respond(500);
  files.unwritable.insert(kArchive + ".part");
  Result<std::string> bash = ensureGitBash(services);
  EXPECT_EQ(bash.error.message(),
            "重试 3 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：下载失败 HTTP 500");
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(fileNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune
