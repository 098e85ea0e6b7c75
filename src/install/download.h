// Downloading one pinned file over HTTPS on a slow or unreliable network. An
// attempt resumes from what is already stored; a failed one is followed by a
// pause that grows, so that a dropped Wi-Fi or a restarting router is waited
// out; attempts that keep the file growing do not use up the limit. What a
// network failure or a disk that filled up leaves is kept for the next run to
// resume, what the server got wrong is thrown away. The file reaches its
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
// A download ends once its partial file has not grown for kGiveUpWithoutGrowth
// (attempts and pauses counted), long enough to wait out a router's restart
// or a login portal, or after kMostDownloadAttempts in all, however much each
// of them stored: a line that drops every megabyte still finishes.
inline constexpr std::chrono::milliseconds kGiveUpWithoutGrowth = std::chrono::minutes(3);
inline constexpr int kMostDownloadAttempts = 1000;
inline constexpr std::size_t kDownloadBufferSize = 256 * 1024;
// The piece in which a file is copied on the disk: a package from the offline
// folder, the program unpacked from it.
inline constexpr std::size_t kCopyBufferSize = 1 << 20;
// Each body read is bounded a little beyond the stall period, so that the
// watchdog (and its message) comes first, while a read that nothing else can
// interrupt still cannot hang the attempt.
inline constexpr std::chrono::milliseconds kReadLimitMargin = std::chrono::seconds(2);

// The program always uses the defaults; tests shorten them.
struct DownloadPace {
  std::chrono::milliseconds stallTimeout = kStallTimeout;
  std::chrono::milliseconds progressInterval = kProgressInterval;
  // The pause after the first, second, ... failed attempt since the file
  // last grew; the last one stands for every later failure.
  std::vector<std::chrono::milliseconds> retryPauses = {
      std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10),
      std::chrono::seconds(20), std::chrono::seconds(30)};
  std::chrono::milliseconds giveUpWithoutGrowth = kGiveUpWithoutGrowth;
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
  // Where the step unpacks it; empty: beside the download.
  std::string unpackInto;
};

// Fetches url into destination (its folder must exist), showing a progress
// window titled label. No error once the destination holds a file of the
// pinned size (its digest is the caller's to check). The partial file,
// destination + ".part", is resumed when an earlier run left it. First the
// disks are checked for room: the download's and the one it is unpacked on.
Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label,
               const PinnedFile& pinned, const DownloadPace& pace = {});

// How an attempt ended, which decides what becomes of the partial file.
enum class AttemptEnd {
  Complete,      // the partial file holds the whole file
  Failed,        // the network or the server failed it; another attempt may do better
  LocalFailure,  // the file could not be opened or written: no attempt can help
};
// What went wrong in a failed attempt, as the user is told it.
enum class Trouble {
  Network,      // no answer, a dropped connection, a silence
  Certificate,  // the TLS handshake refused the server's certificate
  NotTheFile,   // an answer that is not the file: a login page, another size
  Missing,      // 404 or 410: the mirror does not have the file
  Refused,      // any other status the server answered with
};
struct AttemptResult {
  AttemptEnd end = AttemptEnd::Complete;
  Error error;
  Trouble trouble = Trouble::Network;
};

// What an attempt does with a reply, decided from its status and headers
// alone, before a byte of the body is read.
enum class ReplyUse {
  Write,   // the body is the file, or with a 206 its rest from the stored bytes on
  Refuse,  // not the file; the partial file stays as it is
  Drop,    // the stored bytes do not fit this server's file: the partial file goes
};
struct ReplyPlan {
  ReplyUse use = ReplyUse::Refuse;
  // Write: no length was given, so the body is kept apart from the partial
  // file and becomes the file only when it ends at exactly the pinned size.
  bool unsized = false;
  Error error;  // Refuse, Drop
  Trouble trouble = Trouble::NotTheFile;
};
struct ReplyHead {
  int status = 0;
  std::optional<std::int64_t> contentLength;
  std::optional<std::string> contentRange;
};
// present: the bytes stored, fewer than pinnedSize.
ReplyPlan planReply(const ReplyHead& reply, std::int64_t present, std::int64_t pinnedSize);
// Where a body of unknown length is kept apart from the partial file.
std::string unsizedPath(const std::string& partialPath);

// One attempt: continues the partial file from the `present` bytes it holds
// (fewer than expectedSize), as planReply says. A body that would grow the
// file past its pinned size deletes it, so the next attempt starts from zero.
// The window may be null.
AttemptResult downloadOnce(const InstallServices& services, const std::string& url,
                           const std::string& partialPath, std::int64_t present, const std::string& label,
                           ProgressWindow* window, std::int64_t expectedSize,
                           const DownloadPace& pace = {});

// Counts a download's failed attempts and says what follows each one: a pause
// that grows with every failure since the file last grew (and starts again
// from the shortest after one that grew it), or the end, once the file has not
// grown for giveUp (the attempts' own time and the pauses), or after
// kMostDownloadAttempts.
class RetryRule {
 public:
  explicit RetryRule(const std::vector<std::chrono::milliseconds>& pauses,
                     std::chrono::milliseconds giveUp = kGiveUpWithoutGrowth)
      : pauses_(pauses), giveUp_(giveUp) {}
  // The pause before the next attempt, or nothing when there is none. spent:
  // how long the attempt took.
  std::optional<std::chrono::milliseconds> afterFailure(bool grew, std::chrono::milliseconds spent);
  int attempts() const { return attempts_; }

 private:
  const std::vector<std::chrono::milliseconds>& pauses_;
  std::chrono::milliseconds giveUp_;
  int attempts_ = 0;
  int sinceGrowth_ = 0;
  std::chrono::milliseconds idle_{0};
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
// The message for a disk that cannot take what a step still has to store in
// folder: about how many more bytes it needs there.
Error diskFull(const std::string& folder, std::int64_t moreBytes);
// Whether a write failed because its disk is full.
bool isDiskFull(const Error& e);

// Whether the disks have room for the rest of a download into downloadFolder
// (its remaining bytes) and for what is then unpacked into unpackFolder, each
// on its own disk, or both summed when they are one. A failed query does not
// stop anything. unpackFolder may not exist yet: its nearest existing parent
// stands for it.
Error checkSpace(const Files& files, const std::string& downloadFolder, std::int64_t downloadBytes,
                 const std::string& unpackFolder, std::int64_t unpackBytes);

// Deletes from folder the downloads of ours other than current (a file name):
// the files whose name, without a partial file's suffix, ours() accepts (a
// package of another version or platform), with their partial files. A file
// ours() does not accept is never touched.
void removeOtherDownloads(Files& files, const std::string& folder, const std::string& current,
                          const std::function<bool(std::string_view)>& ours);
// The folder itself when it exists, else its nearest parent that does: what
// a disk is asked about before the step creates the folder.
std::string existingFolder(const Files& files, std::string folder);
// Whether text is a version number: digits in groups parted by dots.
bool isVersionText(std::string_view text);

// Why the file at path is not the pinned file, in the words the log uses
// ("大小不对（…）", "内容与预期的不符（SHA-256 不一致）", …); nothing when it
// is. Its size is told before a byte is read; its digest is read behind a
// progress window (digestShown), `what` as there.
std::optional<std::string> pinnedFileFault(const InstallServices& services, const std::string& path,
                                           const PinnedFile& pinned, std::string_view what);
// The same as far as the file's status tells it: a file, of the pinned size.
std::optional<std::string> pinnedSizeFault(const Result<FileStatus>& status, const PinnedFile& pinned);

// Whether path holds the pinned file, kept by a run that downloaded it but
// could not unpack it; one that does not match is deleted.
bool keptDownload(const InstallServices& services, const std::string& path, const PinnedFile& pinned,
                  std::string_view what);

// Nothing downloaded is unpacked or run before this passes: the SHA-256 of the
// file at path must be `pinned` (hexadecimal, either case). `what` names the
// kind of file in the message, e.g. "安装包". progress as for Digests.
Error checkDownloadDigest(const Digests& digests, const std::string& path,
                          std::string_view pinned, std::string_view what,
                          const DigestProgress& progress = {});

// The SHA-256 of the file at path, read behind a progress window titled
// "正在校验" + what whose bar goes over `size` bytes: on an ordinary disk a
// package of a hundred megabytes takes seconds, which no window would leave
// the user wondering about.
Result<std::string> digestShown(const InstallServices& services, const std::string& path,
                                std::int64_t size, std::string_view what);
// checkDownloadDigest behind that window, for a file of the pinned size.
Error verifiedDownload(const InstallServices& services, const std::string& path, const PinnedFile& pinned,
                       std::string_view what);

}  // namespace kestrune
