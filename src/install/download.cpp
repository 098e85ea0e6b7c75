#include "install/download.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/tasks.h"
#include "base/text.h"
#include "base/timer.h"
#include "diagnostics/close_dialog.h"

namespace kestrune {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The retry's own number (the first retry is the second attempt); the
// network is named only where it was what failed.
std::string retryText(const std::string& label, Trouble trouble, int retry) {
  return label + (trouble == Trouble::Network ? "  网络不稳定，正在重试（第 " : "  正在重试（第 ") +
         std::to_string(retry) + " 次）…";
}

// What happened, in the few words the countdown has room for.
std::string_view troubleWords(Trouble trouble) {
  switch (trouble) {
    case Trouble::Network: return "网络中断";
    case Trouble::Certificate: return "证书有问题";
    case Trouble::NotTheFile: return "收到的不是要下载的文件";
    case Trouble::Missing: return "镜像站上没有这个文件";
    case Trouble::Refused: return "服务器拒绝了请求";
  }
  return "网络中断";
}

std::string pauseText(const std::string& label, Trouble trouble, std::int64_t seconds,
                      std::int64_t present, std::int64_t total) {
  return label + "  " + std::string(troubleWords(trouble)) + "，" + std::to_string(seconds) +
         " 秒后重试（已下载 " + std::to_string(present / kMiB) + " / " + std::to_string(total / kMiB) +
         " MB）";
}

// WinHTTP's numbers for a TLS handshake that refused the server's
// certificate. Not ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157): a connection
// reset during the handshake, as a dropping network does, ends with it too.
bool isCertificateFailure(const Error& e) {
  switch (e.systemCode()) {
    case 12037:  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
    case 12038:  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    case 12045:  // ERROR_WINHTTP_SECURE_INVALID_CA
    case 12057:  // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
    case 12169:  // ERROR_WINHTTP_SECURE_INVALID_CERT
    case 12170:  // ERROR_WINHTTP_SECURE_CERT_REVOKED
    case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
    case 12179:  // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
      return true;
    default:
      return false;
  }
}

// The message a download that gave up ends with: what kept failing, and what
// the user can do about it.
Error gaveUpText(Trouble trouble, int attempts, const std::string& url, const Error& last) {
  const std::string tried = "重试 " + std::to_string(attempts) + " 次";
  const std::string lastError = "\n最后一次错误：" + last.text();
  switch (trouble) {
    case Trouble::Network:
      break;
    case Trouble::Certificate:
      return Error::make("连接镜像站时证书验证失败（" + tried +
                         "）。常见原因：所在的网络需要先登录（如酒店、机场、公司的 Wi-Fi，请在浏览器里打开任意网页完成登录），"
                         "电脑的日期和时间不对，或安全软件拦截了 HTTPS 连接。请处理后重新运行本工具。" +
                         lastError);
    case Trouble::NotTheFile:
      return Error::make(tried + "，服务器返回的仍不是要下载的文件。如果所在的网络需要登录，请先在浏览器里登录，再重新运行本工具。" +
                         lastError);
    case Trouble::Missing:
      return Error::make("镜像站上没有要下载的文件（" + url + "），重新运行也无法下载，请联系客服并告诉他们这个网址。" +
                         lastError);
    case Trouble::Refused:
      return Error::make(tried + "，服务器一直拒绝请求，请稍后重新运行本工具；如果仍然如此，请联系客服。" + lastError);
  }
  return Error::make(tried + "仍未下载完成，请检查网络后重新运行本工具。" + lastError);
}

// However it kept failing, the network or the mirror failed it.
Error gaveUp(Trouble trouble, int attempts, const std::string& url, const Error& last) {
  return gaveUpText(trouble, attempts, url, last).onNetwork();
}

// A number of 1 to 18 decimal digits, nothing else: it cannot overflow.
std::optional<std::int64_t> digitsOf(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The server's text, shortened for a message that the user reads.
std::string shown(std::string_view text) { return cutWithEllipsis(text, 80); }

Error wrongRange(std::int64_t present, const std::optional<std::string>& contentRange) {
  return Error::make("服务器返回的续传范围不对（应从第 " + std::to_string(present) +
                     " 字节续传，Content-Range：" + (contentRange ? shown(*contentRange) : "无") +
                     "），已丢弃已下载的部分");
}

Error tooLarge(std::int64_t expected) {
  return Error::make("下载的文件超过了预期的 " + std::to_string(expected) +
                     " 字节，已停止下载并丢弃已下载的部分");
}

// A whole file of another size: a captive portal's login page, an error page
// served with 200. What is stored stays, for when the network lets the file
// through again.
Error notTheFile(std::int64_t announced, std::int64_t expected) {
  return Error::make("服务器返回的不是要下载的文件（" + std::to_string(announced) + " 字节，应为 " +
                     std::to_string(expected) + " 字节），如果所在的网络需要登录，请先在浏览器里登录");
}

// The body of a reply without a length that did not turn out to be the file.
Error unsizedNotTheFile(std::string_view start, std::int64_t received, std::int64_t expected) {
  std::string head = lowerASCII(start.substr(0, std::min<std::size_t>(start.size(), 512)));
  const std::size_t first = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (first != std::string::npos && head[first] == '<' &&
      (head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos))
    return Error::make("服务器返回的是一个网页，不是要下载的文件，如果所在的网络需要登录，请先在浏览器里登录");
  return Error::make("服务器没有给出文件大小，返回的内容（" + std::to_string(received) + " 字节，应为 " +
                     std::to_string(expected) + " 字节）不是要下载的文件");
}

Error otherTotal(const std::optional<std::int64_t>& total, std::int64_t expected) {
  return Error::make("服务器给出的文件大小（" + (total ? std::to_string(*total) + " 字节" : std::string("未知")) +
                     "）与预期的 " + std::to_string(expected) + " 字节不符，已丢弃已下载的部分");
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  // The unit is compared without regard to case; nothing else is lenient.
  if (value.size() < 6 || lowerASCII(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  std::size_t dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  std::optional<std::int64_t> first = digitsOf(value.substr(0, dash));
  std::optional<std::int64_t> last = digitsOf(value.substr(dash + 1, slash - dash - 1));
  std::string_view totalText = value.substr(slash + 1);
  if (!first || !last || *first > *last) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  if (totalText != "*") {
    range.total = digitsOf(totalText);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

Error checkDownloadDigest(const Digests& digests, const std::string& path,
                          std::string_view pinned, std::string_view what, const DigestProgress& progress) {
  Result<std::string> digest = digests.sha256File(path, progress);
  if (!digest.ok())
    return Error::wrap("无法校验下载的" + std::string(what) + " " + path + "，不能确认它是预期的内容：" +
                           digest.error.message(),
                       digest.error);
  if (lowerASCII(digest.value) != lowerASCII(pinned))
    // What the mirror sent is not the pinned file.
    return Error::make("下载的" + std::string(what) + " " + path +
                       " 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。")
        .onNetwork();
  return {};
}

bool isDiskFull(const Error& e) {
  // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL.
  return e.failed() && (e.systemCode() == 39 || e.systemCode() == 112);
}

Error diskFull(const std::string& folder, std::int64_t moreBytes) {
  const std::int64_t mb = std::max<std::int64_t>(1, (moreBytes + kMiB - 1) / kMiB);
  return Error::make("磁盘空间不足：" + folder + " 所在的磁盘还需要大约 " + std::to_string(mb) +
                         " MB 可用空间，请清理出空间后重新运行本工具。",
                     112);
}

std::optional<std::chrono::milliseconds> RetryRule::afterFailure(bool grew,
                                                                 std::chrono::milliseconds spent) {
  ++attempts_;
  if (grew) {
    idle_ = std::chrono::milliseconds(0);
    sinceGrowth_ = 0;
  } else {
    idle_ += spent;
  }
  if (idle_ >= giveUp_ || attempts_ >= kMostDownloadAttempts) return std::nullopt;
  std::chrono::milliseconds pause{0};
  if (!pauses_.empty())
    pause = pauses_[std::min<std::size_t>(static_cast<std::size_t>(sinceGrowth_), pauses_.size() - 1)];
  ++sinceGrowth_;
  idle_ += pause;
  return pause;
}

ReplyPlan planReply(const ReplyHead& reply, std::int64_t present, std::int64_t pinnedSize) {
  auto refuse = [](Error e, Trouble trouble) {
    ReplyPlan plan;
    plan.error = std::move(e);
    plan.trouble = trouble;
    return plan;
  };
  auto drop = [](Error e) {
    ReplyPlan plan;
    plan.use = ReplyUse::Drop;
    plan.error = std::move(e);
    return plan;
  };
  auto write = [](bool unsized) {
    ReplyPlan plan;
    plan.use = ReplyUse::Write;
    plan.unsized = unsized;
    return plan;
  };
  switch (reply.status) {
    case 200:
      // Pages (a captive portal's, a block page) mostly come without a
      // length: such a body is the file only if it turns out to be exactly
      // as long, so it is kept apart until then.
      if (!reply.contentLength) return write(true);
      if (*reply.contentLength != pinnedSize)
        return refuse(notTheFile(*reply.contentLength, pinnedSize), Trouble::NotTheFile);
      return write(false);
    case 206: {
      // A cache or mirror that gets ranges wrong must not have its bytes
      // appended at the wrong place.
      std::optional<ContentRange> range =
          reply.contentRange ? parseContentRange(*reply.contentRange) : std::nullopt;
      if (!range || range->first != present ||
          (reply.contentLength && *reply.contentLength != range->last - range->first + 1))
        return drop(wrongRange(present, reply.contentRange));
      if (range->total != pinnedSize) return drop(otherTotal(range->total, pinnedSize));
      return write(false);
    }
    case 416:
      // Nothing left to send though the file is not complete: what is
      // stored cannot be part of the server's file.
      return drop(Error::make("下载失败 HTTP 416，已丢弃已下载的部分"));
    case 404:
    case 410:
      return refuse(Error::make("镜像站上没有这个文件（HTTP " + std::to_string(reply.status) + "）"),
                    Trouble::Missing);
    default:
      return refuse(Error::make("服务器拒绝了请求（HTTP " + std::to_string(reply.status) + "）"),
                    Trouble::Refused);
  }
}

AttemptResult downloadOnce(const InstallServices& services, const std::string& url,
                           const std::string& partialPath, std::int64_t present, const std::string& label,
                           ProgressWindow* window, std::int64_t expectedSize,
                           const DownloadPace& pace) {
  auto failed = [](Error e, Trouble trouble = Trouble::Network) {
    return AttemptResult{AttemptEnd::Failed, std::move(e), trouble};
  };
  // Shared with the watchdog's thread and the client, either of which may
  // still hold it for a moment after the attempt.
  auto cancel = std::make_shared<Signal>();

  HttpRequest request;
  request.url = url;
  request.cancel = cancel;
  request.handshakeLimit = pace.stallTimeout;
  request.headerLimit = pace.stallTimeout;
  request.readLimit = pace.stallTimeout + kReadLimitMargin;

  if (present > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(present) + "-");

  // The client makes a fresh connection for every request, so nothing of a
  // failed attempt is carried into this one.
  Result<HttpResponse> response = services.http.get(request);
  if (!response.ok())
    return failed(response.error,
                  isCertificateFailure(response.error) ? Trouble::Certificate : Trouble::Network);
  HttpResponse& reply = response.value;

  const ReplyPlan plan =
      planReply({reply.status, reply.contentLength, reply.contentRange}, present, expectedSize);
  switch (plan.use) {
    case ReplyUse::Refuse:
      return failed(plan.error, plan.trouble);
    case ReplyUse::Drop:
      // Bytes that cannot belong to the server's file would poison every
      // later attempt that resumed from them.
      (void)services.files.removeFile(partialPath);
      return failed(plan.error, plan.trouble);
    case ReplyUse::Write:
      break;
  }

  // A body of unknown length goes beside the partial file, which it replaces
  // only once it has proved to be the whole file.
  const std::string target = plan.unsized ? unsizedPath(partialPath) : partialPath;
  Result<std::unique_ptr<FileWriter>> opened =
      services.files.openForWriting(target, plan.unsized ? WriteMode::Truncate : WriteMode::Append);
  if (!opened.ok()) return {AttemptEnd::LocalFailure, opened.error};
  // What this attempt wrote can no longer be trusted: the partial file of a
  // body that went wrong, or the whole of a body kept apart.
  auto discard = [&](AttemptResult result) {
    opened.value.reset();  // closed, so that it can be deleted
    (void)services.files.removeFile(target);
    return result;
  };
  // A body kept apart leaves the partial file as it was, whatever ends it.
  auto endUnsized = [&](AttemptResult result) { return plan.unsized ? discard(std::move(result)) : result; };
  FileWriter& file = *opened.value;

  OneShotTimer watchdog([cancel] { cancel->fire(); });
  watchdog.arm(pace.stallTimeout);

  // What has already arrived is gathered into the buffer and written at once:
  // one write and one progress check per buffer, not per piece the network
  // delivers. Nothing is ever held while a read waits, so the file and the
  // watchdog keep up with a slow trickle as with a fast stream.
  std::vector<char> buffer(kDownloadBufferSize);
  std::size_t held = 0;            // read into the buffer, not yet written
  // The file offset of the buffer's first byte: a 206 continues the stored
  // bytes, anything else is the file from its start.
  std::int64_t at = reply.status == 206 ? present : 0;
  // A whole file sent in answer to a range costs the bytes already stored
  // once more, never the stored bytes themselves: they are skipped. A body
  // kept apart is written whole.
  const std::int64_t writeFrom = plan.unsized ? 0 : present;
  std::string start;               // the body's first bytes, to tell a web page
  std::optional<SteadyClock::time_point> lastUpdate;  // never, so the first write shows at once
  auto store = [&]() -> Error {
    if (held == 0) return {};
    if (plan.unsized && start.size() < 512)
      start.append(buffer.data(), std::min<std::size_t>(held, 512 - start.size()));
    const std::int64_t skip = std::clamp<std::int64_t>(writeFrom - at, 0, static_cast<std::int64_t>(held));
    if (skip < static_cast<std::int64_t>(held))
      if (Error written = file.write(std::string_view(buffer.data() + skip, held - static_cast<std::size_t>(skip)));
          written.failed())
        return written;
    at += static_cast<std::int64_t>(held);
    held = 0;
    if (window) {
      SteadyClock::time_point now = SteadyClock::now();
      if (!lastUpdate || now - *lastUpdate > pace.progressInterval) {
        lastUpdate = now;
        // A whole file sent in answer to a range passes the bytes already
        // stored first: the bar stays where the partial file is meanwhile.
        const std::int64_t shown = std::max(at, present);
        window->setValue(static_cast<int>(shown * 100 / expectedSize));
        window->setText(progressText(label, shown, expectedSize));
      }
    }
    return {};
  };
  // A write that failed (a disk filled from outside after the space check)
  // cut the data short, but everything before it went to its own offset:
  // the partial file stays for the run after the user has made room. A body
  // kept apart has proved nothing yet and goes.
  auto writeFailed = [&](Error e) { return endUnsized({AttemptEnd::LocalFailure, std::move(e)}); };
  Error readError;
  for (;;) {
    Result<std::size_t> got =
        reply.body ? reply.body->read(buffer.data() + held, buffer.size() - held)
                   : Result<std::size_t>(0);
    if (!got.ok()) {
      readError = got.error;
      break;
    }
    if (got.value == 0) {
      if (Error stored = store(); stored.failed()) return writeFailed(stored);
      if (at == expectedSize) {
        if (!plan.unsized) return {};
        opened.value.reset();
        if (Error moved = services.files.rename(target, partialPath); moved.failed())
          return discard({AttemptEnd::LocalFailure, moved});
        return {};
      }
      if (plan.unsized) return discard(failed(unsizedNotTheFile(start, at, expectedSize), Trouble::NotTheFile));
      // Ended cleanly but short: the rest comes with the next attempt.
      return failed(Error::make("下载不完整（" + std::to_string(std::max(at, present)) + " / " +
                                std::to_string(expectedSize) + " 字节）"));
    }
    // Checked before anything reaches the disk: a server that sends without
    // end never gets more than the pinned size onto it.
    if (static_cast<std::int64_t>(got.value) > expectedSize - at - static_cast<std::int64_t>(held)) {
      if (plan.unsized) {
        held += got.value;
        return discard(failed(unsizedNotTheFile(std::string_view(buffer.data(), held), at + static_cast<std::int64_t>(held), expectedSize),
                              Trouble::NotTheFile));
      }
      return discard(failed(tooLarge(expectedSize), Trouble::NotTheFile));
    }
    // Only a read into an empty buffer can have waited; the ones after it
    // take what had already arrived.
    if (held == 0) watchdog.arm(pace.stallTimeout);
    held += got.value;
    if (held == buffer.size() || !reply.body->available())
      if (Error stored = store(); stored.failed()) return writeFailed(stored);
  }
  // Stopped first, so that it cannot fire between the read and this question.
  watchdog.stop();
  // What came before the failure is kept for the next attempt to resume from.
  if (Error stored = store(); stored.failed()) return writeFailed(stored);
  // The watchdog ran out whatever the read said: the silence is what the user
  // should hear about, not the aborted connection it caused.
  if (!cancel->fired()) return endUnsized(failed(readError));
  return endUnsized(failed(Error::make(formatDuration(pace.stallTimeout) + " 内没有收到数据（已下载 " +
                                       std::to_string(std::max(at, present) / kMiB) + " MB）")));
}

namespace {

std::int64_t sizeOf(const Files& files, const std::string& path) {
  Result<FileStatus> status = files.status(path);
  return status.ok() ? status.value.size : 0;
}

// Lets a pause pass a second at a time, counting down in the window.
void pauseBeforeRetry(const InstallServices& services, ProgressWindow* window,
                      const std::string& label, Trouble trouble, std::chrono::milliseconds pause,
                      std::int64_t present, std::int64_t total) {
  using std::chrono::milliseconds;
  constexpr milliseconds kTick = std::chrono::seconds(1);
  for (milliseconds left = pause; left > milliseconds(0); left -= std::min(left, kTick)) {
    if (window) window->setText(pauseText(label, trouble, (left.count() + 999) / 1000, present, total));
    if (services.wait)
      services.wait(std::min(left, kTick));
    else
      std::this_thread::sleep_for(std::min(left, kTick));
  }
}

void keptForNextRun(const InstallServices& services, const std::string& partial, std::int64_t bytes) {
  services.log.debugLog("已下载的 " + std::to_string(bytes) + " 字节保留在 " + partial + "，下次运行时接着下载");
}

}  // namespace

std::string existingFolder(const Files& files, std::string folder) {
  while (!folder.empty()) {
    if (Result<FileStatus> status = files.status(folder); status.ok() && status.value.isDirectory)
      return folder;
    std::string parent = parentFolder(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return folder;
}

std::string unsizedPath(const std::string& partialPath) { return partialPath + ".unsized"; }

Error checkSpace(const Files& files, const std::string& downloadFolder, std::int64_t downloadBytes,
                 const std::string& unpackFolder, std::int64_t unpackBytes) {
  const std::string unpackDisk = existingFolder(files, unpackFolder);
  Result<std::string> downloadVolume = files.volumeOf(downloadFolder);
  Result<std::string> unpackVolume = files.volumeOf(unpackDisk);
  // Told apart only when both are known: otherwise the sum is asked of one.
  const bool oneDisk = !downloadVolume.ok() || !unpackVolume.ok() ||
                       lowerASCII(downloadVolume.value) == lowerASCII(unpackVolume.value);
  auto enough = [&files](const std::string& folder, const std::string& shownFolder,
                         std::int64_t needed) -> Error {
    if (needed <= 0) return {};
    Result<std::int64_t> free = files.freeSpace(folder);
    if (free.ok() && free.value < needed) return diskFull(shownFolder, needed - free.value);
    return {};
  };
  if (oneDisk) return enough(downloadFolder, downloadFolder, downloadBytes + unpackBytes);
  if (Error e = enough(downloadFolder, downloadFolder, downloadBytes); e.failed()) return e;
  return enough(unpackDisk, unpackFolder, unpackBytes);
}

namespace {

// Shows how far the reading of a file of `size` bytes has come, once for
// each percent.
DigestProgress shownIn(ProgressWindow* window, std::int64_t size, const std::string& label) {
  if (!window || size <= 0) return {};
  return [window, size, label, shown = -1](std::int64_t done) mutable {
    const int percent = static_cast<int>(std::min(done, size) * 100 / size);
    if (percent == shown) return;
    shown = percent;
    window->setValue(percent);
    window->setText(progressText(label, std::min(done, size), size));
  };
}

}  // namespace

Result<std::string> digestShown(const InstallServices& services, const std::string& path,
                                std::int64_t size, std::string_view what) {
  const std::string title = "正在校验" + std::string(what);
  StepWindow window(services.dialogs, services.log, title);
  return services.digests.sha256File(path, shownIn(window.get(), size, title));
}

Error verifiedDownload(const InstallServices& services, const std::string& path, const PinnedFile& pinned,
                       std::string_view what) {
  const std::string title = "正在校验" + std::string(what);
  StepWindow window(services.dialogs, services.log, title);
  return checkDownloadDigest(services.digests, path, pinned.sha256, what, shownIn(window.get(), pinned.size, title));
}

std::optional<std::string> pinnedSizeFault(const Result<FileStatus>& status, const PinnedFile& pinned) {
  if (!status.ok()) return "无法读取：" + status.error.message();
  if (status.value.isDirectory) return std::string("是一个文件夹");
  if (status.value.size != pinned.size)
    return "大小不对（" + std::to_string(status.value.size) + " 字节，应为 " + std::to_string(pinned.size) + " 字节）";
  return std::nullopt;
}

namespace {

std::optional<std::string> faultOf(const InstallServices& services, const std::string& path,
                                   const Result<FileStatus>& status, const PinnedFile& pinned,
                                   std::string_view what) {
  if (std::optional<std::string> fault = pinnedSizeFault(status, pinned)) return fault;
  Result<std::string> digest = digestShown(services, path, pinned.size, what);
  if (!digest.ok()) return "无法校验：" + digest.error.message();
  if (lowerASCII(digest.value) != lowerASCII(pinned.sha256)) return std::string("内容与预期的不符（SHA-256 不一致）");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pinnedFileFault(const InstallServices& services, const std::string& path,
                                           const PinnedFile& pinned, std::string_view what) {
  return faultOf(services, path, services.files.status(path), pinned, what);
}

bool keptDownload(const InstallServices& services, const std::string& path, const PinnedFile& pinned,
                  std::string_view what) {
  Result<FileStatus> kept = services.files.status(path);
  if (!kept.ok() || kept.value.isDirectory) return false;
  if (!faultOf(services, path, kept, pinned, what)) return true;
  (void)services.files.removeFile(path);
  return false;
}

bool isVersionText(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char before = '.';
  for (char c : text) {
    if (c == '.' && before == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    before = c;
  }
  return true;
}

void removeOtherDownloads(Files& files, const std::string& folder, const std::string& current,
                          const std::function<bool(std::string_view)>& ours) {
  Result<std::vector<std::string>> names = files.filesIn(folder);
  if (!names.ok()) return;
  for (const std::string& name : names.value) {
    std::string_view base = name;
    for (std::string_view suffix : {std::string_view(".part.unsized"), std::string_view(".part")})
      if (base.size() > suffix.size() && base.substr(base.size() - suffix.size()) == suffix) {
        base.remove_suffix(suffix.size());
        break;
      }
    if (lowerASCII(base) != lowerASCII(current) && ours(base))
      (void)files.removeFile(joinPath(folder, {name}));
  }
}

Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label,
               const PinnedFile& pinned, const DownloadPace& pace) {
  services.log.debugLog("下载 " + url);

  const std::string partial = destination + ".part";
  const std::string folder = parentFolder(destination);
  // Only a run that was killed while a body of unknown length came in leaves it.
  (void)services.files.removeFile(unsizedPath(partial));
  // The name holds what file it is, so a partial file of an earlier run is
  // the start of this same file; its size and, at the end, the digest say
  // whether its bytes were good.
  std::int64_t present = sizeOf(services.files, partial);
  if (present > pinned.size) {
    (void)services.files.removeFile(partial);
    present = 0;
  }
  if (present > 0) services.log.debugLog("接着上次下载（已有 " + std::to_string(present) + " 字节）");

  // Better told now than after a hundred megabytes; what is stored stays for
  // when there is room.
  if (Error e = checkSpace(services.files, folder, pinned.size - present,
                           pinned.unpackInto.empty() ? folder : pinned.unpackInto, pinned.unpackedBytes);
      e.failed())
    return e;

  StepWindow shown(services.dialogs, services.log, label);
  ProgressWindow* window = shown.get();

  RetryRule rule(pace.retryPauses, pace.giveUpWithoutGrowth);
  AttemptResult attempt;
  for (;;) {
    const SteadyClock::time_point began = SteadyClock::now();
    if (present == pinned.size)
      attempt = {};  // an earlier run stored it all
    else
      attempt = downloadOnce(services, url, partial, present, label, window, pinned.size, pace);
    // Checked before any limit: an attempt that completed the file is a
    // download that succeeded, whichever attempt it was.
    if (attempt.end == AttemptEnd::Complete) return services.files.rename(partial, destination);

    const int number = rule.attempts() + 1;
    services.log.debugLog("第 " + std::to_string(number) + " 次下载失败：" + attempt.error.text());
    if (attempt.end == AttemptEnd::LocalFailure) {
      // Nothing another attempt could change.
      if (!isDiskFull(attempt.error)) return attempt.error;
      const std::int64_t stored = sizeOf(services.files, partial);
      if (stored > 0) keptForNextRun(services, partial, stored);
      Result<std::int64_t> free = services.files.freeSpace(folder);
      const std::int64_t more = pinned.size - stored + pinned.unpackedBytes - (free.ok() ? free.value : 0);
      return Error::wrap(diskFull(folder, more).message(), attempt.error);
    }
    // The mirror's own answer that it does not have the file: minutes of
    // asking again cannot change it, and the user learns whom to tell now.
    if (attempt.trouble == Trouble::Missing) return gaveUp(attempt.trouble, number, url, attempt.error);
    const std::int64_t now = sizeOf(services.files, partial);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began);
    std::optional<std::chrono::milliseconds> pause = rule.afterFailure(now > present, spent);
    present = now;
    if (!pause) break;
    pauseBeforeRetry(services, window, label, attempt.trouble, *pause, present, pinned.size);
    if (window) window->setText(retryText(label, attempt.trouble, number));
  }
  // A network that failed is no reason to throw away what it brought: the
  // next run resumes from it.
  if (present > 0) keptForNextRun(services, partial, present);
  return gaveUp(attempt.trouble, rule.attempts(), url, attempt.error);
}

}  // namespace kestrune
