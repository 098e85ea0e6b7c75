// Downloading one file over HTTPS on a slow or unreliable network: up to three
// attempts, each resuming from what the earlier ones of the same call stored,
// a watchdog that abandons an attempt after a silence, and a progress window.
// The file reaches its destination name only when it is complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/install_services.h"
#include "platform/dialogs.h"

namespace kestrune {

// How long an attempt may go without data: the TLS handshake, the wait for
// the response headers, and the gap between two chunks of the body.
inline constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(30);
// The least time between two progress updates of one attempt.
inline constexpr std::chrono::milliseconds kProgressInterval{300};
inline constexpr int kDownloadAttempts = 3;
inline constexpr std::size_t kDownloadBufferSize = 256 * 1024;
// Each body read is bounded a little beyond the stall period, so that the
// watchdog (and its message) comes first, while a read that nothing else can
// interrupt still cannot hang the attempt.
inline constexpr std::chrono::milliseconds kReadLimitMargin = std::chrono::seconds(2);

// The program always uses the defaults; tests shorten them.
struct DownloadPace {
  std::chrono::milliseconds stallTimeout = kStallTimeout;
  std::chrono::milliseconds progressInterval = kProgressInterval;
};

// Fetches url into destination (its folder must exist), showing a progress
// window titled label. No error once the destination holds the complete file.
// The partial file is destination + ".part". The file is never let grow past
// maxBytes: an attempt that would take it there ends at once.
Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label, std::int64_t maxBytes,
               const DownloadPace& pace = {});

// One attempt: continues the partial file from its size when the server sends
// the rest (206, whose Content-Range must start exactly there), starts it over
// when it sends the whole file (200). A reply whose bytes cannot belong to the
// file asked for (a range that starts elsewhere, more than maxBytes) deletes
// the partial file, so the next attempt starts from zero. The window may be
// null.
Error downloadOnce(const InstallServices& services, const std::string& url,
                   const std::string& partialPath, const std::string& label,
                   ProgressWindow* window, std::int64_t maxBytes, const DownloadPace& pace = {});

// A Content-Range value of a 206, "bytes FIRST-LAST/TOTAL" with TOTAL a number
// or "*". Anything else, an unsatisfied range ("bytes */TOTAL") included, is
// not one.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;  // absent for "*"
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// Nothing downloaded is unpacked or run before this passes: the SHA-256 of the
// file at path must be `pinned` (hexadecimal, either case). `what` names the
// kind of file in the message, e.g. "安装包".
Error checkDownloadDigest(const Digests& digests, const std::string& path,
                          std::string_view pinned, std::string_view what);

}  // namespace kestrune
