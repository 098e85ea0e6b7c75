// Waiting out another program that holds a file for a moment. Antivirus
// scanners and indexers open a file whenever it changes, so a file just
// written, renamed or started may meet them: every call that can meet such
// a holder is tried again by this one rule until its patience runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace kestrune {

// Windows' numbers for a file held by another program.
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;

inline bool heldByAnother(std::uint32_t code) {
  return code == kSharingViolation || code == kLockViolation;
}

// How long the holder of an ordinary file is waited for; and of a file of many
// megabytes just made (a finished download, a program just unpacked), which a
// scanner may read through for several seconds, so that the finished work is
// not thrown away.
inline constexpr std::uint64_t kBusyWaitMs = 2000;
inline constexpr std::uint64_t kNewFileHolderWaitMs = 10000;
inline constexpr std::uint32_t kBusyPauseMs = 50;

// This process's steady clock and sleep.
struct SteadyWaiting {
  std::uint64_t milliseconds() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void pause(std::uint32_t milliseconds) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

// Runs attempt until it gives a result for which patience allows no more
// waiting (0 ms: not a holder's doing), or until that many milliseconds have
// passed since the first attempt; that result, or the last one. waiting
// supplies milliseconds() and pause(ms).
template <typename Waiting, typename Attempt, typename Patience>
auto waitingWhileBusy(Waiting& waiting, Attempt attempt, Patience patience) {
  const std::uint64_t start = waiting.milliseconds();
  for (;;) {
    auto result = attempt();
    if (waiting.milliseconds() - start >= patience(result)) return result;
    waiting.pause(kBusyPauseMs);
  }
}

// The same on this process's own clock.
template <typename Attempt, typename Patience>
auto waitingWhileBusy(Attempt attempt, Patience patience) {
  SteadyWaiting waiting;
  return waitingWhileBusy(waiting, attempt, patience);
}

}  // namespace kestrune
