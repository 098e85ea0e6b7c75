// Starting other programs: found on PATH only (never in the current folder or
// ours), with the Windows command-line quoting rules, optionally waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrune {

enum class Capture { None, Stdout, StdoutAndStderr };

// Variables set to a value, or left out where the value is nullopt.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessSpec {
  // A bare name is looked up on PATH with PATHEXT; a full path is used as it is.
  std::string program;
  std::vector<std::string> args;
  bool hiddenWindow = true;
  // A console window of its own, for a program the user works in; its standard
  // streams are that console's, so nothing is captured and input is the keyboard.
  bool newConsole = false;
  Capture capture = Capture::None;  // standard input is always the null device
  // The folder the program starts in; empty means ours.
  std::string workingFolder;
  // Zero means none; when it passes, the process and everything it started are killed.
  std::chrono::milliseconds timeLimit{0};
  // Where the child's environment differs from ours: each variable (the name
  // in any letter case) set to the value, or left out when it is nullopt. The
  // program itself is still looked up on our own PATH.
  EnvironmentChanges environmentChanges;
};

struct ProcessOutcome {
  std::string output;  // what was captured, also when the run failed
  Error error;         // "exit status N" for a non-zero exit, or why it could not start
  bool killedAtLimit = false;  // ended by the launcher when spec.timeLimit passed
  // The status it ended with; nullopt when it never ran.
  std::optional<std::uint32_t> exitCode = std::nullopt;
  // From its start to its end, as the launcher measured it.
  std::chrono::milliseconds elapsed{0};
};

// A program file that another program holds (a scanner reading a file just
// written) is waited for about 10 s before its start fails, as a rename is.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the program and waits for it to end.
  virtual ProcessOutcome run(const ProcessSpec& spec) = 0;
  // Starts the program and returns at once.
  virtual Error start(const ProcessSpec& spec) = 0;
  // Where a bare program name is found on PATH (with PATHEXT), as run and
  // start would find it; nullopt when it is not found.
  virtual std::optional<std::string> findProgram(const std::string& name) const = 0;
};

}  // namespace kestrune
