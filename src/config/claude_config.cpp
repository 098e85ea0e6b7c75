#include "config/claude_config.h"

#include <algorithm>

#include "base/paths.h"
#include "build_constants.h"

namespace kestrune {

namespace {

// The member under key if it is an object, moved out so the caller can change
// it and put it back; a new empty object for a missing member or any other type.
json::Object takeObject(json::Object& parent, std::string_view key) {
  auto it = parent.find(key);
  if (it == parent.end()) return {};
  json::Object* object = it->second.asObject();
  return object ? std::move(*object) : json::Object();
}

// A failed read or write of the user's file, said so that the user knows
// where the file is when it is not in its place: the swap and the move back
// both failed, and the file waits under its backup name alone.
Error sayWhereItIs(const Files& files, const std::string& path, const Error& failure) {
  if (!leftUnderBackupName(files, path)) return failure;
  return Error::wrap(failure.message() + "\n原来的 " + path + " 现在只在 " + replacedFileBackup(path) +
                         "，请不要删除它；关掉可能占用它的程序（杀毒软件、编辑器）后重新运行本工具，"
                         "它会被放回原处。",
                     failure);
}

Result<json::Object> readDocument(const ConfigServices& services, const std::string& path) {
  Result<json::Object> read = readJSONMap(services, path);
  if (!read.ok()) return sayWhereItIs(services.files, path, read.error);
  return read;
}

Error writeDocument(const ConfigServices& services, const std::string& path, const json::Object& document) {
  Error written = writeJSONMap(services.files, path, document);
  if (written.failed()) return sayWhereItIs(services.files, path, written);
  return {};
}

}  // namespace

bool leftUnderBackupName(const Files& files, const std::string& path) {
  return isMissingFile(files.status(path).error) && files.status(replacedFileBackup(path)).ok();
}

std::string claudeSettingsPath(std::string_view home) {
  return joinPath(home, {".claude", "settings.json"});
}

std::string claudeStatePath(std::string_view home) { return joinPath(home, {".claude.json"}); }

std::string removedVariablesPath(std::string_view home, const LocalTime& time) {
  return joinPath(home, {".claude", "removed-variables-" + backupStamp(time) + ".txt"});
}

Error writeClaudeSettings(const ConfigServices& services, std::string_view apiKey,
                          std::string_view opusModel, std::string_view sonnetModel,
                          std::string_view haikuModel, std::string_view bashPath) {
  const std::string path = claudeSettingsPath(services.environment.homeDir());
  KeepingAsideLogged keeping(services);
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

  Result<json::Object> read = readDocument(services, path);
  if (!read.ok()) return read.error;
  json::Object& settings = read.value;
  json::Object env = takeObject(settings, "env");
  env.erase("ANTHROPIC_API_KEY");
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
  settings.insert_or_assign("model", "opus");
  return writeDocument(services, path, settings);
}

bool claudeFirstStartDone(const ConfigServices& services) {
  Result<std::string> text = services.files.readFile(claudeStatePath(services.environment.homeDir()));
  if (!text.ok()) return false;
  Result<json::Value> state = json::parse(text.value);
  const json::Object* top = state.ok() ? state.value.asObject() : nullptr;
  if (!top) return false;
  auto flag = top->find("opusProMigrationComplete");
  auto version = top->find("migrationVersion");
  return flag != top->end() && flag->second.asBool() && *flag->second.asBool() && version != top->end() &&
         version->second.asNumber();
}

Result<DefaultModel> putBackDefaultModel(const ConfigServices& services) {
  const std::string path = claudeSettingsPath(services.environment.homeDir());
  // Read without setting anything aside: only a file that holds the
  // long-context default is written, and that one is valid.
  Result<std::string> text = services.files.readFile(path);
  if (!text.ok()) return DefaultModel::Kept;
  Result<json::Value> read = json::parse(text.value);
  json::Object* settings = read.ok() ? read.value.asObject() : nullptr;
  if (!settings) return DefaultModel::Kept;
  auto model = settings->find("model");
  if (model == settings->end() || !model->second.asString() || *model->second.asString() != "opus[1m]")
    return DefaultModel::Kept;
  if (!claudeFirstStartDone(services)) return DefaultModel::NotYet;
  model->second = "opus";
  if (Error e = writeJSONMap(services.files, path, *settings); e.failed()) return e;
  return DefaultModel::SetBack;
}

SettingsView readSettingsView(const ConfigServices& services) {
  SettingsView view;
  Result<std::string> bytes = services.files.readFile(claudeSettingsPath(services.environment.homeDir()));
  if (!bytes.ok()) return view;
  const std::optional<std::string> text = jsonText(bytes.value);
  Result<json::Value> read = text ? json::parse(*text) : Result<json::Value>(Error::make("bad UTF-16"));
  const json::Object* settings = read.ok() ? read.value.asObject() : nullptr;
  if (!settings) return view;
  if (auto env = settings->find("env"); env != settings->end() && env->second.asObject())
    view.env = *env->second.asObject();
  if (auto model = settings->find("model"); model != settings->end() && model->second.asString())
    view.model = *model->second.asString();
  return view;
}

std::optional<std::string> configuredRelayKey(const ConfigServices& services) {
  const SettingsView view = readSettingsView(services);
  auto text = [&view](std::string_view name) -> std::string {
    auto it = view.env.find(name);
    return it != view.env.end() && it->second.asString() ? *it->second.asString() : std::string();
  };
  const std::string key = text("ANTHROPIC_AUTH_TOKEN");
  if (text("ANTHROPIC_BASE_URL") != relayBaseURL || key.size() < 10 ||
      key.compare(0, keyPrefix.size(), keyPrefix) != 0)
    return std::nullopt;
  return key;
}

Error markOnboardingDone(const ConfigServices& services, std::string_view folder) {
  const std::string path = claudeStatePath(services.environment.homeDir());
  KeepingAsideLogged keeping(services);
  Result<json::Object> read = readDocument(services, path);
  if (!read.ok()) return read.error;
  json::Object& state = read.value;
  state.insert_or_assign("hasCompletedOnboarding", true);

  std::string slashed(folder);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  json::Object projects = takeObject(state, "projects");
  // Forward-slash spelling first, then the folder as given. Without a
  // backslash both are one key, and the second pass finds the first's entry.
  for (const std::string& key : {slashed, std::string(folder)}) {
    json::Object project = takeObject(projects, key);
    project.insert_or_assign("hasTrustDialogAccepted", true);
    projects.insert_or_assign(key, std::move(project));
  }
  state.insert_or_assign("projects", std::move(projects));
  return writeDocument(services, path, state);
}

}  // namespace kestrune
