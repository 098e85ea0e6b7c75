#include "winshell/user_environment.h"

#include "base/paths.h"
#include "base/text.h"

namespace kestrune {

namespace {

// The entry as a folder name for comparing: quotes and surrounding spaces
// gone, no trailing separator, ASCII letters in lower case.
std::string comparable(std::string_view entry) {
  std::string unquoted;
  for (char c : entry)
    if (c != '"') unquoted += c;
  std::string text = lowerASCII(trimmed(unquoted, " \t"));
  while (!text.empty() && isPathSeparator(text.back())) text.pop_back();
  return text;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == text.npos; }

}  // namespace

std::vector<std::string_view> pathEntries(std::string_view path) {
  std::vector<std::string_view> entries;
  for (;;) {
    size_t cut = path.find(';');
    entries.push_back(path.substr(0, cut));
    if (cut == std::string_view::npos) return entries;
    path.remove_prefix(cut + 1);
  }
}

bool namesFolder(std::string_view entry, std::string_view folder) {
  std::string wanted = comparable(folder);
  return !wanted.empty() && comparable(entry) == wanted;
}

std::string withFolderFirst(std::string_view path, std::string_view folder) {
  std::string result(folder);
  if (!path.empty() && path.front() != ';') result += ';';
  result += path;
  return result;
}

std::optional<std::string> userPathWithFolder(
    std::string_view path, std::string_view folder,
    const std::function<std::string(const std::string&)>& expandEntry) {
  for (std::string_view entry : pathEntries(path)) {
    // A variable may stand for several folders: "%TOOLS%" can be "C:\a;C:\b".
    const std::string expanded = expandEntry(std::string(entry));
    for (std::string_view named : pathEntries(expanded))
      if (namesFolder(named, folder)) return std::nullopt;
  }
  // Semicolons at the very end go, as the old script's TrimEnd(';') took
  // them; nothing else of the old text changes.
  while (!path.empty() && path.back() == ';') path.remove_suffix(1);
  return withFolderFirst(path, folder);
}

std::vector<std::string> removeOldEnvVars(UserVariables& variables, Files& files,
                                          const Diagnostics& log, const std::string& keepPath,
                                          const std::vector<std::string>& names, bool* notSaved) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& name : names) {
    // A value that cannot be read is left alone, like one that is not there.
    Result<std::optional<UserVariable>> current = variables.read(name);
    if (!current.ok() || !current.value || isBlank(current.value->text)) continue;
    found.emplace_back(name, current.value->text);
  }
  if (found.empty()) return {};

  // They may hold the user's own Anthropic key or another service's address:
  // nothing is deleted until its value is kept where the user can find it.
  std::string kept(kRemovedVariablesHeading);
  for (const auto& [name, text] : found) kept += name + "=" + text + "\r\n";
  Error saved = files.createDirectories(parentFolder(keepPath));
  if (saved.ok()) saved = files.writeFile(keepPath, kept);
  if (saved.failed()) {
    log.debugLog("保存旧环境变量失败，没有删除它们：" + saved.message());
    if (notSaved) *notSaved = true;
    return {};
  }
  log.debugLog("旧环境变量原来的值已保存到 " + keepPath);

  std::vector<std::string> removed;
  for (const auto& [name, text] : found) {
    Error deleted = variables.remove(name);
    log.debugLog("删除旧环境变量 " + name + "：" + deleted.text());
    if (deleted.ok()) removed.push_back(name);
  }
  if (!removed.empty()) variables.announceChange();
  return removed;
}

std::vector<std::string> variablesHeld(const UserVariables& variables, const std::vector<std::string>& names,
                                       bool machine) {
  std::vector<std::string> held;
  for (const std::string& name : names) {
    Result<std::optional<UserVariable>> value = machine ? variables.readMachine(name) : variables.read(name);
    if (value.ok() && value.value && !isBlank(value.value->text)) held.push_back(name);
  }
  return held;
}

bool userPathNames(const UserVariables& variables, std::string_view folder) {
  Result<std::optional<UserVariable>> current = variables.read("Path");
  if (!current.ok() || !current.value) return false;
  const UserVariable& path = *current.value;
  return !userPathWithFolder(path.text, folder, [&](const std::string& entry) {
    return path.expandable ? variables.expand(entry) : entry;
  });
}

Error addUserPath(UserVariables& variables, const Diagnostics& log, std::string_view folder) {
  if (!isAbsolutePath(folder)) {
    log.debugLog(std::string(kPathSkippedText));
    return {};
  }
  Result<std::optional<UserVariable>> current = variables.read("Path");
  if (!current.ok()) return current.error;
  // A new Path is expandable, as Windows creates it, so the user can add
  // %NAME% entries to it later.
  UserVariable path = current.value.value_or(UserVariable{"", true});
  // Only an expandable value has its references expanded when Windows builds
  // a process's environment; in a plain one %NAME% is literal text.
  std::optional<std::string> updated =
      userPathWithFolder(path.text, folder, [&](const std::string& entry) {
        return path.expandable ? variables.expand(entry) : entry;
      });
  if (!updated) return {};
  path.text = std::move(*updated);
  if (Error e = variables.write("Path", path); e.failed()) return e;
  variables.announceChange();
  return {};
}

}  // namespace kestrune
