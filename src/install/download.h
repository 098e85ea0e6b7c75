// Downloading one pinned file over HTTPS on a slow or unreliable network. An
// attempt resumes from what is already stored; a failed one is followed by a
// pause that grows, so that a dropped Wi-Fi or a restarting router is waited
// out; attempts that keep the file growing do not use up the limit. What a
// network failure leaves is kept for the next run to resume, what the server
// got wrong or what cannot be stored is thrown away. The file reaches its
// destination name only when it is complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/install_services.h"
#include "platform/dialogs.h"

namespace kestrune {

// How long an attempt may go without data: the TLS handshake, the wait for
// the response headers, and the gap between two chunks of the body.
inline constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(30);
// The least time between two progress updates of one attempt.
inline constexpr std::chrono::milliseconds kProgressInterval{300};
// A download ends after so many failed attempts in a row that stored nothing
// new, or after kMostDownloadAttempts in all, however much each of them stored.
inline constexpr int kAttemptsWithoutProgress = 3;
inline constexpr int kMostDownloadAttempts = 30;
inline constexpr std::size_t kDownloadBufferSize = 256 * 1024;
// Each body read is bounded a little beyond the stall period, so that the
// watchdog (and its message) comes first, while a read that nothing else can
// interrupt still cannot hang the attempt.
inline constexpr std::chrono::milliseconds kReadLimitMargin = std::chrono::seconds(2);

// The program always uses the defaults; tests shorten them.
struct DownloadPace {
  std::chrono::milliseconds stallTimeout = kStallTimeout;
  std::chrono::milliseconds progressInterval = kProgressInterval;
  // The pause after the first, second, ... failed attempt; the last one
  // stands for every later failure. Long enough in all to ride out a Wi-Fi
  // hand-over or a router's restart.
  std::vector<std::chrono::milliseconds> retryPauses = {
      std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10),
      std::chrono::seconds(20), std::chrono::seconds(30)};
};

// A file fixed by the build: its size and SHA-256, and about how much the
// step that downloads it unpacks from it afterwards (for the space check).
struct PinnedFile {
  PinnedFile() = default;
  PinnedFile(std::int64_t size, std::int64_t unpackedBytes = 0, std::string_view sha256 = {})
      : size(size), unpackedBytes(unpackedBytes), sha256(sha256) {}
  std::int64_t size = 0;
  std::int64_t unpackedBytes = 0;
  std::string_view sha256;
};

// Fetches url into destination (its folder must exist), showing a progress
// window titled label. No error once the destination holds a file of the
// pinned size (its digest is the caller's to check). The partial file,
// destination + ".part", is resumed when an earlier run left it.
Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label,
               const PinnedFile& pinned, const DownloadPace& pace = {});

// How an attempt ended, which decides what becomes of the partial file.
enum class AttemptEnd {
  Complete,      // the partial file holds the whole file
  Failed,        // the network or the server failed it; another attempt may do better
  LocalFailure,  // the file could not be opened or written: no attempt can help
};
struct AttemptResult {
  AttemptEnd end = AttemptEnd::Complete;
  Error error;
};

// One attempt: continues the partial file from its size when the server sends
// the rest (a 206 whose Content-Range starts exactly there and whose total is
// the pinned size), starts it over when the server sends the whole file (a
// 200 of exactly the pinned size). A reply that cannot be the file is refused
// before the partial file is opened; one whose bytes would spoil it (a range
// that starts elsewhere, bytes past the pinned size) also deletes it, so the
// next attempt starts from zero. The window may be null.
AttemptResult downloadOnce(const InstallServices& services, const std::string& url,
                           const std::string& partialPath, const std::string& label,
                           ProgressWindow* window, std::int64_t expectedSize,
                           const DownloadPace& pace = {});

// Counts a download's failed attempts and says what follows each one: a pause
// that grows with every failure, or the end, once kAttemptsWithoutProgress
// failures in a row stored nothing new, or kMostDownloadAttempts were made.
class RetryRule {
 public:
  explicit RetryRule(const std::vector<std::chrono::milliseconds>& pauses) : pauses_(pauses) {}
  // The pause before the next attempt, or nothing when there is none.
  std::optional<std::chrono::milliseconds> afterFailure(bool stored);
  int attempts() const { return attempts_; }

 private:
  const std::vector<std::chrono::milliseconds>& pauses_;
  int attempts_ = 0;
  int withoutProgress_ = 0;
};

// A Content-Range value of a 206, "bytes FIRST-LAST/TOTAL" with TOTAL a number
// or "*". Anything else, an unsatisfied range ("bytes */TOTAL") included, is
// not one.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;  // absent for "*"
};
std::optional<ContentRange> parseContentRange(std::string_view value);
// The total of a 416's "bytes */TOTAL", when it is one.
std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value);

// The message for a disk that cannot take what a step still has to store in
// folder: about how many more bytes it needs there.
Error diskFull(const std::string& folder, std::int64_t moreBytes);
// Whether a write failed because its disk is full.
bool isDiskFull(const Error& e);

// Nothing downloaded is unpacked or run before this passes: the SHA-256 of the
// file at path must be `pinned` (hexadecimal, either case). `what` names the
// kind of file in the message, e.g. "安装包".
Error checkDownloadDigest(const Digests& digests, const std::string& path,
                          std::string_view pinned, std::string_view what);

}  // namespace kestrune
