// Small text forms shared by the error messages: a quoted string with escapes
// and a short duration such as "30s".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

// Double-quoted, with \" \\ and \n-style escapes and \xNN for other control bytes.
std::string quoted(std::string_view text);
// "30s", "1.5s", "250ms", "2m0s": the shortest exact form.
std::string formatDuration(std::chrono::milliseconds duration);
// A limit as the Chinese texts name it, ready to be followed by more of them:
// "10 分钟" for whole minutes, "3 秒" for whole seconds, else "200 毫秒".
std::string limitText(std::chrono::milliseconds limit);
// The megabyte of the "12 / 130 MB" counts in the progress windows.
inline constexpr std::int64_t kMiB = std::int64_t(1) << 20;
// A progress window's text: "label  12 / 130 MB" for done of total bytes.
std::string progressText(std::string_view label, std::int64_t done, std::int64_t total);
// `Get "URL": cause`, the form every HTTP transport failure takes.
std::string httpFailure(std::string_view url, std::string_view cause);

}  // namespace kestrune
