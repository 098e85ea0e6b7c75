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
#include "base/timer.h"
#include "diagnostics/close_dialog.h"

namespace kestrune {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1 << 20;

std::string progressText(const std::string& label, std::int64_t present, std::int64_t total) {
  return label + "  " + std::to_string(present / kMiB) + " / " + std::to_string(total / kMiB) +
         " MB";
}

std::string retryText(const std::string& label, int next) {
  return label + "  网络不稳定，正在重试（" + std::to_string(next) + "/" +
         std::to_string(kMostDownloadAttempts) + "）…";
}

std::string pauseText(const std::string& label, std::int64_t seconds, std::int64_t present,
                      std::int64_t total) {
  return label + "  网络中断，" + std::to_string(seconds) + " 秒后重试（已下载 " +
         std::to_string(present / kMiB) + " / " + std::to_string(total / kMiB) + " MB）";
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
std::string shown(std::string_view text) {
  constexpr std::size_t kMost = 80;
  if (text.size() <= kMost) return std::string(text);
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return std::string(text.substr(0, cut)) + "…";
}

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

Error otherTotal(const std::optional<std::int64_t>& total, std::int64_t expected) {
  return Error::make("服务器给出的文件大小（" + (total ? std::to_string(*total) + " 字节" : std::string("未知")) +
                     "）与预期的 " + std::to_string(expected) + " 字节不符，已丢弃已下载的部分");
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  // The unit is compared without regard to case; nothing else is lenient.
  if (value.size() < 6 || lowerCase(value.substr(0, 6)) != "bytes ") return std::nullopt;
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
                          std::string_view pinned, std::string_view what) {
  Result<std::string> digest = digests.sha256File(path);
  if (!digest.ok())
    return Error::wrap("无法校验下载的" + std::string(what) + " " + path + "，不能确认它是预期的内容：" +
                           digest.error.message(),
                       digest.error);
  if (lowerCase(digest.value) != lowerCase(pinned))
    return Error::make("下载的" + std::string(what) + " " + path +
                       " 与预期的内容不符（SHA-256 不一致），可能被篡改或损坏，请重新运行本工具。");
  return {};
}

std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value) {
  if (value.size() < 8 || lowerCase(value.substr(0, 8)) != "bytes */") return std::nullopt;
  return digitsOf(value.substr(8));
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

std::optional<std::chrono::milliseconds> RetryRule::afterFailure(bool stored) {
  ++attempts_;
  withoutProgress_ = stored ? 0 : withoutProgress_ + 1;
  if (withoutProgress_ >= kAttemptsWithoutProgress || attempts_ >= kMostDownloadAttempts)
    return std::nullopt;
  if (pauses_.empty()) return std::chrono::milliseconds(0);
  return pauses_[std::min<std::size_t>(static_cast<std::size_t>(attempts_), pauses_.size()) - 1];
}

AttemptResult downloadOnce(const InstallServices& services, const std::string& url,
                           const std::string& partialPath, const std::string& label,
                           ProgressWindow* window, std::int64_t expectedSize,
                           const DownloadPace& pace) {
  auto failed = [](Error e) { return AttemptResult{AttemptEnd::Failed, std::move(e)}; };
  // Shared with the watchdog's thread and the client, either of which may
  // still hold it for a moment after the attempt.
  auto cancel = std::make_shared<Signal>();

  HttpRequest request;
  request.url = url;
  request.cancel = cancel;
  request.handshakeLimit = pace.stallTimeout;
  request.headerLimit = pace.stallTimeout;
  request.readLimit = pace.stallTimeout + kReadLimitMargin;

  std::int64_t present = 0;
  if (Result<FileStatus> partial = services.files.status(partialPath); partial.ok())
    present = partial.value.size;
  if (present > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(present) + "-");

  // The client makes a fresh connection for every request, so nothing of a
  // failed attempt is carried into this one.
  Result<HttpResponse> response = services.http.get(request);
  if (!response.ok()) return failed(response.error);
  HttpResponse& reply = response.value;

  // Bytes that cannot belong to the file asked for would poison every later
  // attempt that resumed from them.
  auto discard = [&](Error error) {
    (void)services.files.removeFile(partialPath);
    return failed(std::move(error));
  };

  WriteMode mode;
  if (reply.status == 200) {
    if (reply.contentLength && *reply.contentLength > 0) {
      if (*reply.contentLength != expectedSize) return failed(notTheFile(*reply.contentLength, expectedSize));
    } else if (present > 0) {
      // Nothing says this is the file; taken from its start it would throw
      // away what is stored for a page that may be anything.
      return discard(Error::make("服务器没有给出文件大小，无法确认返回的是要下载的文件，已丢弃已下载的部分"));
    }
    mode = WriteMode::Truncate;
    present = 0;
  } else if (reply.status == 206) {
    // A cache or mirror that gets ranges wrong must not have its bytes
    // appended at the wrong place.
    std::optional<ContentRange> range =
        reply.contentRange ? parseContentRange(*reply.contentRange) : std::nullopt;
    if (!range || range->first != present ||
        (reply.contentLength && *reply.contentLength != range->last - range->first + 1))
      return discard(wrongRange(present, reply.contentRange));
    if (range->total != expectedSize) return discard(otherTotal(range->total, expectedSize));
    mode = WriteMode::Append;
  } else if (reply.status == 416) {
    // Nothing left to send: complete when the server's file ends exactly where
    // ours does; otherwise what is stored cannot be part of it.
    std::optional<std::int64_t> total =
        reply.contentRange ? parseUnsatisfiedRange(*reply.contentRange) : std::nullopt;
    if (total && *total == present && present == expectedSize) return {};
    return discard(Error::make("下载失败 HTTP 416，已丢弃已下载的部分"));
  } else {
    return failed(Error::make("下载失败 HTTP " + std::to_string(reply.status)));
  }

  Result<std::unique_ptr<FileWriter>> opened = services.files.openForWriting(partialPath, mode);
  if (!opened.ok()) return {AttemptEnd::LocalFailure, opened.error};
  FileWriter& file = *opened.value;

  OneShotTimer watchdog([cancel] { cancel->fire(); });
  watchdog.arm(pace.stallTimeout);

  // What has already arrived is gathered into the buffer and written at once:
  // one write and one progress check per buffer, not per piece the network
  // delivers. Nothing is ever held while a read waits, so the file and the
  // watchdog keep up with a slow trickle as with a fast stream.
  std::vector<char> buffer(kDownloadBufferSize);
  std::size_t held = 0;  // read into the buffer, not yet written
  std::optional<SteadyClock::time_point> lastUpdate;  // never, so the first write shows at once
  auto store = [&]() -> Error {
    if (held == 0) return {};
    if (Error written = file.write(std::string_view(buffer.data(), held)); written.failed())
      return written;
    present += static_cast<std::int64_t>(held);
    held = 0;
    if (window) {
      SteadyClock::time_point now = SteadyClock::now();
      if (!lastUpdate || now - *lastUpdate > pace.progressInterval) {
        lastUpdate = now;
        window->setValue(static_cast<int>(present * 100 / expectedSize));
        window->setText(progressText(label, present, expectedSize));
      }
    }
    return {};
  };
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
      if (Error stored = store(); stored.failed()) return {AttemptEnd::LocalFailure, stored};
      if (present == expectedSize) return {};
      // Ended cleanly but short: the rest comes with the next attempt.
      return failed(Error::make("下载不完整（" + std::to_string(present) + " / " +
                                std::to_string(expectedSize) + " 字节）"));
    }
    // Checked before anything reaches the disk: a server that sends without
    // end never gets more than the pinned size onto it.
    if (static_cast<std::int64_t>(got.value) > expectedSize - present - static_cast<std::int64_t>(held)) {
      opened.value.reset();  // closed, so that it can be deleted
      return discard(tooLarge(expectedSize));
    }
    // Only a read into an empty buffer can have waited; the ones after it
    // take what had already arrived.
    if (held == 0) watchdog.arm(pace.stallTimeout);
    held += got.value;
    if (held == buffer.size() || !reply.body->available())
      if (Error stored = store(); stored.failed()) return {AttemptEnd::LocalFailure, stored};
  }
  // Stopped first, so that it cannot fire between the read and this question.
  watchdog.stop();
  // What came before the failure is kept for the next attempt to resume from.
  if (Error stored = store(); stored.failed()) return {AttemptEnd::LocalFailure, stored};
  // The watchdog ran out whatever the read said: the silence is what the user
  // should hear about, not the aborted connection it caused.
  if (!cancel->fired()) return failed(readError);
  return failed(Error::make(formatDuration(pace.stallTimeout) + " 内没有收到数据（已下载 " +
                            std::to_string(present / kMiB) + " MB）"));
}

namespace {

std::int64_t sizeOf(const Files& files, const std::string& path) {
  Result<FileStatus> status = files.status(path);
  return status.ok() ? status.value.size : 0;
}

// Lets a pause pass a second at a time, counting down in the window.
void pauseBeforeRetry(const InstallServices& services, ProgressWindow* window,
                      const std::string& label, std::chrono::milliseconds pause,
                      std::int64_t present, std::int64_t total) {
  using std::chrono::milliseconds;
  constexpr milliseconds kTick = std::chrono::seconds(1);
  for (milliseconds left = pause; left > milliseconds(0); left -= std::min(left, kTick)) {
    if (window) window->setText(pauseText(label, (left.count() + 999) / 1000, present, total));
    if (services.wait)
      services.wait(std::min(left, kTick));
    else
      std::this_thread::sleep_for(std::min(left, kTick));
  }
}

}  // namespace

Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label,
               const PinnedFile& pinned, const DownloadPace& pace) {
  services.log.debugLog("下载 " + url);

  DialogOptions options;
  options.title = label;
  options.maxValue = 100;
  options.noCancel = true;
  std::shared_ptr<ProgressWindow> window = services.dialogs.progress(options);
  struct CloseOnExit {
    const std::shared_ptr<ProgressWindow>& window;
    const Diagnostics& log;
    ~CloseOnExit() { closeDialog(window, log); }
  } closeOnExit{window, services.log};

  const std::string partial = destination + ".part";
  const std::string folder = parentFolder(destination);
  // The name holds the pinned version, so a partial file of an earlier run is
  // the start of this same file; its size and, at the end, the digest say
  // whether its bytes were good.
  std::int64_t present = sizeOf(services.files, partial);
  if (present > pinned.size) {
    (void)services.files.removeFile(partial);
    present = 0;
  }
  if (present > 0) services.log.debugLog("接着上次下载（已有 " + std::to_string(present) + " 字节）");

  // Better told now than after a hundred megabytes.
  const std::int64_t needed = pinned.size - present + pinned.unpackedBytes;
  if (Result<std::int64_t> free = services.files.freeSpace(folder); free.ok() && free.value < needed) {
    (void)services.files.removeFile(partial);
    return diskFull(folder, needed - free.value);
  }

  RetryRule rule(pace.retryPauses);
  Error last;
  for (;;) {
    AttemptResult attempt;
    if (present == pinned.size)
      attempt = {};  // an earlier run stored it all
    else
      attempt = downloadOnce(services, url, partial, label, window.get(), pinned.size, pace);
    if (attempt.end == AttemptEnd::Complete) return services.files.rename(partial, destination);

    last = attempt.error;
    const int number = rule.attempts() + 1;
    services.log.debugLog("第 " + std::to_string(number) + " 次下载失败：" + last.text());
    const std::int64_t now = sizeOf(services.files, partial);
    if (attempt.end == AttemptEnd::LocalFailure) {
      // Nothing another attempt could change; the space comes back.
      (void)services.files.removeFile(partial);
      if (!isDiskFull(last)) return last;
      Result<std::int64_t> free = services.files.freeSpace(folder);
      const std::int64_t more = pinned.size + pinned.unpackedBytes - (free.ok() ? free.value : 0);
      return Error::wrap(diskFull(folder, more).message(), last);
    }
    std::optional<std::chrono::milliseconds> pause = rule.afterFailure(now > present);
    present = now;
    if (!pause) break;
    pauseBeforeRetry(services, window.get(), label, *pause, present, pinned.size);
    if (window) window->setText(retryText(label, number + 1));
  }
  // A network that failed is no reason to throw away what it brought: the
  // next run resumes from it.
  if (present > 0)
    services.log.debugLog("已下载的 " + std::to_string(present) + " 字节保留在 " + partial +
                          "，下次运行时接着下载");
  return Error::make("重试 " + std::to_string(rule.attempts()) +
                     " 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：" +
                     last.text());
}

}  // namespace kestrune
