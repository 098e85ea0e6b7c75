// One Kestrune at a time in a user's session. A second copy (a double
// double-click) would delete the first one's downloads and log from under it,
// so it only brings the running copy's window forward and leaves; a quiet one,
// started by a script, waits for it instead.
#pragma once

#include <chrono>

namespace kestrune::win32 {

// True when no other copy runs in this session: this copy then holds the
// claim, and publishes its process id, until it exits. False when another copy
// holds it; this copy must then touch nothing and end. With a wait, a copy
// holding the claim is waited for until it ends (and the claim is then
// taken), for at most that long.
bool claimOnlyCopy(std::chrono::milliseconds wait = {});

// Brings the running copy's foremost visible window to the front, restoring it
// when minimised. Waits a few seconds at most for the copy to show one, since
// it may have been started only a moment ago.
void bringRunningCopyForward();

}  // namespace kestrune::win32
