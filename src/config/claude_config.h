// The two edits to Claude Code's own files: its settings point at the relay,
// and its state file marks the first-start questions as answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/json_store.h"

namespace kestrune {

// home + "\.claude\settings.json"; relative when home is empty.
std::string claudeSettingsPath(std::string_view home);
// home + "\.claude.json"; relative when home is empty.
std::string claudeStatePath(std::string_view home);

// home + "\.claude\removed-variables-" + stamp + ".txt": where the user
// variables a run deletes are kept, beside the settings backups.
std::string removedVariablesPath(std::string_view home, const LocalTime& time);

// After a failed read or write of path: the file is not in its place and its
// old text waits under its backup name alone (the swap and the move back both
// failed). Whatever starts Claude Code then would have it write a fresh file
// in the empty place; the errors of the two steps below then say where the
// file is.
bool leftUnderBackupName(const Files& files, const std::string& path);

// Sets the relay's origin, the key, the three tier models and the Git Bash path
// in the settings' "env" object, removes ANTHROPIC_API_KEY from it and makes
// "opus" the default model; every other key stays. The file as it was is first
// copied to path + ".bak-" + stamp. A file found under the backup name beside
// the file is kept under a name of its own, which the log names. A settings file that exists but cannot be
// read is left as it was and its read error returned unchanged; otherwise
// writeJSONMap's error, unchanged.
Error writeClaudeSettings(const ConfigServices& services, std::string_view apiKey,
                          std::string_view opusModel, std::string_view sonnetModel,
                          std::string_view haikuModel, std::string_view bashPath);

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
// forward-slash form and under folder unchanged. Returns the read error of a
// state file that exists but cannot be read (the file stays as it was), or
// writeJSONMap's error, unchanged.
Error markOnboardingDone(const ConfigServices& services, std::string_view folder);

}  // namespace kestrune
