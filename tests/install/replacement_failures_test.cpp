// The replacement of an older claude.exe over a disk that fails at random
// while it happens, runs following each other until one goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "build_constants.h"
#include "doubles/fake_digests.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "doubles/simulated_disk.h"
#include "install/claude_install.h"
#include "install/install_doubles.h"
#include "tar_builder.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
namespace tar = kestrune::testing::tar;

const std::string kExe = "C:\\Users\\测试\\.local\\bin\\claude.exe";
const std::string kOldExe = "the user's earlier claude.exe";

// The seed decides which call touching claude.exe or its neighbours fails
// and how: a holder, a full disk, a refused rename or move back, or a kill.
// After every run claude.exe is the old one or the new one, or the old one is
// in an aside file that the run's error names or that the next run's first
// step puts back; the run without failures leaves the new one alone.
// How many runs were killed and how many failed, over all seeds: the
// injection must have reached the replacement.
struct Tally {
  int killed = 0, failed = 0;
};

void checkSeed(unsigned seed, const std::string& newExe, const std::string& package, Tally& tally) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: KESTRUNE_REPLAY_SEED=" + std::to_string(seed) +
               ")");
  SimulatedDisk disk;
  disk.files[kExe] = kOldExe;
  std::mt19937 random(seed);
  std::string said;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const bool failing = attempt < 5;
    SimulatedFiles files(disk);
    FixedEnvironment environment;
    FixedClock clock;
    ScriptedDialogs dialogs;
    MemoryFiles logFiles;
    Diagnostics log{logFiles, clock, dialogs, "L"};
    FakeHttp http;
    for (int i = 0; i < 8; ++i)
      http.respond(200).length(static_cast<std::int64_t>(package.size())).chunk(package);
    FakeDigests digests;
    digests.answer([&](const std::string& path) -> Result<std::string> {
      auto it = disk.files.find(path);
      if (it == disk.files.end()) return Error::make("open " + path + ": not found", 2);
      return it->second == package ? std::string(claudeTarballDigest) : std::string(64, '0');
    });
    FakeProcesses processes;
    processes.setFallback([&](const ProcessSpec& spec) {
      auto it = disk.files.find(spec.program);
      if (it != disk.files.end() && it->second == newExe)
        return ProcessOutcome{"2.1.296 (Claude Code)\n", {}};
      return ProcessOutcome{"2.0.1 (Claude Code)\n", {}};
    });
    InstallServices services{files, environment, http, processes, dialogs, digests, log,
                             [](std::chrono::milliseconds) {}};
    disk.fault = [&](std::string_view call, const std::string& path) -> std::uint32_t {
      if (!failing || path.find("claude.exe") == std::string::npos) return 0;
      if (std::uniform_int_distribution<int>(0, 5)(random) != 0) return 0;
      switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0: throw Killed{};
        case 1: return kSharingViolation;
        case 2: return call == "write" ? kDiskFull : kAccessDenied;
        default: return call == "move" ? 1 : 0;
      }
    };
    bool killed = false;
    try {
      Result<std::string> installed = ensureClaude(services, standInPackage(Machine::X64, package.size()));
      said += installed.error.text() + "\n";
      if (installed.error.failed()) ++tally.failed;
      if (!failing) {
        EXPECT_TRUE(installed.ok()) << installed.error.message();
      }
    } catch (const Killed&) {
      killed = true;
      ++tally.killed;
    }
    disk.fault = nullptr;

    auto exe = disk.files.find(kExe);
    if (exe != disk.files.end() && (exe->second == kOldExe || exe->second == newExe)) continue;
    // Not in place: the old one waits aside, named by the error or put back
    // by the next run (which looks in every aside slot).
    bool aside = false;
    for (int slot = 1; slot <= kAsideSlots; ++slot) {
      auto it = disk.files.find(claudeAsidePath(kExe, slot));
      if (it != disk.files.end() && it->second == kOldExe &&
          (killed || said.find(claudeAsidePath(kExe, slot)) != std::string::npos))
        aside = true;
    }
    ASSERT_TRUE(aside) << "after run " << attempt << "\n" << said;
  }
  EXPECT_EQ(disk.files[kExe], newExe);
  for (int slot = 1; slot <= kAsideSlots; ++slot) EXPECT_FALSE(disk.files.count(claudeAsidePath(kExe, slot)));
  EXPECT_FALSE(disk.files.count(kExe + ".new"));
}

TEST(ClaudeReplacement, RandomFailuresNeverLeaveTheUserWithoutAClaudeExe) {
  const std::string newExe = tar::pattern(5000, 3);
  const std::string package = tar::gzip(tar::file("package/claude.exe", newExe) + tar::endOfArchive());
  Tally tally;
  if (const char* replay = std::getenv("KESTRUNE_REPLAY_SEED")) {
    checkSeed(static_cast<unsigned>(std::strtoul(replay, nullptr, 10)), newExe, package, tally);
    return;
  }
  for (unsigned seed = 1; seed <= 300; ++seed) {
    checkSeed(seed, newExe, package, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(tally.killed, 50);
  EXPECT_GT(tally.failed, 50);
}

}  // namespace
}  // namespace kestrune
