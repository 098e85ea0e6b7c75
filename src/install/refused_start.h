// What the user is told when Windows does not start a program that a step
// has just written and verified, for a reason that lies with the PC and not
// with the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune {

// Windows' numbers for a start refused by a policy: AppLocker and Software
// Restriction Policies refuse a program as blocked by policy or as access
// denied.
inline constexpr std::uint32_t kAccessDisabledByPolicy = 1260;

// The message for a start of program that failed with startError: refused by
// a policy (access denied, or blocked by policy), or refused because another
// program (a scanner) still held the file once the launcher had waited for
// it. It says why and what to do, and that the verified package stays for
// the next run, which the caller then keeps. Nothing for any other failure.
std::optional<std::string> refusedStartText(const Error& startError, std::string_view program);

}  // namespace kestrune
