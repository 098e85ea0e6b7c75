// Joining a program name and its arguments into the one command line that
// Windows hands a new process. The child splits it again with the C runtime's
// rules (CommandLineToArgvW), so each piece is quoted such that it comes back
// exactly as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One argument in its command-line form:
// - empty becomes "";
// - without space, tab, double quote or backslash it is copied unchanged;
// - with space or tab but no quote or backslash it is wrapped in double quotes;
// - with a quote or backslash it is wrapped only if it also holds a space or
//   tab; every quote gets a backslash in front, the backslashes directly before
//   a quote are doubled, and when wrapped so is a run of backslashes at the end
//   (it would otherwise escape the closing quote). Other backslashes stay.
std::string quoteCommandLineArg(std::string_view arg);

// The program name as the caller passed it (not the path it resolves to),
// then every argument, each in the form above and separated by one space. The
// name goes through the same quoting: a path with a space in it (a user folder
// like C:\Users\Li Wei) must reach the child as one argv[0].
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

// The arguments as CommandLineToArgvW split them, mended where a folder was
// typed with a backslash before its closing quote ("D:\离线包\"): the
// splitting takes that for an escaped quote, so the argument ends in a quote
// and holds the rest of the command line. No path holds a quote: the
// argument is what stands before it (a bare drive keeping its root, "E:\"),
// and the rest, split at white space, are the arguments that followed.
std::vector<std::string> argumentsAsTyped(const std::vector<std::string>& split);

}  // namespace kestrune
