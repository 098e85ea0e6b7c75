// The check's whole time against one request's, for scripts/bench-check.sh:
//   check_bench TARBALL PORT ROUNDS FOLDER
// takes claude.exe out of the real package into FOLDER, then in each round
// times, on fresh profiles pointed at the local relay on PORT: one request
// alone (the haiku tier's, a first start, as the check asked it before) and
// the whole check (both requests, the default one after the first start);
// the two in alternating order. Prints each round and last the median of the
// rounds' ratios: "check time ratio vs one request: R".
#include "platform/win32/win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "check/claude_check.h"
#include "config/claude_config.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "install/claude_install.h"
#include "platform/win32/files_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/wide.h"

namespace {

using namespace kestrune;
using namespace kestrune::testing;

double seconds(std::chrono::milliseconds time) { return static_cast<double>(time.count()) / 1000; }

class Bench {
 public:
  Bench(std::string folder, std::string port) : folder_(std::move(folder)), port_(std::move(port)) {}

  bool extract(const std::string& tarball) {
    (void)files_.createDirectories(folder_ + "\\bin");
    Error e = extractFromTgz(files_, tarball, kClaudeMember, exe());
    if (e.failed()) std::fprintf(stderr, "extract: %s\n", e.message().c_str());
    return e.ok();
  }

  // A fresh profile as the setup leaves it before the check.
  ClaudeCheckRequest profile(const std::string& name) {
    const std::string home = folder_ + "\\" + name;
    (void)files_.createDirectories(home + "\\.claude");
    (void)files_.createDirectories(home + "\\work");
    (void)files_.writeFile(home + "\\.claude\\settings.json",
                           "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-bench\", \"ANTHROPIC_BASE_URL\": "
                           "\"https://localhost:" + port_ + "\", \"ANTHROPIC_DEFAULT_OPUS_MODEL\": "
                           "\"claude-opus-4-7\", \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"claude-sonnet-4-6\", "
                           "\"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"claude-haiku-4-5\", "
                           "\"ANTHROPIC_SMALL_FAST_MODEL\": \"claude-haiku-4-5\", "
                           "\"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\", \"DISABLE_AUTOUPDATER\": \"1\"}, "
                           "\"model\": \"opus\"}");
    env_.home = home;
    ConfigServices config{files_, env_, clock_, log_};
    (void)markOnboardingDone(config, home + "\\work");
    return {exe(), "claude-haiku-4-5", home + "\\work", {{"USERPROFILE", home}}, "sk-bench"};
  }

  // One request alone: its seconds, or -1 when it did not answer.
  double one(const std::string& name) {
    ClaudeCheckRequest request = profile(name);
    ProcessOutcome outcome = processes_.run(claudeCheckSpec(request, CheckedModel::Fast));
    ClaudeCheck check = judgeClaudeCheck(outcome, request.limit);
    if (!check.answered) std::fprintf(stderr, "one request: %s\n", check.reason.c_str());
    return check.answered ? seconds(outcome.elapsed) : -1;
  }

  double whole(const std::string& name) {
    ClaudeCheckRequest request = profile(name);
    ConfigServices config{files_, env_, clock_, log_};
    FirstStart firstStart{[&] { return claudeFirstStartDone(config); },
                          [&] { (void)putBackDefaultModel(config); }};
    logFiles_.files.clear();
    ClaudeCheck check = checkClaude({processes_, dialogs_, log_, firstStart}, request);
    std::fprintf(stdout, "  %s", logFiles_.files["L"].c_str());
    if (!check.answered) std::fprintf(stderr, "check: %s\n", check.reason.c_str());
    return check.answered ? seconds(check.took) : -1;
  }

 private:
  std::string exe() const { return folder_ + "\\bin\\claude.exe"; }

  std::string folder_, port_;
  win32::Win32Files files_;
  win32::Win32ProcessLauncher processes_;
  ScriptedDialogs dialogs_;
  MemoryFiles logFiles_;
  FixedClock clock_;
  FixedEnvironment env_;
  Diagnostics log_{logFiles_, clock_, dialogs_, "L"};
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: check_bench TARBALL PORT ROUNDS FOLDER\n");
    return 2;
  }
  Bench bench(win32::narrow(argv[4]), win32::narrow(argv[2]));
  if (!bench.extract(win32::narrow(argv[1]))) return 1;
  const int rounds = std::max(1, _wtoi(argv[3]));
  std::vector<double> ratios;
  for (int r = 1; r <= rounds; ++r) {
    double one = 0, whole = 0;
    const std::string n = std::to_string(r);
    if (r % 2) {
      one = bench.one("one-" + n);
      whole = bench.whole("whole-" + n);
    } else {
      whole = bench.whole("whole-" + n);
      one = bench.one("one-" + n);
    }
    if (one <= 0 || whole <= 0) return 1;
    ratios.push_back(whole / one);
    std::printf("round %d: one request %.1f s, the whole check %.1f s, ratio %.2f\n", r, one, whole, whole / one);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf("check time ratio vs one request: %.2f\n", median);
  return 0;
}
