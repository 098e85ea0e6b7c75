// The user's persistent environment (the per-user variables Windows hands to
// every new process of the user): stale relay variables removed, the Claude
// Code folder put at the front of Path. Edited value by value where Windows
// keeps them, so whatever else the user has there keeps its text and its type.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diagnostics/diagnostics.h"
#include "platform/files.h"
#include "platform/user_variables.h"

namespace kestrune {

// Removed in this order, from the user scope only.
inline constexpr std::array<std::string_view, 3> kOldEnvVars = {
    "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL"};

// Logged instead of editing Path when Claude Code's folder is not a full path
// (the profile folder is unknown): a relative entry would make every program
// search whatever folder it happens to run in.
inline constexpr std::string_view kPathSkippedText = "用户目录未知，未把 Claude Code 加入 PATH";

// The entries of a Path value, split at every semicolon, empty ones included.
std::vector<std::string_view> pathEntries(std::string_view path);

// Whether a Path entry names the folder: the same text without regard to ASCII
// letter case, surrounding spaces, double quotes or trailing backslashes.
bool namesFolder(std::string_view entry, std::string_view folder);

// The folder, then the old Path byte for byte, with a semicolon between them
// unless the old Path is empty or starts with one: no empty entry is added.
std::string withFolderFirst(std::string_view path, std::string_view folder);

// The user Path with the folder at its front, or nullopt when an entry already
// names it. Each entry is compared as expandEntry gives it (its %NAME%
// references expanded, for an expandable value, which may yield several
// folders); what is kept is the entry's own text, less the semicolons at the
// very end of the value.
std::optional<std::string> userPathWithFolder(
    std::string_view path, std::string_view folder,
    const std::function<std::string(const std::string&)>& expandEntry);

// Whether an entry of the user's Path already names the folder, as
// addUserPath judges it; false when Path cannot be read.
bool userPathNames(const UserVariables& variables, std::string_view folder);

// The first line of the file that keeps the removed variables; then one
// "NAME=value" line each.
inline constexpr std::string_view kRemovedVariablesHeading =
    "# Kestrune 删除的用户环境变量，原来的名字和值如下；需要时可在「编辑账户的环境变量」里照样加回。\r\n";

// Deletes each of kOldEnvVars that holds more than white space in the user
// scope. Their names and values are first written to keepPath (its folder
// made), which the log names; when that fails, it is logged and nothing is
// deleted, and *notSaved (when given) is set. Each deletion logs
// "删除旧环境变量 <name>：<result>". Never fails;
// no value reaches the log. Returns the names it deleted.
std::vector<std::string> removeOldEnvVars(UserVariables& variables, Files& files,
                                          const Diagnostics& log, const std::string& keepPath,
                                          bool* notSaved = nullptr);

// Puts the folder at the front of the user's Path unless an entry already
// names it, keeping the value's type (a missing Path is created expandable),
// and tells the running programs. A folder that is not a full path is skipped
// with kPathSkippedText in the log. The registry's error unchanged.
Error addUserPath(UserVariables& variables, const Diagnostics& log, std::string_view folder);

}  // namespace kestrune
