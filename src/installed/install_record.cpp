/*
 * Turns an InstallRecord into JSON and back, and works out what goes into it from one setup run to
 * the next. Reading is stricter than writing: readInstallRecord parses the file, recordFromJSON
 * refuses a document that lacks the parts the uninstall decides by, and the outcome is a record,
 * no file, or a damaged one. Secrets enter the record only in the shortened form of
 * recordedSecret, and holdsRecordedValue compares a live value with that form. envWrittenBy and
 * modelWrittenBy carry an earlier run's values forward by comparing settings, while mergeRecords
 * carries the ownership flags, shortcuts, date and workspace.
 */
#include "installed/install_record.h"

#include "base/paths.h"

namespace kestrune {

namespace {

// The record's own form; a record of another form is not read as ours.
constexpr double kRecordForm = 1;

// Null stands for both a missing member and one that is not a string, so callers cannot tell the
// two apart. The pointer leads into the object and must not outlive it.
const std::string* textIn(const json::Object& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : it->second.asString();
}

const json::Object* objectIn(const json::Object& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : it->second.asObject();
}

std::optional<bool> flagIn(const json::Object& object, std::string_view name) {
  auto it = object.find(name);
  // This asks whether the value is a bool at all, not whether it is true: a stored false comes
  // back as false, and only a missing or wrongly typed member gives nullopt.
  if (it == object.end() || !it->second.asBool()) return std::nullopt;
  return *it->second.asBool();
}

// A part made of a path and whether the setup made it.
json::Object part(const std::string& path, std::string_view flagName, bool flag) {
  json::Object object;
  object.insert_or_assign("path", path);
  object.insert_or_assign(std::string(flagName), flag);
  return object;
}

bool readPart(const json::Object& document, std::string_view name, std::string_view flagName,
              std::string& path, bool& flag) {
  const json::Object* object = objectIn(document, name);
  if (!object) return false;
  const std::string* text = textIn(*object, "path");
  std::optional<bool> made = flagIn(*object, flagName);
  // Both members are checked before either output is set, so a refused part leaves path and flag
  // as they were.
  if (!text || !made) return false;
  path = *text;
  flag = *made;
  return true;
}

// For members the record can do without: a missing one reads as empty text instead of making the
// whole record invalid.
std::string textOf(const json::Object& object, std::string_view name) {
  const std::string* text = textIn(object, name);
  return text ? *text : std::string();
}

}  // namespace

// An unset LOCALAPPDATA is no error here, it just gives an empty base. A caller that needs an
// absolute path has to test the variable first, as the uninstall does.
std::string keptFolder(const Environment& environment) {
  return joinPath(environment.variable("LOCALAPPDATA").value_or(""), {"Corvelune", "Kestrune"});
}

std::string keptCopyPath(const Environment& environment) {
  return joinPath(keptFolder(environment), {"kestrune.exe"});
}

std::string installRecordPath(const Environment& environment) {
  return joinPath(keptFolder(environment), {"install-record.json"});
}

bool isSecretName(std::string_view name) {
  return name == "ANTHROPIC_AUTH_TOKEN" || name == "ANTHROPIC_API_KEY";
}

std::string recordedSecret(std::string_view value) {
  // A value under eight bytes, the empty one included, leaves no trace of its text or length. A
  // longer one such as "abcdefghijkl" becomes "abc…ijkl".
  if (value.size() < 8) return "…";
  return std::string(value.substr(0, 3)) + "…" + std::string(value.substr(value.size() - 4));
}

bool holdsRecordedValue(std::string_view name, std::string_view current, std::string_view recorded) {
  if (!isSecretName(name)) return current == recorded;
  // The blank that turns off a key held elsewhere is kept as recordedSecret
  // gives it; a key is told by its ends, which a short value does not have.
  if (current.empty()) return recorded == recordedSecret(current);
  // The length test keeps a short value from matching by accident: "abc" would shorten to the same
  // "…" that stands for a blank, and would then be taken for the setup's own.
  return current.size() >= 8 && recordedSecret(current) == recorded;
}

json::Object recordToJSON(const InstallRecord& r) {
  json::Object top;
  top.insert_or_assign("form", kRecordForm);
  top.insert_or_assign("kestrune", r.kestruneVersion);
  top.insert_or_assign("installDate", r.installDate);
  // part gives the path and flag that readPart demands on the way back; the version is added to
  // the same object and read separately.
  json::Object claude = part(r.claudeExe, "installed", r.claudeInstalled);
  claude.insert_or_assign("version", r.claudeVersion);
  top.insert_or_assign("claudeCode", std::move(claude));
  json::Object git = part(r.portableGit, "installed", r.portableGitInstalled);
  git.insert_or_assign("bashUsed", r.gitBashUsed);
  top.insert_or_assign("portableGit", std::move(git));
  top.insert_or_assign("userPath", part(r.pathEntry, "added", r.pathAdded));
  json::Array shortcuts;
  for (const RecordedShortcut& s : r.shortcuts) {
    json::Object shortcut;
    shortcut.insert_or_assign("path", s.path);
    shortcut.insert_or_assign("target", s.target);
    shortcut.insert_or_assign("arguments", s.arguments);
    shortcuts.push_back(std::move(shortcut));
  }
  top.insert_or_assign("shortcuts", std::move(shortcuts));
  json::Object settings;
  settings.insert_or_assign("path", r.settingsPath);
  settings.insert_or_assign("relayBaseURL", r.relayBaseURL);
  json::Object env;
  // Values go out exactly as the map holds them. Secrets were shortened in envWrittenBy, so code
  // that fills envWritten another way has to shorten them itself.
  for (const auto& [name, value] : r.envWritten) env.insert_or_assign(name, value);
  settings.insert_or_assign("env", std::move(env));
  // The member is left out when no model was written, and recordFromJSON reads its absence as
  // nullopt, so the two directions agree.
  if (r.modelWritten) settings.insert_or_assign("model", *r.modelWritten);
  top.insert_or_assign("settings", std::move(settings));
  top.insert_or_assign("workspace", r.workspace);
  return top;
}

std::optional<InstallRecord> recordFromJSON(const json::Object& top) {
  auto form = top.find("form");
  // The form is tested before anything else, so members of an unknown form are never interpreted.
  if (form == top.end() || !form->second.asNumber() || *form->second.asNumber() != kRecordForm)
    return std::nullopt;
  InstallRecord r;
  r.kestruneVersion = textOf(top, "kestrune");
  r.installDate = textOf(top, "installDate");
  if (!readPart(top, "claudeCode", "installed", r.claudeExe, r.claudeInstalled) ||
      !readPart(top, "portableGit", "installed", r.portableGit, r.portableGitInstalled) ||
      !readPart(top, "userPath", "added", r.pathEntry, r.pathAdded))
    return std::nullopt;
  // objectIn cannot return null here, because readPart has already found both objects.
  r.claudeVersion = textOf(*objectIn(top, "claudeCode"), "version");
  r.gitBashUsed = textOf(*objectIn(top, "portableGit"), "bashUsed");
  // A claude.exe recorded as ours with no version would be taken as ours
  // whatever it answers.
  if (r.claudeInstalled && r.claudeVersion.empty()) return std::nullopt;

  auto shortcuts = top.find("shortcuts");
  if (shortcuts == top.end() || !shortcuts->second.asArray()) return std::nullopt;
  for (const json::Value& value : *shortcuts->second.asArray()) {
    const json::Object* shortcut = value.asObject();
    if (!shortcut) return std::nullopt;
    const std::string* path = textIn(*shortcut, "path");
    const std::string* target = textIn(*shortcut, "target");
    const std::string* arguments = textIn(*shortcut, "arguments");
    // One incomplete shortcut rejects the whole record. Skipping it would silently lose track of a
    // shortcut the setup made.
    if (!path || !target || !arguments) return std::nullopt;
    r.shortcuts.push_back({*path, *target, *arguments});
  }

  const json::Object* settings = objectIn(top, "settings");
  if (!settings) return std::nullopt;
  const std::string* path = textIn(*settings, "path");
  const std::string* relay = textIn(*settings, "relayBaseURL");
  const json::Object* env = objectIn(*settings, "env");
  if (!path || !relay || !env) return std::nullopt;
  r.settingsPath = *path;
  r.relayBaseURL = *relay;
  for (const auto& [name, value] : *env) {
    if (!value.asString()) return std::nullopt;
    r.envWritten[name] = *value.asString();
  }
  // The model may be absent, but one that is present with another type marks the document as not
  // ours.
  if (auto model = settings->find("model"); model != settings->end()) {
    if (!model->second.asString()) return std::nullopt;
    r.modelWritten = *model->second.asString();
  }
  r.workspace = textOf(top, "workspace");
  return r;
}

RecordRead readInstallRecord(const ConfigServices& services) {
  RecordRead read;
  Result<std::string> text = services.files.readFile(installRecordPath(services.environment));
  if (!text.ok()) {
    // A record that is there but cannot be read proves nothing either way.
    read.damaged = !isMissingFile(text.error);
    return read;
  }
  Result<json::Value> document = json::parse(text.value);
  // top points into document, which therefore has to stay alive until recordFromJSON has copied
  // what it needs.
  const json::Object* top = document.ok() ? document.value.asObject() : nullptr;
  if (top) read.record = recordFromJSON(*top);
  // Text that does not parse, a top level that is no object and a record that recordFromJSON
  // refuses all end here as damaged. Only a missing file gives no record and no damage.
  read.damaged = !read.record;
  return read;
}

Error writeInstallRecord(const ConfigServices& services, const InstallRecord& record) {
  return writeJSONMap(services.files, installRecordPath(services.environment), recordToJSON(record));
}

std::map<std::string, std::string> envWrittenBy(const json::Object& before, const json::Object& after,
                                                const std::map<std::string, std::string>& earlier) {
  auto textOfValue = [](const json::Object& env, const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end() || !it->second.asString()) return std::nullopt;
    return *it->second.asString();
  };
  std::map<std::string, std::string> written;
  // First pass, what this run changed: with before {A: "1", C: "5"} and after {A: "2", B: "3", C:
  // "5"}, A and B are taken and C is not. A name whose old value was not a string counts as added.
  for (const auto& [name, value] : after) {
    const std::string* now = value.asString();
    if (!now) continue;
    const std::optional<std::string> was = textOfValue(before, name);
    if (!was || *was != *now) written[name] = isSecretName(name) ? recordedSecret(*now) : *now;
  }
  // Second pass, what earlier runs wrote. In the example above, C is kept if the earlier record
  // has "5" for it, and dropped if it has "4", since someone else has changed it since.
  for (const auto& [name, recorded] : earlier) {
    if (written.count(name)) continue;
    const std::optional<std::string> now = textOfValue(after, name);
    // The recorded form is copied, not the live value, which for a secret would be the full key.
    if (now && holdsRecordedValue(name, *now, recorded)) written[name] = recorded;
  }
  return written;
}

std::optional<std::string> modelWrittenBy(const std::optional<std::string>& before,
                                          const std::optional<std::string>& after,
                                          const std::optional<std::string>& earlier) {
  if (!after) return std::nullopt;
  // With "b" there before and after, the answer is "b" only if the earlier record also says "b";
  // otherwise the user chose it. Since after holds a value, an empty earlier can never equal it.
  if (before != after || earlier == after) return after;
  return std::nullopt;
}

InstallRecord mergeRecords(const std::optional<InstallRecord>& earlier, const InstallRecord& now) {
  // Whatever is not touched below comes from this run alone, envWritten and modelWritten included:
  // their earlier values must already have been carried over by envWrittenBy and modelWrittenBy.
  InstallRecord merged = now;
  if (!earlier) return merged;
  // An earlier record without a date leaves this run's in place, and registerSetup fills it in if
  // that is empty too.
  if (!earlier->installDate.empty()) merged.installDate = earlier->installDate;
  // The claude.exe an earlier run installed is still ours when this run
  // found it in place (the same version) and so did not install it again.
  if (!now.claudeInstalled && earlier->claudeInstalled && earlier->claudeExe == now.claudeExe &&
      earlier->claudeVersion == now.claudeVersion)
    merged.claudeInstalled = true;
  // The record holds no version for Git, so the same folder is enough to keep it ours.
  if (!now.portableGitInstalled && earlier->portableGitInstalled && earlier->portableGit == now.portableGit)
    merged.portableGitInstalled = true;
  // On a second run the entry is found on the Path and so is not added again; without this it
  // would look like the user's own and stay behind after an uninstall.
  if (!now.pathAdded && earlier->pathAdded && earlier->pathEntry == now.pathEntry) merged.pathAdded = true;
  // A run that could make no workspace leaves the earlier one's, with the
  // user's files in it, named.
  if (now.workspace.empty()) merged.workspace = earlier->workspace;
  // A shortcut of an earlier run that this run did not save again (a Desktop
  // that has moved since) is still ours where it was.
  for (const RecordedShortcut& old : earlier->shortcuts) {
    bool again = false;
    // Only the path decides. A shortcut saved again with another target is listed once, with this
    // run's target and arguments.
    for (const RecordedShortcut& s : now.shortcuts) again = again || s.path == old.path;
    if (!again) merged.shortcuts.push_back(old);
  }
  return merged;
}

}  // namespace kestrune
