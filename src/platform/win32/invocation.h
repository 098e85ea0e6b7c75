// How this program was started: the folder its own file lies in, and the
// arguments it was given.
#pragma once

#include <string>
#include <vector>

namespace kestrune::win32 {

// The folder that holds the running exe, without a trailing separator
// ("D:\离线包", "\\server\share\kestrune"; "E:" for an exe at a drive's
// root), in its usableFolderForm: extended-length beyond MAX_PATH; empty when
// the system cannot tell.
std::string programFolder();
// The running exe's own full path, in the same form; empty when the system
// cannot tell.
std::string programPath();
// The arguments after the program's name, split as the C runtime splits
// them (CommandLineToArgvW), as argumentsAsTyped mends them.
std::vector<std::string> commandLineArguments();
// path made full against the current folder, as the user who typed it in a
// console means it, in its usableFolderForm; unchanged when it cannot be.
std::string fullPath(const std::string& path);

}  // namespace kestrune::win32
