// The proof before the completion dialog: the installed Claude Code, started as
// the user's window will start it, answers a tiny prompt through the relay,
// on the default model and on the haiku tier's.
// Files that are right can still fail the user (claude.exe removed by security
// software, Git Bash refused, a model the relay does not serve to Claude Code's
// own request, a key without balance); this finds out while we can still say so.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"
#include "platform/process.h"

namespace kestrune {

// How long each request may take before Claude Code and all it started are ended.
inline constexpr std::chrono::milliseconds kClaudeCheckLimit = std::chrono::seconds(60);
inline constexpr std::string_view kClaudeCheckPrompt = "Reply with the single word OK.";
inline constexpr std::string_view kClaudeCheckTitle = "正在检查 Claude Code";
inline constexpr std::string_view kClaudeCheckText = "正在让 Claude Code 试着连一次中转服务…";
// Claude Code retries a failed request up to ten times, waiting longer each
// time, a refused key (401) included: past the time limit, so the relay's own
// message would never be seen. The check allows it a few retries, enough for
// a dropped connection.
inline constexpr std::string_view kClaudeCheckRetries = "3";

// How often the check looks whether Claude Code's first start is over.
inline constexpr std::chrono::milliseconds kFirstStartPoll{100};

// The two requests the user's window sends: the default model's, as the
// settings make it (the opus tier), and the haiku tier's, which Claude Code
// uses for its small tasks. Both must answer.
enum class CheckedModel { Default, Fast };
// How the dialog and the log name them.
inline constexpr std::string_view kDefaultModelName = "默认模型（opus 档）";
inline constexpr std::string_view kFastModelName = "快速模型（haiku 档）";

// What the check found out.
struct ClaudeCheck {
  bool answered = false;
  // When it did not answer: why, in one or two lines for the user, without the key.
  std::string reason;
  std::chrono::milliseconds took{0};
  // When the relay refused the request: the HTTP status Claude Code reported
  // and the relay's own words (0 and empty otherwise).
  int status = 0;
  std::string relayWords;
};

// What to run the check with.
struct ClaudeCheckRequest {
  std::string claudeExe;
  std::string model;       // the haiku tier's model of the user's choice, for the fast request
  std::string workFolder;  // the folder Claude Code runs in
  // The environment of the user's window: as it differs from ours.
  EnvironmentChanges environment;
  std::string key;  // only to keep it out of everything the check shows and logs
  std::chrono::milliseconds limit = kClaudeCheckLimit;
};

// One print-mode request, as small as Claude Code can make it: no tools, no
// CLAUDE.md or hooks (--bare), no session kept, the answer as one JSON object;
// the environment of the request with CLAUDE_CODE_MAX_RETRIES added. The
// fast request names the haiku tier's model; the default one names none, so
// that the settings choose, as in the user's window.
ProcessSpec claudeCheckSpec(const ClaudeCheckRequest& request, CheckedModel model);

// The decision from the run: answered only when Claude Code printed its JSON
// object with is_error false and exited with status 0. Otherwise the reason is
// the relay's message from the object's result (with what that refusal means,
// on a line of its own), the time limit, or the exit status with the output's
// last line. Every occurrence of secret is masked in the reason, before
// anything is cut to length.
ClaudeCheck judgeClaudeCheck(const ProcessOutcome& outcome, std::chrono::milliseconds limit,
                             std::string_view secret = {});

// The two requests' verdicts as one: answered when both answered; otherwise
// the reason names the one that did not, with its reason, and says the other
// answered; or names both, with one reason when they failed alike.
ClaudeCheck combinedClaudeCheck(const ClaudeCheck& defaultModel, const ClaudeCheck& fastModel);

// Claude Code's first start in a profile writes its state file and changes
// its settings (the default model among them). Two first starts side by side
// would both write them, so a second Claude Code starts only once the first
// start is over.
struct FirstStart {
  // Whether it is over in this profile; asked before and while the first
  // request runs. Empty: never known, so the two requests run one after the other.
  std::function<bool()> done;
  // Puts back what it changed: run before the default request, which must see
  // the settings as the user's window will, and again once both have ended.
  std::function<void()> settle;
};

// Claude Code's own switch that leaves its experimental request features out
// (the newest anthropic-beta values and body members such as
// context_management and safeguards); measured on the pinned version.
inline constexpr std::string_view kExperimentalBetasSwitch = "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS";

// A setting in the user's Claude Code settings that turns request features
// off, for a relay that refuses the request itself. Set only after such a
// refusal, and kept only when the refused request then answers.
struct FeatureSwitch {
  std::string name;  // as the log shows it, e.g. "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS=1"
  std::function<Error()> set;
  std::function<Error()> undo;  // puts the setting back as it was before set
};

struct CheckServices {
  ProcessLauncher& processes;
  Dialogs& dialogs;
  const Diagnostics& log;
  FirstStart firstStart = {};
  // Empty: nothing is ever switched off.
  FeatureSwitch featureSwitch = {};
};

// Runs the check behind a pulsating progress window and logs what it found:
// the times it took, or the reason and Claude Code's whole output. The fast
// request starts first, as the first start where there is one; the default
// request starts beside it once the first start is over (at once in a
// profile where it was over before), or after it when it ends without that.
// When the relay refused a request itself (refusesTheRequest), the feature
// switch is set and the requests refused so asked again; it stays only when
// they all answer, and otherwise it is undone and the first refusal told. The log
// says what was refused, what was set and what came of it.
ClaudeCheck checkClaude(const CheckServices& services, const ClaudeCheckRequest& request);

}  // namespace kestrune
