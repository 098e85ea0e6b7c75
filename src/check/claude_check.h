// The proof before the completion dialog: the installed Claude Code, started as
// the user's window will start it, answers one tiny prompt through the relay.
// Files that are right can still fail the user (claude.exe removed by security
// software, Git Bash refused, a model the relay does not serve to Claude Code's
// own request, a key without balance); this finds out while we can still say so.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"
#include "platform/process.h"

namespace kestrune {

// How long the check may take before Claude Code and all it started are ended.
inline constexpr std::chrono::milliseconds kClaudeCheckLimit = std::chrono::seconds(60);
inline constexpr std::string_view kClaudeCheckPrompt = "Reply with the single word OK.";
inline constexpr std::string_view kClaudeCheckTitle = "正在检查 Claude Code";
inline constexpr std::string_view kClaudeCheckText = "正在让 Claude Code 试着连一次中转服务…";
// Claude Code retries a failed request up to ten times, waiting longer each
// time, a refused key (401) included: past the time limit, so the relay's own
// message would never be seen. The check allows it a few retries, enough for
// a dropped connection.
inline constexpr std::string_view kClaudeCheckRetries = "3";

// What the check found out.
struct ClaudeCheck {
  bool answered = false;
  // When it did not answer: why, in one or two lines for the user, without the key.
  std::string reason;
  std::chrono::milliseconds took{0};
};

// What to run the check with.
struct ClaudeCheckRequest {
  std::string claudeExe;
  std::string model;       // the haiku tier's model of the user's choice
  std::string workFolder;  // the folder Claude Code runs in
  // The environment of the user's window: as it differs from ours.
  EnvironmentChanges environment;
  std::string key;  // only to keep it out of everything the check shows and logs
  std::chrono::milliseconds limit = kClaudeCheckLimit;
};

// One print-mode request, as small as Claude Code can make it: no tools, no
// CLAUDE.md or hooks (--bare), no session kept, the answer as one JSON object;
// the environment of the request with CLAUDE_CODE_MAX_RETRIES added.
ProcessSpec claudeCheckSpec(const ClaudeCheckRequest& request);

// The decision from the run: answered only when Claude Code printed its JSON
// object with is_error false and exited with status 0. Otherwise the reason is
// the relay's message from the object's result, the time limit, or the exit
// status with the output's last line. Every occurrence of secret is masked
// in the reason, before anything is cut to length.
ClaudeCheck judgeClaudeCheck(const ProcessOutcome& outcome, std::chrono::milliseconds limit,
                             std::string_view secret = {});

// The text with every occurrence of the secret replaced by a mask.
std::string withoutSecret(std::string text, std::string_view secret);

struct CheckServices {
  ProcessLauncher& processes;
  Dialogs& dialogs;
  const Diagnostics& log;
};

// Runs the check behind a pulsating progress window and logs what it found:
// the time it took, or the reason and Claude Code's whole output.
ClaudeCheck checkClaude(const CheckServices& services, const ClaudeCheckRequest& request);

}  // namespace kestrune
