// The two edits to Claude Code's own files: its settings point at the relay,
// and its state file marks the first-start questions as answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/json_store.h"

namespace kestrune {

// home + "\.claude.json"; relative when home is empty.
std::string claudeStatePath(std::string_view home);

// Claude Code's own folder for this user: CLAUDE_CONFIG_DIR when our
// environment names a full path there (Claude Code then reads its settings
// and keeps its state in that folder, and touches nothing in the profile),
// else home + "\.claude".
std::string claudeConfigFolder(const Environment& environment);
// The settings file Claude Code reads: claudeConfigFolder + "\settings.json".
std::string claudeSettingsFile(const Environment& environment);
// Its state file: CLAUDE_CONFIG_DIR + "\.claude.json" when that is followed,
// else claudeStatePath(home).
std::string claudeStateFile(const Environment& environment);
// CLAUDE_CONFIG_DIR when it is followed; empty otherwise.
std::string followedConfigDir(const Environment& environment);
// CLAUDE_CONFIG_DIR as our environment holds it, when it is not followed
// because it is not a full path (Claude Code would take it relative to the
// folder it is started in); empty otherwise.
std::string unfollowedConfigDir(const Environment& environment);

// claudeConfigFolder + "\removed-variables-" + stamp + ".txt": where the
// user variables a run deletes are kept, beside the settings backups.
std::string removedVariablesPath(const Environment& environment, const LocalTime& time);

// A variable Claude Code reads that would send the user's requests, a
// credential or a header of someone else's elsewhere than the setup chose, or
// ask another model, and the value that turns it off in the settings' "env"
// (which wins over every other scope).
struct ClearedVariable {
  std::string_view name;
  std::string_view off;
  // Written into "env" on every run, whatever the other scopes hold: a
  // credential that must never reach the relay. The others are written only
  // while a scope the setup cannot clear holds them, and removed otherwise.
  bool always = false;
};

// Which and why: docs/design.md.
inline constexpr ClearedVariable kClearedVariables[] = {
    {"ANTHROPIC_API_KEY", "", true},
    {"CLAUDE_CODE_OAUTH_TOKEN", "", true},
    {"ANTHROPIC_CUSTOM_HEADERS", "", true},
    {"ANTHROPIC_MODEL", ""},
    {"ANTHROPIC_DEFAULT_MODEL", ""},
    {"ANTHROPIC_DEFAULT_FABLE_MODEL", ""},
    {"CLAUDE_CODE_SUBAGENT_MODEL", ""},
    {"CLAUDE_CODE_SUBAGENT_MODEL_FORCE", "0"},
    {"CLAUDE_CODE_WORKFLOW_SUBAGENT_MODEL", ""},
    {"CLAUDE_CODE_BG_CLASSIFIER_MODEL", ""},
    {"CLAUDE_CODE_AUTO_MODE_MODEL", ""},
    {"CLAUDE_CODE_USE_BEDROCK", "0"},
    {"CLAUDE_CODE_USE_VERTEX", "0"},
    {"CLAUDE_CODE_USE_FOUNDRY", "0"},
    {"CLAUDE_CODE_USE_ANTHROPIC_AWS", "0"},
    {"CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD", "0"},
    {"CLAUDE_CODE_USE_MANTLE", "0"},
    {"CLAUDE_CODE_USE_GATEWAY", "0"},
    {"ANTHROPIC_UNIX_SOCKET", ""},
};

// The names of kClearedVariables, in its order.
std::vector<std::string> clearedVariableNames();

// The settings' "env" with each of kClearedVariables set to its off value
// when it is always written or heldElsewhere names it, and removed otherwise.
void clearVariables(json::Object& env, const std::vector<std::string>& heldElsewhere);

// Sets the relay's origin, the key, the three tier models and the Git Bash path
// in the settings' "env" object, clears the variables of kClearedVariables in
// it (clearVariables, heldElsewhere: those a scope the setup cannot clear
// holds), removes the top-level "apiKeyHelper" (a program Claude Code runs for
// a key, whose key would reach the relay) and makes "opus" the default model;
// every other key stays. The file as it was is first
// copied to path + ".bak-" + stamp. A file found under the backup name beside
// the file is kept under a name of its own, which the log names. A settings file that exists but cannot be
// read is left as it was and its read error returned unchanged; otherwise
// writeJSONMap's error, unchanged.
Error writeClaudeSettings(const ConfigServices& services, std::string_view apiKey,
                          std::string_view opusModel, std::string_view sonnetModel,
                          std::string_view haikuModel, std::string_view bashPath,
                          const std::vector<std::string>& heldElsewhere = {});

// For cleared variables found held elsewhere after the settings were
// written (a user variable that could not be deleted): their off values
// written into the settings' "env", everything else kept. Nothing is written
// when each is off already. readJSONMap's or writeJSONMap's error, unchanged.
Error neutraliseInSettings(const ConfigServices& services, const std::vector<std::string>& names);

// Claude Code's first start in a home records itself in the state file: its
// start-up migrations, among them opusProMigrationComplete, the flag that
// keeps it from turning "opus" into "opus[1m]" again, and migrationVersion,
// written when all of them have run. Until both are there, that first start
// is not over and no second Claude Code may start beside it. Reads only: a
// missing, unreadable or unfinished file is "not yet".
bool claudeFirstStartDone(const ConfigServices& services);

// What putting the default model back found.
enum class DefaultModel {
  Kept,    // the settings do not hold Claude Code's long-context default
  SetBack, // "opus[1m]" was written back as "opus"
  NotYet,  // "opus[1m]", but Claude Code has not recorded its first start:
           // the next start would change it again, so it was left
};

// After Claude Code's first start: the settings' "model" that its migration
// turned from "opus" into "opus[1m]" (the long-context variant) becomes "opus"
// again, everything else kept; it stays so once the first start is recorded.
// Any other value is left alone. writeJSONMap's error, unchanged.
Result<DefaultModel> putBackDefaultModel(const ConfigServices& services);

// Sets one variable of the settings' "env" object to value, or removes it
// when value is nullopt, everything else kept. Returns the variable's value
// before, of whatever type (nullopt when there was none), so that the change
// can be undone. A settings file that cannot be read or holds no
// JSON object (jsonObjectIn) is left alone, with an error: it was just
// written, so such a file is someone else's.
Result<std::optional<json::Value>> setSettingsVariable(const ConfigServices& services, std::string_view name,
                                                       const std::optional<json::Value>& value);

// The settings' "env" object and default model as they stand, read only:
// empty when the file is missing, unreadable or not a JSON object.
struct SettingsView {
  json::Object env;
  std::optional<std::string> model;
};
SettingsView readSettingsView(const ConfigServices& services);

// The key the settings hold for the relay (ANTHROPIC_AUTH_TOKEN, when
// ANTHROPIC_BASE_URL is relayBaseURL and the key has the relay's prefix);
// nullopt when they point elsewhere or hold none.
std::optional<std::string> configuredRelayKey(const ConfigServices& services);

// Marks the onboarding as completed and folder as trusted, under its
// forward-slash form and under folder unchanged. An empty folder, or the home
// folder itself (trusted, every repository under it would open with its hooks
// and servers without Claude Code's question), marks no folder trusted. Returns the read error of a
// state file that exists but cannot be read (the file stays as it was), or
// writeJSONMap's error, unchanged. When a read or write of the settings or
// the state file fails with the file no longer in its place and its old text
// under its backup name alone (the swap and the move back both failed), the
// error says where it is; *stranded, when given, says so for the state file:
// whatever starts Claude Code then would have it write a fresh one.
Error markOnboardingDone(const ConfigServices& services, std::string_view folder,
                         bool* stranded = nullptr);

}  // namespace kestrune
