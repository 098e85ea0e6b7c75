// The quiet run, for administrators who roll Claude Code out with scripts:
//   kestrune.exe --quiet [--key-file <file>] [--log <file>]
// runs the whole setup without a single window and ends with an exit code
// that tells the script how it went; kestrune.exe --uninstall --quiet the
// uninstall in the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installed/installed_services.h"
#include "platform/files.h"

namespace kestrune {

inline constexpr std::string_view kQuietOption = "--quiet";
inline constexpr std::string_view kKeyFileOption = "--key-file";
inline constexpr std::string_view kLogOption = "--log";

// How a quiet run ended, as its exit status. Administrators' scripts test
// these numbers (the README lists them): a value once given never changes.
// An interactive run exits with 0 whatever happened.
enum class ExitCode : int {
  Complete = 0,
  OtherFailure = 1,   // a fatal step failed for a reason without a code of its own
  NoKey = 2,          // the command line, the key file, or no configured key to reuse
  KeyRefused = 3,     // not of a key's form, or the relay refused it
  NoUsableModel = 4,  // the relay lists no model the setup can use
  Network = 5,        // the network, the relay or the mirror gave no usable answer
  DiskFull = 6,
  CheckFailed = 7,  // set up completely, but Claude Code got no answer through the relay
  WindowsTooOld = 8,  // or a processor Claude Code cannot run on: this PC cannot run it
  // Another copy ran all the time this one waited. Windows Installer's
  // ERROR_INSTALL_ALREADY_RUNNING, which deployment tools retry by themselves.
  AnotherCopyRunning = 1618,
};

// What the command line asks of a setup run.
struct RunOptions {
  bool quiet = false;
  std::string keyFile;  // as given; empty: none
  std::string logFile;  // as given; empty: the usual place in the temporary folder
  // What is wrong with it: an option that takes a value was given none.
  std::string problem;
};

// The options among the arguments after the program's name. A value is the
// argument after its option, unless that is another option; every other
// argument is ignored.
RunOptions readRunOptions(const std::vector<std::string>& args);

// The exit code of a fatal step's error: a full disk wherever it came from,
// the network when the error is marked so, and otherwise `otherwise`.
ExitCode exitCodeFor(const Error& error, ExitCode otherwise = ExitCode::OtherFailure);

// A key is a few dozen bytes; a longer first line is no key.
inline constexpr std::size_t kKeyFileMostBytes = 4096;

// The first line of the key file, untrimmed: UTF-8 (with or without its
// mark) or UTF-16 after its mark, as Notepad and PowerShell save text. The
// file is only read, and no error holds any of its content.
Result<std::string> readKeyFile(const Files& files, const std::string& path);

// kestrune.exe --uninstall --quiet, which the Settings › Apps entry's
// QuietUninstallString runs: the uninstall's work without its question and
// its dialogs. Complete when everything of ours is gone (or nothing was
// there); OtherFailure when something could not be removed, which the log
// names, and the entry then stays for another try.
ExitCode runQuietUninstall(const InstalledServices& services);

}  // namespace kestrune
