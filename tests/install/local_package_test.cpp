// The offline folder beside kestrune.exe: when a step takes its package from
// there instead of the mirror, what it checks, and that the folder itself is
// only ever read.
#include "install/local_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "install/claude_install.h"
#include "install/git_bash.h"
#include "install/install_doubles.h"

#include "build_constants.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
namespace tar = kestrune::testing::tar;

const std::string kFolder = "\\\\server\\share\\离线 包";
const std::string kExe = "C:\\Users\\测试\\.local\\bin\\claude.exe";
const std::string kTarball = "C:\\Users\\测试\\AppData\\Local\\Temp\\claude-code-win32-x64-2.1.296.tgz";
const std::string kX64Name = "claude-code-win32-x64-2.1.296.tgz";
const std::string kArm64Name = "claude-code-win32-arm64-2.1.296.tgz";
const std::string kGitName = "PortableGit-2.56.0.2-64-bit.7z.exe";

class LocalPackageTest : public ::testing::Test, protected testing::InstallDoubles {
 protected:
  void SetUp() override {
    services.packageFolder = kFolder;
    x64 = tar::gzip(tar::file("package/claude.exe", tar::pattern(200000, 3)) + tar::endOfArchive());
    arm64 = tar::gzip(tar::file("package/claude.exe", tar::pattern(200000, 5)) + tar::endOfArchive());
    // Only the bytes of each platform's package have its pinned digest; the
    // answer is in capitals, as some tools print it.
    digests.answer([this](const std::string& path) -> Result<std::string> {
      auto it = files.files.find(path);
      if (it == files.files.end()) return Error::make("open " + path + ": not found", 2);
      if (it->second == x64) return upper(claudeTarballDigest);
      if (it->second == arm64) return upper(claudeArm64TarballDigest);
      return std::string(64, '0');
    });
  }
  static std::string upper(std::string_view hex) {
    std::string out(hex);
    for (char& c : out)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // The machine's package, pinned at its stand-in's size.
  Result<std::string> installClaude(Machine machine = Machine::X64) {
    return ensureClaude(services, standInPackage(machine, (machine == Machine::Arm64 ? arm64 : x64).size()));
  }
  std::string besideExe(const std::string& name) { return kFolder + "\\" + name; }

  std::string x64, arm64;
};

// Which the step takes, the file beside the exe or the mirror's, and what it
// leaves: the file beside the exe is never changed or deleted, the copy in
// the temporary folder never stays.
TEST_F(LocalPackageTest, TheLocalFileOrTheMirror) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> beside;  // name -> content, in kFolder
    std::map<std::string, Error> unreadable;    // name -> error
    bool downloads;
    std::string logged;  // the line about the local file, if any
  };
  std::string damaged = x64;
  damaged[damaged.size() / 2] ^= 0x55;
  const std::string local = besideExe(kX64Name);
  const Case cases[] = {
      {"present and good", {{kX64Name, x64}}, {}, false, "使用本地安装包：" + local},
      {"present and damaged", {{kX64Name, damaged}}, {}, true,
       "本地安装包 " + local + " 内容与预期的不符（SHA-256 不一致），不使用它，改为下载"},
      {"present, cut short", {{kX64Name, x64.substr(0, 1000)}}, {}, true,
       "本地安装包 " + local + " 大小不对（1000 字节，应为 " + std::to_string(x64.size()) +
           " 字节），不使用它，改为下载"},
      {"present but cannot be read", {{kX64Name, x64}},
       {{kX64Name, Error::make("open " + local + ": The network path was not found.", 53)}}, true,
       "本地安装包 " + local + " 复制失败：open " + local + ": The network path was not found.，不使用它，改为下载"},
      {"the other platform's file only", {{kArm64Name, arm64}}, {}, true, ""},
      {"absent", {}, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.files.clear();
    files.unreadable.clear();
    dialogs.calls.clear();
    const std::size_t asked = http.exchanges().size();
    for (const auto& [name, data] : c.beside) files.files[besideExe(name)] = data;
    for (const auto& [name, error] : c.unreadable) files.unreadable[besideExe(name)] = error;
    const bool downloads = c.downloads;
    if (downloads) http.respond(200).length(static_cast<std::int64_t>(x64.size())).chunk(x64);
    processes.then({"", Error::make("exec: file not found", 2)}).thenOutput("2.1.296 (Claude Code)\n");

    Result<std::string> installed = installClaude();
    ASSERT_TRUE(installed.ok()) << installed.error.message();
    EXPECT_EQ(files.files[kExe], tar::pattern(200000, 3));
    EXPECT_EQ(http.exchanges().size() - asked, downloads ? 1u : 0u);
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logged), c.logged.empty() ? 0 : 1);
    if (c.logged.empty()) {
      for (const std::string& line : lines) EXPECT_EQ(line.find("本地安装包"), std::string::npos) << line;
    }
    // What was beside the exe is there as it was; nothing else is there.
    for (const auto& [name, data] : c.beside) EXPECT_EQ(files.files[besideExe(name)], data) << name;
    for (const auto& [path, data] : files.files) {
      if (path.rfind(kFolder, 0) == 0) {
        EXPECT_TRUE(c.beside.count(path.substr(kFolder.size() + 1))) << path;
      }
    }
    // What is checked is the copy, which is what gets unpacked; copying and
    // checking it each have their window.
    for (const std::string& path : digests.asked()) EXPECT_EQ(path, kTarball);
    if (!downloads) {
      std::vector<std::string> titles;
      for (const DialogCall& call : dialogs.calls) titles.push_back(call.options.title);
      EXPECT_EQ(titles, (std::vector<std::string>{"正在复制本地安装包", "正在校验本地安装包", "正在解压 Claude Code",
                                                  "正在确认 Claude Code 可以运行"}));
    }
    EXPECT_FALSE(files.files.count(kTarball));
    EXPECT_FALSE(files.files.count(kTarball + ".part"));
  }
  EXPECT_TRUE(http.allRepliesUsed());
}

// On Windows on ARM the ARM64 package is the one looked for.
TEST_F(LocalPackageTest, TheMachinesOwnPackageIsTheOneTaken) {
  files.files[besideExe(kX64Name)] = x64;
  files.files[besideExe(kArm64Name)] = arm64;
  processes.then({"", Error::make("exec: file not found", 2)})
      .thenOutput("2.1.296 (Claude Code)\n");
  Result<std::string> installed = installClaude(Machine::Arm64);
  ASSERT_TRUE(installed.ok()) << installed.error.message();
  EXPECT_EQ(files.files[kExe], tar::pattern(200000, 5));
  EXPECT_TRUE(http.exchanges().empty());
  const std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "使用本地安装包：" + besideExe(kArm64Name)), 1);
}

// A copy that cannot be written in the temporary folder (a full disk there)
// is no reason to fail: the download says what is wrong, if anything.
TEST_F(LocalPackageTest, ACopyThatCannotBeStoredLeavesItToTheDownload) {
  files.files[besideExe(kX64Name)] = x64;
  files.diskFullAt[kTarball] = 4096;
  http.respond(200).length(static_cast<std::int64_t>(x64.size())).chunk(x64);
  processes.then({"", Error::make("exec: file not found", 2)}).thenOutput("2.1.296 (Claude Code)\n");
  Result<std::string> installed = installClaude();
  ASSERT_TRUE(installed.ok()) << installed.error.message();
  EXPECT_EQ(http.exchanges().size(), 1u);
  EXPECT_EQ(files.files[besideExe(kX64Name)], x64);
  EXPECT_FALSE(files.files.count(kTarball));
}

TEST_F(LocalPackageTest, ThePortableGitToo) {
  const std::string archive = "MZ portable git self-extractor";
  const std::string kArchive = "C:\\Users\\测试\\AppData\\Local\\Temp\\PortableGit-2.56.0.2-64-bit.7z.exe";
  environment.variables = {{"LOCALAPPDATA", "C:\\Users\\测试\\AppData\\Local"}};
  digests.answer([&](const std::string& path) -> Result<std::string> {
    return files.files.at(path) == archive ? std::string(portableGitDigest) : std::string(64, '0');
  });
  processes.setFallback([this](const ProcessSpec& spec) {
    if (spec.args.size() == 2 && spec.args[1].rfind("-o", 0) == 0)
      files.files[spec.args[1].substr(2) + "\\bin\\bash.exe"] = "bash";
    return ProcessOutcome{};
  });
  const PinnedFile pinned{static_cast<std::int64_t>(archive.size()), 0, portableGitDigest};
  struct Case {
    std::string beside;
    bool downloads;
  };
  for (const Case& c : {Case{archive, false}, Case{"MZ portable git self-extractoR", true}}) {
    files.files = {{besideExe(kGitName), c.beside}};
    files.directories.clear();
    if (c.downloads) http.respond(200).length(static_cast<std::int64_t>(archive.size())).chunk(archive);
    const std::size_t asked = http.exchanges().size();
    Result<std::string> bash = ensureGitBash(services, kExtractLimit, pinned);
    ASSERT_TRUE(bash.ok()) << bash.error.message();
    EXPECT_EQ(http.exchanges().size() - asked, c.downloads ? 1u : 0u) << c.beside;
    // What the extractor ran was the checked copy in the temporary folder.
    EXPECT_EQ(processes.launches().back().spec.program, kArchive);
    EXPECT_EQ(files.files[besideExe(kGitName)], c.beside);
    EXPECT_FALSE(files.files.count(kArchive));
  }
  EXPECT_TRUE(http.allRepliesUsed());
}

TEST(PackageFileName, TheLastPartOfTheURL) {
  EXPECT_EQ(packageFileName("https://m.example/@anthropic-ai/claude-code-win32-x64/-/" + kX64Name), kX64Name);
  EXPECT_EQ(packageFileName("https://m.example/-/binary/git-for-windows/v2.56.0.windows.2/" + kGitName), kGitName);
}

}  // namespace
}  // namespace kestrune
