// Starting programs with CreateProcessW: looked up on PATH with PATHEXT only,
// standard input from NUL, output read through an overlapped pipe, and every
// waited-for child created inside a kill-on-close job object.
#pragma once

#include "platform/process.h"

namespace kestrune::win32 {

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  // Success only on exit status 0. A child that outlives its time limit is
  // killed with everything it started; so is whatever it leaves running when
  // it ends, so a grandchild holding the output pipe cannot stretch the wait.
  ProcessOutcome run(const ProcessSpec& spec) override;
  // Not waited for and not put in a job: it may outlive us. Capture and the
  // time limit do not apply. With newConsole its standard streams are those of
  // its own console, since the user types into it.
  Error start(const ProcessSpec& spec) override;
  std::optional<std::string> findProgram(const std::string& name) const override;
};

}  // namespace kestrune::win32
