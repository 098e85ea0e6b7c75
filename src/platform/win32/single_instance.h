// One Kestrune at a time in a user's session. A second copy (a double
// double-click) would delete the first one's downloads and log from under it,
// so it only brings the running copy's window forward and leaves; a quiet one,
// started by a script, waits for it instead.
#pragma once

#include <chrono>

namespace kestrune::win32 {

// "Local\" keeps the claim to the user's own session; the suffix is ours alone.
inline constexpr wchar_t kOnlyCopyClaimName[] = L"Local\\Kestrune-02313B5C-4288-4D3B-8AE3-A0E480524385";
// Where the copy holding the claim publishes its process id.
inline constexpr wchar_t kOnlyCopyOwnerName[] =
    L"Local\\Kestrune-02313B5C-4288-4D3B-8AE3-A0E480524385-owner";

// True when no other copy runs in this session: this copy then holds the
// claim, and publishes its process id, until it exits. False when another copy
// holds it; this copy must then touch nothing and end. With a wait, a copy
// holding the claim is waited for until it ends (and the claim is then
// taken), for at most that long.
bool claimOnlyCopy(std::chrono::milliseconds wait = {});

// Brings the running copy's foremost visible window to the front, restoring it
// when minimised. Waits a few seconds at most for the copy to show one, since
// it may have been started only a moment ago, or be between two windows.
// False when it showed none in that time (or cannot be seen from here, as a
// copy run as administrator): the caller then says that it is running.
bool bringRunningCopyForward();

}  // namespace kestrune::win32
