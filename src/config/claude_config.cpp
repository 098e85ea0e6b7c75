/*
 * Changes Claude Code's settings and state files in memory and writes each back whole, so members
 * the code does not name survive. Paths are worked out from the environment on each call, through
 * followedConfigDir, so both files move together when CLAUDE_CONFIG_DIR is followed. The setup
 * edits go through readDocument and writeDocument, which set a broken document aside and tell the
 * user about a stranded file. The first-start check, putBackDefaultModel, setSettingsVariable and
 * the settings views set nothing aside and treat a file without an object as nothing to work on.
 * Nothing is cached between calls, so each call sees what the previous one, or Claude Code itself,
 * wrote.
 */
#include "config/claude_config.h"

#include <algorithm>
#include <optional>

#include "base/paths.h"
#include "base/text.h"
#include "build_constants.h"

namespace kestrune {

namespace {

// The member under key if it is an object, moved out so the caller can change
// it and put it back; a new empty object for a missing member or any other type.
json::Object takeObject(json::Object& parent, std::string_view key) {
  auto it = parent.find(key);
  if (it == parent.end()) return {};
  json::Object* object = it->second.asObject();
  // The parent keeps the key with a moved-from value, so the parent must not be written before the
  // caller has put the object back.
  return object ? std::move(*object) : json::Object();
}

// A failed read or write of the user's file, said so that the user knows
// where the file is when it is not in its place: the swap and the move back
// both failed, and the file waits under its backup name alone (then
// *stranded, when asked for, is set).
Error sayWhereItIs(const Files& files, const std::string& path, const Error& failure,
                   bool* stranded = nullptr) {
  // Both conditions must hold: nothing at path, and a file under the backup name. A file that is
  // merely locked, or missing without a backup, gets its own error back unchanged.
  if (!isMissingFile(files.status(path).error) || !files.status(replacedFileBackup(path)).ok())
    return failure;
  // Only ever set here, never cleared, so the caller has to start it at false, as
  // markOnboardingDone does.
  if (stranded) *stranded = true;
  return Error::wrap(failure.message() + "\n原来的 " + path + " 现在只在 " + replacedFileBackup(path) +
                         "，请不要删除它；关掉可能占用它的程序（杀毒软件、编辑器）后重新运行本工具，"
                         "它会被放回原处。",
                     failure);
}

Result<json::Object> readDocument(const ConfigServices& services, const std::string& path,
                                  bool* stranded = nullptr) {
  Result<json::Object> read = readJSONMap(services, path);
  if (!read.ok()) return sayWhereItIs(services.files, path, read.error, stranded);
  return read;
}

Error writeDocument(const ConfigServices& services, const std::string& path, const json::Object& document,
                    bool* stranded = nullptr) {
  Error written = writeJSONMap(services.files, path, document, keepingAsideLogged(services.log));
  if (written.failed()) return sayWhereItIs(services.files, path, written, stranded);
  return {};
}

}  // namespace

std::string claudeStatePath(std::string_view home) { return joinPath(home, {".claude.json"}); }

std::string followedConfigDir(const Environment& environment) {
  std::optional<std::string> dir = environment.variable("CLAUDE_CONFIG_DIR");
  // An unset or relative value gives the empty string, which the path functions below take as the
  // sign to use the home folder.
  return dir && isAbsolutePath(*dir) ? *dir : std::string();
}

std::string claudeConfigFolder(const Environment& environment) {
  std::string dir = followedConfigDir(environment);
  return dir.empty() ? joinPath(environment.homeDir(), {".claude"}) : dir;
}

std::string claudeSettingsFile(const Environment& environment) {
  return joinPath(claudeConfigFolder(environment), {"settings.json"});
}

std::string claudeStateFile(const Environment& environment) {
  std::string dir = followedConfigDir(environment);
  // The two cases are not parallel: under home the state file lies beside the .claude folder, not
  // in it, while a followed folder holds both files directly.
  return dir.empty() ? claudeStatePath(environment.homeDir()) : joinPath(dir, {".claude.json"});
}

std::string unfollowedConfigDir(const Environment& environment) {
  std::optional<std::string> dir = environment.variable("CLAUDE_CONFIG_DIR");
  // Empty counts as unset for Claude Code as well.
  return dir && !dir->empty() && !isAbsolutePath(*dir) ? *dir : std::string();
}

std::string removedVariablesPath(const Environment& environment, const LocalTime& time) {
  return joinPath(claudeConfigFolder(environment), {"removed-variables-" + backupStamp(time) + ".txt"});
}

std::vector<std::string> clearedVariableNames() {
  std::vector<std::string> names;
  for (const ClearedVariable& v : kClearedVariables) names.emplace_back(v.name);
  return names;
}

// Walks the table, not heldElsewhere, so a name outside the table has no effect. For example,
// ANTHROPIC_API_KEY is written as empty on every call, while CLAUDE_CODE_USE_BEDROCK becomes "0"
// if heldElsewhere names it and is otherwise erased, even if the user had set it to "1".
void clearVariables(json::Object& env, const std::vector<std::string>& heldElsewhere) {
  for (const ClearedVariable& v : kClearedVariables) {
    const bool held = std::find(heldElsewhere.begin(), heldElsewhere.end(), v.name) != heldElsewhere.end();
    if (v.always || held)
      env.insert_or_assign(std::string(v.name), v.off);
    else
      env.erase(std::string(v.name));
  }
}

Error writeClaudeSettings(const ConfigServices& services, std::string_view apiKey,
                          std::string_view opusModel, std::string_view sonnetModel,
                          std::string_view haikuModel, std::string_view bashPath,
                          const std::vector<std::string>& heldElsewhere) {
  const std::string path = claudeSettingsFile(services.environment);
  // One dated copy per run, of whatever the file held, even when it is not
  // valid JSON; a failed copy does not stop the setup (the merge keeps every
  // key anyway) but is logged. A file that is there but cannot be read stops
  // it here, before anything is written.
  if (Result<std::string> old = services.files.readFile(path); old.ok()) {
    const std::string backup = path + ".bak-" + backupStamp(services.clock.now());
    Error e = services.files.writeFile(backup, old.value);
    if (e.failed())
      services.log.debugLog("备份 " + path + " 失败（继续写入，原有设置都会保留）：" + e.message());
  } else if (!isMissingFile(old.error)) {
    return sayWhereItIs(services.files, path, old.error);
  }

  // A second read, this time as JSON. If the text holds no object, readJSONMap makes its own
  // .bak-broken- copy and hands back an empty object, so the new file then holds the setup's keys
  // alone.
  Result<json::Object> read = readDocument(services, path);
  if (!read.ok()) return read.error;
  json::Object& settings = read.value;
  json::Object env = takeObject(settings, "env");
  // Clearing comes before the setup's own values, so a name that was ever both in the table and
  // set below would end with the setup's value.
  clearVariables(env, heldElsewhere);
  env.insert_or_assign("ANTHROPIC_BASE_URL", relayBaseURL);
  env.insert_or_assign("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  env.insert_or_assign("DISABLE_AUTOUPDATER", "1");
  env.insert_or_assign("ANTHROPIC_AUTH_TOKEN", apiKey);
  env.insert_or_assign("ANTHROPIC_DEFAULT_OPUS_MODEL", opusModel);
  env.insert_or_assign("ANTHROPIC_DEFAULT_SONNET_MODEL", sonnetModel);
  env.insert_or_assign("ANTHROPIC_DEFAULT_HAIKU_MODEL", haikuModel);
  env.insert_or_assign("ANTHROPIC_SMALL_FAST_MODEL", haikuModel);
  env.insert_or_assign("CLAUDE_CODE_GIT_BASH_PATH", bashPath);
  settings.insert_or_assign("env", std::move(env));
  // This names the tier, not a model; ANTHROPIC_DEFAULT_OPUS_MODEL above says which model the tier
  // stands for.
  settings.insert_or_assign("model", "opus");
  settings.erase("apiKeyHelper");
  return writeDocument(services, path, settings);
}

Error neutraliseInSettings(const ConfigServices& services, const std::vector<std::string>& names) {
  // Returns before the file is read, so a call with no names cannot set a broken document aside
  // either.
  if (names.empty()) return {};
  const std::string path = claudeSettingsFile(services.environment);
  Result<json::Object> read = readDocument(services, path);
  if (!read.ok()) return read.error;
  json::Object& settings = read.value;
  json::Object env = takeObject(settings, "env");
  bool changed = false;
  for (const ClearedVariable& v : kClearedVariables) {
    if (std::find(names.begin(), names.end(), v.name) == names.end()) continue;
    auto found = env.find(v.name);
    // Only a string equal to the off value counts as off. A missing variable, or a JSON number 0
    // where "0" is expected, is written anew and marks the document as changed.
    if (found != env.end() && found->second.asString() && *found->second.asString() == v.off) continue;
    env.insert_or_assign(std::string(v.name), v.off);
    changed = true;
  }
  // Already off (a credential always is): the file stays as it is.
  if (!changed) return {};
  settings.insert_or_assign("env", std::move(env));
  return writeDocument(services, path, settings);
}

bool claudeFirstStartDone(const ConfigServices& services) {
  const std::optional<json::Object> state = peekJSONMap(services.files, claudeStateFile(services.environment));
  if (!state) return false;
  auto flag = state->find("opusProMigrationComplete");
  auto version = state->find("migrationVersion");
  // The flag must be the boolean true; the version only has to be a number, and its value is not
  // compared.
  return flag != state->end() && flag->second.asBool() && *flag->second.asBool() && version != state->end() &&
         version->second.asNumber();
}

Result<DefaultModel> putBackDefaultModel(const ConfigServices& services) {
  const std::string path = claudeSettingsFile(services.environment);
  // Read without setting anything aside: only a file that holds the
  // long-context default is written, and that one is valid.
  std::optional<json::Object> settings = peekJSONMap(services.files, path);
  if (!settings) return DefaultModel::Kept;
  auto model = settings->find("model");
  if (model == settings->end() || !model->second.asString() || *model->second.asString() != "opus[1m]")
    return DefaultModel::Kept;
  // Asked only once "opus[1m]" has been found, so the state file is not read when there is nothing
  // to put back. NotYet writes nothing, and the caller can simply ask again later.
  if (!claudeFirstStartDone(services)) return DefaultModel::NotYet;
  // The iterator points into settings, so this changes the member in place and the write below
  // carries it.
  model->second = "opus";
  if (Error e = writeJSONMap(services.files, path, *settings); e.failed()) return e;
  return DefaultModel::SetBack;
}

Result<std::optional<json::Value>> setSettingsVariable(const ConfigServices& services, std::string_view name,
                                                       const std::optional<json::Value>& value) {
  const std::string path = claudeSettingsFile(services.environment);
  // Read directly rather than through peekJSONMap, so that a read error reaches the caller as
  // itself. Unlike in readJSONMap, a missing file is an error here and no new one is created.
  Result<std::string> bytes = services.files.readFile(path);
  if (!bytes.ok()) return bytes.error;
  std::optional<json::Object> settings = jsonObjectIn(bytes.value);
  if (!settings) return Error::make(path + " 不是 JSON 对象，没有改动");
  json::Object env = takeObject(*settings, "env");
  std::optional<json::Value> before;
  auto found = env.find(std::string(name));
  // Copied before the change below overwrites or erases it. Passing the returned value back in
  // undoes the change: a value is written again with its type, and nullopt removes the variable.
  if (found != env.end()) before = found->second;
  if (value)
    env.insert_or_assign(std::string(name), *value);
  else
    env.erase(std::string(name));
  settings->insert_or_assign("env", std::move(env));
  if (Error e = writeJSONMap(services.files, path, *settings); e.failed()) return e;
  return before;
}

SettingsView readSettingsView(const ConfigServices& services) {
  SettingsView view;
  const std::optional<json::Object> settings = peekJSONMap(services.files, claudeSettingsFile(services.environment));
  if (!settings) return view;
  // The two members are judged separately, so an "env" of the wrong type does not hide a usable
  // "model".
  if (auto env = settings->find("env"); env != settings->end() && env->second.asObject())
    view.env = *env->second.asObject();
  if (auto model = settings->find("model"); model != settings->end() && model->second.asString())
    view.model = *model->second.asString();
  return view;
}

std::optional<std::string> configuredRelayKey(const ConfigServices& services) {
  const SettingsView view = readSettingsView(services);
  // A missing variable and one that is not a string both read as empty, so the checks below need
  // no cases for them.
  auto text = [&view](std::string_view name) -> std::string {
    auto it = view.env.find(name);
    return it != view.env.end() && it->second.asString() ? *it->second.asString() : std::string();
  };
  const std::string key = text("ANTHROPIC_AUTH_TOKEN");
  // The address must match exactly; a trailing slash more or less counts as pointing elsewhere.
  // The key needs at least 10 characters besides the right prefix, so one of 9 is refused whatever
  // it starts with.
  if (text("ANTHROPIC_BASE_URL") != relayBaseURL || key.size() < 10 ||
      key.compare(0, keyPrefix.size(), keyPrefix) != 0)
    return std::nullopt;
  return key;
}

Error markOnboardingDone(const ConfigServices& services, std::string_view folder, bool* stranded) {
  // Cleared first because the helpers only set it; a caller that reuses its variable must not see
  // an earlier result.
  if (stranded) *stranded = false;
  const std::string path = claudeStateFile(services.environment);
  Result<json::Object> read = readDocument(services, path, stranded);
  if (!read.ok()) return read.error;
  json::Object& state = read.value;
  state.insert_or_assign("hasCompletedOnboarding", true);
  // The onboarding mark is written here even when no folder is to be trusted. An empty home is not
  // compared, so the folder is then marked like any other.
  if (folder.empty() || (!services.environment.homeDir().empty() && samePath(folder, services.environment.homeDir())))
    return writeDocument(services, path, state, stranded);

  // For the folder C:\work\app the loop below marks the keys C:/work/app and C:\work\app.
  std::string slashed(folder);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  json::Object projects = takeObject(state, "projects");
  // Forward-slash spelling first, then the folder as given. Without a
  // backslash both are one key, and the second pass finds the first's entry.
  for (const std::string& key : {slashed, std::string(folder)}) {
    // Starting from the existing entry keeps the project's other members; a new entry is made only
    // where none was, or where it was no object.
    json::Object project = takeObject(projects, key);
    project.insert_or_assign("hasTrustDialogAccepted", true);
    projects.insert_or_assign(key, std::move(project));
  }
  state.insert_or_assign("projects", std::move(projects));
  return writeDocument(services, path, state, stranded);
}

}  // namespace kestrune
