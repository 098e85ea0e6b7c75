// The forms a path must take for some of the system's disk calls: what the
// text of a path says about its disk, apart from the calls themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The folder with one separator at its end: the free-space query wants it so
// for the root of a network share (\\server\share\).
std::string withTrailingSeparator(std::string_view folder);

// The folder a SUBST drive stands for, from the drive's target as the system
// lists its devices ("\??\C:\Work" → C:\Work, "\??\UNC\server\share" →
// \\server\share); nothing for any other device (a disk's own volume).
std::optional<std::string> substTarget(std::string_view device);

// The longest folder, in UTF-16 units, whose files (names of up to about 60
// characters: a package, its partial and side files) still fit within
// MAX_PATH, so that the system's ordinary file calls take them.
inline constexpr std::size_t kLongestPlainFolder = 195;

// The form a full folder path is used in: the plain one ("C:\x",
// "\\server\share\x", also for a path given as "\\?\C:\x") while it is no
// longer than kLongestPlainFolder, else the extended-length one
// ("\\?\C:\x", "\\?\UNC\server\share\x"), which the system's file calls take
// at any length whether or not long paths are enabled. A path that is not
// full (relative, drive-relative, a bare drive) keeps its plain form.
std::string usableFolderForm(std::string_view folder);

}  // namespace kestrune
