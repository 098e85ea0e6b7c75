// Small text forms shared by the error messages: a quoted string with escapes
// and a short duration such as "30s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestrune {

// Double-quoted, with \" \\ and \n-style escapes and \xNN for other control bytes.
std::string quoted(std::string_view text);
// "30s", "1.5s", "250ms", "2m0s": the shortest exact form.
std::string formatDuration(std::chrono::milliseconds duration);
// `Get "URL": cause`, the form every HTTP transport failure takes.
std::string httpFailure(std::string_view url, std::string_view cause);

}  // namespace kestrune
