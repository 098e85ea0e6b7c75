// ensureClaude with scripted answers to the version probe, a scripted mirror
// and digests: when it downloads, what it checks before extracting, and what
// each failure leaves behind.
#include "install/claude_install.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "install/install_doubles.h"

#include "build_constants.h"
#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;
namespace tar = kestrune::testing::tar;

const std::string kExe = "C:\\Users\\测试\\.local\\bin\\claude.exe";
const std::string kTarball = "C:\\Users\\测试\\AppData\\Local\\Temp\\claude-code-win32-x64-2.1.296.tgz";
const std::string kURL = std::string(packageMirrorURL) +
                         "/@anthropic-ai/claude-code-win32-x64/-/claude-code-win32-x64-2.1.296.tgz";

class EnsureClaudeTest : public ::testing::Test, protected testing::InstallDoubles {
 protected:
  void SetUp() override {
    // The mirror's tarball, with its pinned digest as long as it is the one served.
    newExe = tar::pattern(300000, 7);
    package = tar::gzip(tar::file("package/package.json", "{}") +
                        tar::file("package/claude.exe", newExe) + tar::endOfArchive());
    digests.answer([this](const std::string& path) -> Result<std::string> {
      auto it = files.files.find(path);
      if (it == files.files.end()) return Error::make("open " + path + ": not found", 2);
      return it->second == package ? std::string(claudeTarballDigest) : std::string(64, '0');
    });
  }
  void serve(const std::string& body) {
    http.respond(200).length(static_cast<std::int64_t>(body.size())).chunk(body);
  }
  // The files left, the log aside.
  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    for (const auto& [name, data] : files.files)
      if (name != "L") names.push_back(name);
    return names;
  }
  void TearDown() override { EXPECT_TRUE(http.allRepliesUsed()); }
  // The package for machine, pinned at the size of what is served.
  Result<std::string> install(std::string_view served = {}, Machine machine = Machine::X64) {
    return ensureClaude(services, standInPackage(machine, served.empty() ? package.size() : served.size()));
  }

  std::string newExe, package;
};

TEST_F(EnsureClaudeTest, TheTargetVersionAlreadyInstalledIsKept) {
  struct Case {
    std::string answer;
    std::string logged;
  };
  // A plain substring test, so the target inside a longer version counts too.
  const Case cases[] = {
      {"2.1.296 (Claude Code)\n", "2.1.296 (Claude Code)"},
      {"  2.1.296\r\n", "2.1.296"},
      {"12.1.2960 (Claude Code)\n", "12.1.2960 (Claude Code)"},
  };
  for (const Case& c : cases) {
    files.files.clear();
    processes.thenOutput(c.answer);
    Result<std::string> found = install();
    ASSERT_TRUE(found.ok()) << c.answer;
    EXPECT_EQ(found.value, kExe) << c.answer;
    EXPECT_EQ(logLines(), std::vector<std::string>{"Claude Code 已是目标版本：" + c.logged});
    EXPECT_EQ(fileNames(), std::vector<std::string>{});
  }
  EXPECT_TRUE(http.exchanges().empty());
  EXPECT_TRUE(dialogs.calls.empty());

  // The probe: the executable with --version, hidden, standard output only, 30 s.
  auto launches = processes.launches();
  ASSERT_EQ(launches.size(), 3u);
  const ProcessSpec& probe = launches[0].spec;
  EXPECT_EQ(probe.program, kExe);
  EXPECT_EQ(probe.args, std::vector<std::string>{"--version"});
  EXPECT_TRUE(probe.hiddenWindow);
  EXPECT_EQ(probe.capture, Capture::Stdout);
  EXPECT_EQ(probe.timeLimit, 30s);
  EXPECT_TRUE(launches[0].waited);
}

TEST_F(EnsureClaudeTest, MissingOrOtherVersionIsReplacedFromTheMirror) {
  struct Case {
    const char* what;
    ProcessOutcome before;
  };
  const Case cases[] = {
      {"no claude.exe yet", {"", Error::make("exec: file not found", 2)}},
      {"an older version", {"2.0.1 (Claude Code)\n", {}}},
      {"a newer version", {"3.0.0 (Claude Code)\n", {}}},
      {"an answer with a non-zero exit", {"2.1.296 (Claude Code)\n", Error::make("exit status 1")}},
  };
  for (const Case& c : cases) {
    files.files.clear();
    files.files[kExe] = "old";
    processes.then(c.before).thenOutput("2.1.296 (Claude Code)\n");
    serve(package);
    Result<std::string> installed = install();
    ASSERT_TRUE(installed.ok()) << c.what << ": " << installed.error.message();
    EXPECT_EQ(installed.value, kExe) << c.what;
    EXPECT_TRUE(files.files[kExe] == newExe) << c.what;
    EXPECT_EQ(fileNames(), std::vector<std::string>{kExe}) << c.what;  // tarball and .part gone
    EXPECT_EQ(logLines(), (std::vector<std::string>{"下载 " + kURL, "安装完成，版本：2.1.296 (Claude Code)"}))
        << c.what;
    EXPECT_TRUE(files.directories.count("C:\\Users\\测试\\.local\\bin")) << c.what;
  }
  EXPECT_EQ(http.exchanges().at(0).request.url, kURL);
  EXPECT_EQ(digests.asked().at(0), kTarball);
}

TEST_F(EnsureClaudeTest, EveryStepThatTakesAWhileHasItsWindow) {
  files.files[kExe] = "old";
  processes.thenOutput("2.0.1 (Claude Code)\n").thenOutput("2.1.296 (Claude Code)\n");
  digests.progressSize = static_cast<std::int64_t>(package.size());
  serve(package);
  ASSERT_TRUE(install().ok());
  std::vector<std::string> titles;
  for (const DialogCall& call : dialogs.calls) titles.push_back(call.options.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"正在查看已安装的 Claude Code", "正在下载 Claude Code",
                                              "正在校验安装包", "正在解压 Claude Code",
                                              "正在确认 Claude Code 可以运行"}));
  // Where the amount is known, a bar; where it is not, one that pulsates.
  // None can be closed by the user, each is closed.
  const std::vector<bool> pulsating = {true, false, false, false, true};
  ASSERT_EQ(dialogs.calls.size(), pulsating.size());
  for (std::size_t i = 0; i < pulsating.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(dialogs.calls[i].options.pulsating, pulsating[i]);
    EXPECT_TRUE(dialogs.calls[i].options.noCancel);
    EXPECT_EQ(dialogs.progressWindows.at(i)->closes(), 1);
  }
  // The digest's bar moves to its end.
  EXPECT_EQ(dialogs.progressWindows[2]->values(), (std::vector<int>{50, 100}));
  EXPECT_EQ(dialogs.progressWindows[2]->texts().back(), "正在校验安装包  0 / 0 MB");
  // The extraction's bar stops short of its end, which would let the user
  // close the window, until the file is in place.
  EXPECT_EQ(dialogs.progressWindows[3]->values().back(), 99);
  EXPECT_EQ(dialogs.progressWindows[3]->texts().back(), "正在解压 Claude Code  0 / 0 MB");
  // The probe of a claude.exe that is not there is not worth a window.
  dialogs.calls.clear();
  files.files.clear();
  processes.thenFail(Error::make("exec: file not found", 2)).thenOutput("2.1.296 (Claude Code)\n");
  serve(package);
  ASSERT_TRUE(install().ok());
  ASSERT_FALSE(dialogs.calls.empty());
  EXPECT_EQ(dialogs.calls[0].options.title, "正在下载 Claude Code");
}

TEST_F(EnsureClaudeTest, WithoutAHomeFolderThePathsAreRelative) {
  environment.home = "";
  processes.thenFail(Error::make("not found")).thenOutput("2.1.296 (Claude Code)");
  serve(package);
  Result<std::string> installed = install();
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed.value, ".local\\bin\\claude.exe");
  EXPECT_EQ(processes.launches().at(0).spec.program, ".local\\bin\\claude.exe");
  EXPECT_TRUE(files.files[".local\\bin\\claude.exe"] == newExe);
  EXPECT_TRUE(files.directories.count(".local\\bin"));
}

TEST_F(EnsureClaudeTest, ATarballWithTheWrongDigestIsNeverExtracted) {
  files.files[kExe] = "old";
  processes.thenOutput("2.0.1");
  const std::string other = tar::gzip(tar::file("package/claude.exe", "evil") + tar::endOfArchive());
  serve(other);
  Error e = install(other).error;
  EXPECT_EQ(e.message(), "下载的安装包 " + kTarball +
                             " 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。");
  EXPECT_EQ(files.files[kExe], "old");
  EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});  // no .new, tarball deleted
  EXPECT_EQ(processes.launches().size(), 1u);                // not probed again

  // A tarball that cannot be read for its digest is not extracted either.
  digests.answer([](const std::string& path) -> Result<std::string> {
    return Error::make("read " + path + ": I/O error", 23);
  });
  processes.thenOutput("2.0.1");
  serve(package);
  e = install().error;
  EXPECT_EQ(e.message(), "无法校验下载的安装包 " + kTarball + "，不能确认它是预期的内容：read " +
                             kTarball + ": I/O error");
  EXPECT_EQ(files.files[kExe], "old");
  EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
}

TEST_F(EnsureClaudeTest, FailuresOnTheWayAndWhatTheyLeave) {
  // The folder cannot be made: nothing is downloaded.
  files.files["C:\\Users\\测试\\.local\\bin"] = "a file in the way";
  processes.thenOutput("");
  EXPECT_EQ(install().error.message(), "mkdir C:\\Users\\测试\\.local\\bin: file exists");
  EXPECT_TRUE(http.exchanges().empty());
  files.files.clear();

  // The mirror does not have the package: the message says so at once, and
  // who to tell.
  processes.thenOutput("");
  http.respond(404);
  EXPECT_EQ(install().error.message(),
            "镜像站上没有要下载的文件（" + kURL + "），重新运行也无法下载，请联系客服并告诉他们这个网址。"
            "\n最后一次错误：镜像站上没有这个文件（HTTP 404）");
  EXPECT_EQ(fileNames(), std::vector<std::string>{});

  // The package lacks the member: the old executable stays.
  const std::string without = tar::gzip(tar::file("package/cli.js", "x") + tar::endOfArchive());
  digests.answer([](const std::string&) -> Result<std::string> { return std::string(claudeTarballDigest); });
  files.files[kExe] = "old";
  processes.thenOutput("");
  serve(without);
  EXPECT_EQ(install(without).error.message(), "安装包里没有找到 package/claude.exe");
  EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
  EXPECT_EQ(files.files[kExe], "old");

  // The executable can be neither replaced nor moved aside.
  files.unwritable.insert(kExe);
  for (int slot = 1; slot <= kAsideSlots; ++slot) files.unwritable.insert(claudeAsidePath(kExe, slot));
  processes.thenOutput("2.0.1");
  serve(package);
  Error e = install().error;
  EXPECT_EQ(e.message(), "替换 " + kExe + " 失败（是不是 Claude Code 正在运行？请关掉后重试）：rename " +
                             kExe + ".new " + kExe + ": Access is denied.");
  EXPECT_EQ(fileNames(), (std::vector<std::string>{kExe, kExe + ".new"}));
  EXPECT_EQ(files.files[kExe], "old");
  EXPECT_EQ(processes.launches().size(), 4u);  // no probe after a failed replacement
}

TEST_F(EnsureClaudeTest, ADiskThatFillsWhileUnpackingKeepsTheVerifiedPackage) {
  // claude.exe's disk fills while it is written: the disk-full message for
  // its folder, the half-written copy gone, the verified package kept.
  const std::string folder = "C:\\Users\\测试\\.local\\bin";
  files.diskFullAt[kExe + ".new"] = 1000;
  processes.thenOutput("");
  serve(package);
  Error e = install().error;
  EXPECT_EQ(e.message().rfind("磁盘空间不足：" + folder + " 所在的磁盘还需要大约 ", 0), 0u) << e.message();
  EXPECT_EQ(e.systemCode(), 112u);
  EXPECT_TRUE(files.files[kTarball] == package);
  EXPECT_FALSE(files.files.count(kExe + ".new"));

  // The next run checks its digest and unpacks it, without downloading.
  files.diskFullAt.clear();
  processes.thenOutput("").thenOutput("2.1.296 (Claude Code)\n");
  Result<std::string> installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error.message();
  EXPECT_TRUE(files.files[kExe] == newExe);
  EXPECT_EQ(http.exchanges().size(), 1u);
  EXPECT_FALSE(files.files.count(kTarball));
  const std::vector<std::string> lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "使用上次下载的安装包 " + kTarball), lines.end());

  // A kept package that is not the pinned one is replaced by a download.
  files.files.clear();
  files.files[kTarball] = "not the package";
  processes.thenOutput("").thenOutput("2.1.296 (Claude Code)\n");
  serve(package);
  installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error.message();
  EXPECT_EQ(http.exchanges().size(), 2u);
  EXPECT_TRUE(files.files[kExe] == newExe);
}

TEST_F(EnsureClaudeTest, TheDownloadIsHeldToThePinnedSize) {
  // The build's own pins. After the first short body the later whole ones
  // end before the stored bytes, so the file grows only once.
  for (const PinnedSizeCase& c : pinnedSizeCases(claudeTarballSize)) {
    files.files.clear();
    processes.thenOutput("");
    for (int i = 0; i < kPinnedSizeAttempts; ++i) http.respond(200).length(c.announced).chunk("abc");
    EXPECT_EQ(ensureClaude(services, claudePackageFor(Machine::X64)).error.message(), c.message);
  }
}

// Windows on ARM gets the ARM64 build: its own address on the mirror, held to
// its own pinned size and digest; the x64 one anywhere else.
TEST_F(EnsureClaudeTest, EachMachineGetsItsOwnPackageHeldToItsOwnPins) {
  struct Case {
    Machine machine;
    std::string platform;
    std::string_view digest, otherDigest;
    std::int64_t size;
  };
  const Case cases[] = {
      {Machine::X64, "win32-x64", claudeTarballDigest, claudeArm64TarballDigest, claudeTarballSize},
      {Machine::Arm64, "win32-arm64", claudeArm64TarballDigest, claudeTarballDigest, claudeArm64TarballSize},
  };
  ASSERT_NE(claudeTarballDigest, claudeArm64TarballDigest);
  ASSERT_NE(claudeTarballSize, claudeArm64TarballSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    const std::string url = std::string(packageMirrorURL) + "/@anthropic-ai/claude-code-" + c.platform +
                            "/-/claude-code-" + c.platform + "-2.1.296.tgz";
    EXPECT_EQ(claudeTarballURL(claudePackageFor(c.machine)), url);
    std::string_view pinned = c.digest;
    digests.answer([this, &pinned](const std::string& path) -> Result<std::string> {
      return files.files[path] == package ? std::string(pinned) : std::string(64, '0');
    });

    files.files.clear();
    processes.thenOutput("").thenOutput("2.1.296 (Claude Code)\n");
    serve(package);
    Result<std::string> installed = install({}, c.machine);
    ASSERT_TRUE(installed.ok()) << installed.error.message();
    EXPECT_TRUE(files.files[kExe] == newExe);
    EXPECT_EQ(logLines().front(), "下载 " + url);

    // The other build's digest is not this one's.
    files.files.clear();
    pinned = c.otherDigest;
    processes.thenOutput("");
    serve(package);
    EXPECT_EQ(install({}, c.machine).error.message(),
              "下载的安装包 C:\\Users\\测试\\AppData\\Local\\Temp\\claude-code-" + c.platform +
                  "-2.1.296.tgz 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。");
    EXPECT_FALSE(files.files.count(kExe));

    // One byte more than this build's size is refused.
    processes.thenOutput("");
    for (int i = 0; i < 10; ++i) http.respond(200).length(c.size + 1).chunk("abc");
    EXPECT_EQ(ensureClaude(services, claudePackageFor(c.machine)).error.message(),
              "重试 10 次，服务器返回的仍不是要下载的文件。如果所在的网络需要登录，请先在浏览器里登录，再重新运行本工具。"
              "\n最后一次错误：服务器返回的不是要下载的文件（" +
                  std::to_string(c.size + 1) + " 字节，应为 " + std::to_string(c.size) +
                  " 字节），如果所在的网络需要登录，请先在浏览器里登录");
  }
}

// A PE header: the DOS stub's pointer at 0x3c, then "PE\0\0" and the machine.
std::string peImage(std::uint16_t machine, std::size_t at = 0x80) {
  std::string image(at + 24, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  for (int i = 0; i < 4; ++i) image[0x3c + i] = static_cast<char>(at >> (8 * i));
  image.replace(at, 4, std::string("PE\0\0", 4));
  image[at + 4] = static_cast<char>(machine & 0xFF);
  image[at + 5] = static_cast<char>(machine >> 8);
  return image;
}

TEST(PeMachineTest, TheMachineOfAWindowsProgramOrNothing) {
  struct Case {
    const char* name;
    std::string image;
    std::optional<std::uint16_t> machine;
  };
  std::string noSignature = peImage(0x8664);
  noSignature[0x81] = 'X';
  std::string pointsPast = peImage(0x8664);
  pointsPast[0x3c] = '\x7f';
  pointsPast[0x3f] = '\x7f';  // far beyond the bytes read
  const Case cases[] = {
      {"x64", peImage(0x8664), 0x8664},
      {"ARM64", peImage(0xAA64), 0xAA64},
      {"ARM64, header further in", peImage(0xAA64, 0x400), 0xAA64},
      {"not MZ", "old", std::nullopt},
      {"MZ but short", std::string("MZ") + std::string(20, '\0'), std::nullopt},
      {"no PE signature", noSignature, std::nullopt},
      {"pointer past the end", pointsPast, std::nullopt},
      {"signature without the machine", peImage(0x8664).substr(0, 0x85), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peMachine(c.image), c.machine);
  }
}

// On Windows on ARM an x64 claude.exe answers the probe under emulation and
// then crashes: it is replaced by the ARM64 build. Elsewhere the probe alone
// decides.
TEST_F(EnsureClaudeTest, OnWindowsOnArmOnlyAnArm64BuildIsKept) {
  struct Case {
    const char* name;
    Machine machine;
    std::string installed;
    bool kept;
  };
  const Case cases[] = {
      {"ARM64 build on ARM64", Machine::Arm64, peImage(0xAA64), true},
      {"x64 build on ARM64", Machine::Arm64, peImage(0x8664), false},
      {"not a program on ARM64", Machine::Arm64, "old", false},
      {"x64 build on x64", Machine::X64, peImage(0x8664), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files.clear();
    files.files[kExe] = c.installed;
    std::string_view pinned = claudePackageFor(c.machine).digest;
    digests.answer([this, pinned](const std::string& path) -> Result<std::string> {
      return files.files[path] == package ? std::string(pinned) : std::string(64, '0');
    });
    processes.thenOutput("2.1.296 (Claude Code)\n");
    if (!c.kept) {
      processes.thenOutput("2.1.296 (Claude Code)\n");
      serve(package);
    }
    Result<std::string> found = install({}, c.machine);
    ASSERT_TRUE(found.ok()) << found.error.message();
    EXPECT_EQ(found.value, kExe);
    if (c.kept) {
      EXPECT_EQ(files.files[kExe], c.installed);
      EXPECT_EQ(logLines(), std::vector<std::string>{"Claude Code 已是目标版本：2.1.296 (Claude Code)"});
    } else {
      EXPECT_TRUE(files.files[kExe] == newExe);
      EXPECT_EQ(logLines().front(), "已安装的 Claude Code 不是 ARM64 版本，重新安装：2.1.296 (Claude Code)");
      EXPECT_EQ(logLines().at(1), "下载 " + claudeTarballURL(claudePackageFor(Machine::Arm64)));
    }
  }
}

// The executable is replaced in one step, and when it is running it is
// renamed aside first: at no moment is there no claude.exe, and what cannot
// be done leaves the old one where it was.
TEST(ExtractFromTgzTest, ReplacingTheExecutableNeverLeavesItMissing) {
  const std::string kArchive = "C:\\t\\package.tgz";
  const std::string exe = "C:\\用户\\.local\\bin\\claude.exe";
  const std::string fresh = tar::pattern(5000, 3);
  const std::string old1 = claudeAsidePath(exe, 1), old2 = claudeAsidePath(exe, 2);
  const std::string denied = ": Access is denied.";
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;  // besides the archive
    std::set<std::string> running, unwritable, unmovable;
    std::string error;  // after "替换 <exe> 失败（...）：", empty for success
    std::map<std::string, std::string> after;
    std::set<std::string> runningAfter;
  };
  std::map<std::string, std::string> allSlotsTaken = {{exe, "old"}};
  std::set<std::string> allSlotsRunning = {exe};
  for (int slot = 1; slot <= kAsideSlots; ++slot) {
    allSlotsTaken[claudeAsidePath(exe, slot)] = "older " + std::to_string(slot);
    allSlotsRunning.insert(claudeAsidePath(exe, slot));
  }
  std::map<std::string, std::string> allSlotsAfter = allSlotsTaken;
  allSlotsAfter[exe + ".new"] = fresh;
  const Case cases[] = {
      {"nothing installed yet", {}, {}, {}, {}, "", {{exe, fresh}}, {}},
      {"an old one, not running", {{exe, "old"}}, {}, {}, {}, "", {{exe, fresh}}, {}},
      {"an old one, running: moved aside and still running",
       {{exe, "old"}}, {exe}, {}, {}, "", {{exe, fresh}, {old1, "old"}}, {old1}},
      {"the first aside name still held by an earlier run's program",
       {{exe, "old"}, {old1, "older"}}, {exe, old1}, {}, {}, "",
       {{exe, fresh}, {old1, "older"}, {old2, "old"}}, {old1, old2}},
      {"a stale replacement file is overwritten",
       {{exe, "old"}, {exe + ".new", "stale half"}}, {}, {}, {}, "", {{exe, fresh}}, {}},
      {"every aside name held: nothing moves",
       allSlotsTaken, allSlotsRunning, {}, {}, "rename " + exe + ".new " + exe + denied,
       allSlotsAfter, allSlotsRunning},
      {"running, and it cannot be renamed either",
       {{exe, "old"}}, {exe}, {old1}, {}, "rename " + exe + ".new " + exe + denied,
       {{exe, "old"}, {exe + ".new", fresh}}, {exe}},
      // The one-step replace is refused for another reason (a scanner holding
      // the new file): the old one, moved aside, goes back.
      {"the new file cannot be moved in: the old one is put back",
       {{exe, "old"}}, {}, {}, {exe + ".new"}, "rename " + exe + ".new " + exe + denied,
       {{exe, "old"}, {exe + ".new", fresh}}, {}},
      {"the same while the old one runs",
       {{exe, "old"}}, {exe}, {}, {exe + ".new"}, "rename " + exe + ".new " + exe + denied,
       {{exe, "old"}, {exe + ".new", fresh}}, {exe}},
      {"nothing installed and the new file cannot be moved",
       {}, {}, {}, {exe + ".new"}, "rename " + exe + ".new " + exe + denied,
       {{exe + ".new", fresh}}, {}},
  };
  for (const Case& c : cases) {
    MemoryFiles files;
    files.files = c.before;
    files.files[kArchive] = tar::gzip(tar::file("package/claude.exe", fresh) + tar::endOfArchive());
    files.running = c.running;
    files.unwritable = c.unwritable;
    files.unmovable = c.unmovable;
    Error e = extractFromTgz(files, kArchive, kClaudeMember, exe);
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.message();
    } else {
      EXPECT_EQ(e.message(), "替换 " + exe + " 失败（是不是 Claude Code 正在运行？请关掉后重试）：" + c.error)
          << c.what;
      ASSERT_NE(e.cause(), nullptr) << c.what;
      EXPECT_EQ(e.cause()->message(), c.error) << c.what;
    }
    files.files.erase(kArchive);
    EXPECT_EQ(files.files, c.after) << c.what;
    EXPECT_EQ(files.running, c.runningAfter) << c.what;
  }
}

// Whatever a killed run left is deleted by the next one at its start, whatever
// it then decides; and a run leaves none of it behind itself.
TEST_F(EnsureClaudeTest, LeftoversOfAnInterruptedRunAreRemovedWhateverHappensNext) {
  const std::string old1 = claudeAsidePath(kExe, 1), old8 = claudeAsidePath(kExe, kAsideSlots);
  const std::string temp = "C:\\Users\\测试\\AppData\\Local\\Temp\\";
  // Packages and partial files of other versions and platforms, and the name
  // an earlier release of this program used.
  const std::vector<std::string> leftovers = {
      temp + "claude-code-2.1.296.tgz", temp + "claude-code-2.1.296.tgz.part",
      temp + "claude-code-win32-arm64-2.1.296.tgz.part", temp + "claude-code-win32-x64-2.1.200.tgz",
      temp + "claude-code-win32-x64-2.1.200.tgz.part.unsized", kExe + ".new", old1, old8};
  // Not ours: never touched.
  const std::vector<std::string> others = {temp + "claude-code-notes.tgz", temp + "claude-code-win32-x64-2.1.296.tgz.bak",
                                           temp + "claude-code-win32-x64-2.1.296.zip"};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool succeeds;
    std::string exeAfter;
    // Kept beside claude.exe: a partial download the network interrupted, or
    // one that was complete but could not take its name, is resumed by the
    // next run.
    bool partialKept = false;
  };
  const Case cases[] = {
      {"the installed version is already right",
       [&] { processes.thenOutput("2.1.296 (Claude Code)"); }, true, "old"},
      {"it installs", [&] {
         processes.thenOutput("2.0.1").thenOutput("2.1.296 (Claude Code)");
         serve(package);
       }, true, ""},
      {"the download fails", [&] {
         processes.thenOutput("2.0.1");
         for (int i = 0; i < 10; ++i) http.respond(503);
       }, false, "old"},
      // The whole file is there but cannot take its name: the partial file stays
      // behind the download.
      {"the download's last rename fails", [&] {
         processes.thenOutput("2.0.1");
         serve(package);
         files.unwritable.insert(kTarball);
       }, false, "old", true},
      {"the digest does not match", [&] {
         processes.thenOutput("2.0.1");
         serve(std::string(package.size(), 'x'));
       }, false, "old"},
  };
  for (const Case& c : cases) {
    files.files.clear();
    files.unwritable.clear();
    files.files[kExe] = "old";
    for (const std::string& name : leftovers) files.files[name] = "stale " + name;
    for (const std::string& name : others) files.files[name] = "theirs";
    c.arrange();
    Error e = install().error;
    EXPECT_EQ(e.ok(), c.succeeds) << c.what << ": " << e.message();
    std::vector<std::string> left = others;
    left.push_back(kExe);
    if (c.partialKept) left.push_back(kTarball + ".part");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(fileNames(), left) << c.what;
    EXPECT_EQ(files.files[kExe], c.exeAfter.empty() ? newExe : c.exeAfter) << c.what;
  }

  // An aside file whose program still runs cannot go yet: no error, and the
  // installation moves the running one to the next free name.
  files.files.clear();
  files.files[kExe] = "old";
  files.files[old1] = "older";
  files.running = {kExe, old1};
  processes.thenOutput("2.0.1").thenOutput("2.1.296 (Claude Code)");
  serve(package);
  Error e = install().error;
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(fileNames(), (std::vector<std::string>{kExe, old1, claudeAsidePath(kExe, 2)}));
  EXPECT_TRUE(files.files[kExe] == newExe);

  // Once both have ended, the next run removes them, even with nothing to install.
  files.running.clear();
  processes.thenOutput("2.1.296 (Claude Code)");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
}

// A disk that fills up while claude.exe is written: the old claude.exe is
// untouched and the system's error comes back.
TEST(ExtractFromTgzTest, AFullDiskLeavesTheOldExecutable) {
  const std::string kArchive = "C:\\t\\package.tgz";
  const std::string exe = "C:\\用户\\.local\\bin\\claude.exe";
  MemoryFiles files;
  files.files = {{exe, "old"},
                 {kArchive, tar::gzip(tar::file("package/claude.exe", tar::pattern(600 * 1024, 5)) +
                                      tar::endOfArchive())}};
  files.diskFullAt[exe + ".new"] = 300 * 1024;
  Error e = extractFromTgz(files, kArchive, kClaudeMember, exe);
  EXPECT_EQ(e.message(), "write " + exe + ".new: There is not enough space on the disk.");
  EXPECT_EQ(e.systemCode(), 112u);
  EXPECT_EQ(files.files[exe], "old");
  EXPECT_EQ(files.files[exe + ".new"].size(), 300u * 1024);  // what fitted, removed by the next run
}

// A claude.exe that exists only aside (its put-back failed, or a run was
// killed between the two renames) comes back before the aside copies are
// cleared: the newest of them.
TEST_F(EnsureClaudeTest, AClaudeExeLeftOnlyAsideComesBackFirst) {
  const std::string old1 = claudeAsidePath(kExe, 1), old3 = claudeAsidePath(kExe, 3);
  files.files = {{old1, "oldest"}, {old3, "newer"}};
  files.lastWritten = {{old1, 5}, {old3, 9}};
  processes.thenOutput("2.1.296 (Claude Code)");
  Result<std::string> found = install();
  ASSERT_TRUE(found.ok()) << found.error.message();
  EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
  EXPECT_EQ(files.files[kExe], "newer");

  // When it cannot come back, the step says so and deletes nothing.
  files.files = {{old1, "oldest"}, {old3, "newer"}};
  files.lastWritten = {{old1, 5}, {old3, 9}};
  files.unmovable = {old3};
  Error e = install().error;
  EXPECT_EQ(e.message(), "claude.exe 不在原处，它留在 " + old3 + " 的副本也没能放回：rename " + old3 +
                             " " + kExe + ": Access is denied.");
  EXPECT_EQ(fileNames(), (std::vector<std::string>{old1, old3}));
}

// The new file cannot be moved in, and the old one, moved aside, cannot go
// back either: the failure says where the old one is.
TEST(ExtractFromTgzTest, AFailedPutBackIsReportedAsSuch) {
  const std::string kArchive = "C:\\t\\package.tgz";
  const std::string exe = "C:\\用户\\.local\\bin\\claude.exe";
  const std::string old1 = claudeAsidePath(exe, 1);
  MemoryFiles files;
  files.files = {{exe, "old"}, {kArchive, tar::gzip(tar::file("package/claude.exe", "new") + tar::endOfArchive())}};
  files.running = {exe};
  files.unmovable = {exe + ".new", old1};
  Error e = extractFromTgz(files, kArchive, kClaudeMember, exe);
  EXPECT_EQ(e.message(), "替换 " + exe + " 失败（是不是 Claude Code 正在运行？请关掉后重试）：rename " + exe +
                             ".new " + exe + ": Access is denied.\n原来的 claude.exe 也没能放回，它现在是 " +
                             old1 + "：rename " + old1 + " " + exe + ": Access is denied.");
  files.files.erase(kArchive);
  EXPECT_EQ(files.files, (std::map<std::string, std::string>{{old1, "old"}, {exe + ".new", "new"}}));
}

TEST_F(EnsureClaudeTest, TheNewExecutableMustAnswerWithTheTargetVersion) {
  struct Case {
    ProcessOutcome after;
    std::string logged;
    std::string shown;
  };
  const Case cases[] = {
      {{"", Error::make("exec: not a valid Win32 application", 193)}, "", "\"\""},
      {{" \r\n", {}}, "", "\"\""},
      {{"2.1.295 \"beta\"\n", {}}, "2.1.295 \"beta\"", "\"2.1.295 \\\"beta\\\"\""},
  };
  for (const Case& c : cases) {
    files.files.clear();
    processes.thenOutput("").then(c.after);
    serve(package);
    Error e = install().error;
    EXPECT_EQ(e.message(), "安装后运行 claude --version 没有得到预期版本（得到：" + c.shown +
                               "）。\n可能被安全软件拦截，请把 " + kExe + " 加入信任后重试。");
    EXPECT_EQ(logLines().back(), "安装完成，版本：" + c.logged);
    // It stays installed: only the answer was wrong.
    EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
  }
}

// A new claude.exe that Windows will not start, by a policy or because a
// scanner still holds it once the launcher has waited, is told in those
// words; the verified package stays, so the next run unpacks it again
// without a download.
TEST_F(EnsureClaudeTest, ANewExecutableRefusedByThePCKeepsTheVerifiedPackage) {
  struct Case {
    std::uint32_t code;
    std::string start;  // how the message begins
  };
  const Case cases[] = {
      {1260, "Windows 的策略（AppLocker 或软件限制策略）不允许运行 " + kExe + "。\n"},
      {5, "Windows 拒绝运行 " + kExe + "（拒绝访问）：通常是这台电脑的策略（AppLocker 或软件限制策略）"},
      {32, kExe + " 一直被另一个程序占用（多半是安全软件在检查这个新文件），等了 10 秒仍然无法运行。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    files.files.clear();
    const Error refused = Error::make("exec: \"" + kExe + "\": refused", c.code);
    processes.thenOutput("").thenFail(refused);
    serve(package);
    const std::size_t fetched = http.exchanges().size();
    Error e = install().error;
    EXPECT_EQ(e.message().rfind(c.start, 0), 0u) << e.message();
    EXPECT_NE(e.message().find("已下载并校验过的安装包会保留，下次运行不用重新下载。\n" + refused.message()),
              std::string::npos)
        << e.message();
    EXPECT_EQ(e.systemCode(), c.code);
    EXPECT_EQ(fileNames(), (std::vector<std::string>{kExe, kTarball}));

    // Still refused at the next run's first probe, allowed by the second.
    processes.thenFail(refused).thenOutput("2.1.296 (Claude Code)\n");
    Result<std::string> installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error.message();
    EXPECT_EQ(http.exchanges().size(), fetched + 1);  // the first run's download alone
    EXPECT_EQ(fileNames(), std::vector<std::string>{kExe});
  }
}

TEST(ClaudeVersionOfTest, TheTrimmedStandardOutputOrNothing) {
  struct Case {
    ProcessOutcome outcome;
    std::string answer;
  };
  const Case cases[] = {
      {{"2.1.296 (Claude Code)\n", {}}, "2.1.296 (Claude Code)"},
      {{" \t\r\n2.1.296 (Claude Code)\r\n\r\n", {}}, "2.1.296 (Claude Code)"},
      {{"a\n b ", {}}, "a\n b"},
      {{"\r\n \t", {}}, ""},
      {{"2.1.296 (Claude Code)\n", Error::make("exit status 3")}, ""},
      {{"2.1.2", Error::make("程序运行超过 30s，已结束")}, ""},
  };
  for (const Case& c : cases) {
    FakeProcesses processes;
    processes.then(c.outcome);
    EXPECT_EQ(claudeVersionOf(processes, "C:\\x\\claude.exe"), c.answer) << c.outcome.output;
  }
  FakeProcesses processes;
  claudeVersionOf(processes, "C:\\x\\claude.exe", 1500ms);
  EXPECT_EQ(processes.launches().at(0).spec.timeLimit, 1500ms);
}

}  // namespace
}  // namespace kestrune
