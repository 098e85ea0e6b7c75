#include "install/download.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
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
         std::to_string(kDownloadAttempts) + "）…";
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

Error tooLarge(std::int64_t maxBytes, std::optional<std::int64_t> announced) {
  return Error::make("下载的文件超过了预期的 " + std::to_string(maxBytes) + " 字节" +
                     (announced ? "（服务器给出的大小是 " + std::to_string(*announced) + " 字节）" : "") +
                     "，已停止下载并丢弃已下载的部分");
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

Error downloadOnce(const InstallServices& services, const std::string& url,
                   const std::string& partialPath, const std::string& label,
                   ProgressWindow* window, std::int64_t maxBytes, const DownloadPace& pace) {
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
  if (!response.ok()) return response.error;
  HttpResponse& reply = response.value;

  // Bytes that cannot belong to the file asked for would poison every later
  // attempt that resumed from them.
  auto discard = [&](Error error) {
    (void)services.files.removeFile(partialPath);
    return error;
  };

  WriteMode mode;
  // The size of the whole file as the reply gives it, when it does.
  std::optional<std::int64_t> announced;
  if (reply.status == 200) {
    mode = WriteMode::Truncate;
    present = 0;
    if (reply.contentLength && *reply.contentLength > 0) announced = *reply.contentLength;
  } else if (reply.status == 206) {
    mode = WriteMode::Append;
    // A cache or mirror that gets ranges wrong must not have its bytes
    // appended at the wrong place.
    std::optional<ContentRange> range =
        reply.contentRange ? parseContentRange(*reply.contentRange) : std::nullopt;
    if (!range || range->first != present ||
        (reply.contentLength && *reply.contentLength != range->last - range->first + 1))
      return discard(wrongRange(present, reply.contentRange));
    announced = range->total ? *range->total : range->last + 1;
  } else {
    return Error::make("下载失败 HTTP " + std::to_string(reply.status));
  }
  if (announced && *announced > maxBytes) return discard(tooLarge(maxBytes, announced));

  Result<std::unique_ptr<FileWriter>> opened = services.files.openForWriting(partialPath, mode);
  if (!opened.ok()) return opened.error;
  FileWriter& file = *opened.value;

  const std::int64_t total =
      reply.contentLength && *reply.contentLength > 0 ? present + *reply.contentLength : -1;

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
    if (window && total > 0) {
      SteadyClock::time_point now = SteadyClock::now();
      if (!lastUpdate || now - *lastUpdate > pace.progressInterval) {
        lastUpdate = now;
        window->setValue(static_cast<int>(present * 100 / total));
        window->setText(progressText(label, present, total));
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
      if (Error stored = store(); stored.failed()) return stored;
      if (total < 0 || total == present) return {};
      return Error::make("下载不完整（" + std::to_string(present) + " / " + std::to_string(total) +
                         " 字节）");
    }
    // Checked before anything reaches the disk: a server that sends without
    // end never gets more than maxBytes onto it.
    if (static_cast<std::int64_t>(got.value) > maxBytes - present - static_cast<std::int64_t>(held)) {
      opened.value.reset();  // closed, so that it can be deleted
      return discard(tooLarge(maxBytes, std::nullopt));
    }
    // Only a read into an empty buffer can have waited; the ones after it
    // take what had already arrived.
    if (held == 0) watchdog.arm(pace.stallTimeout);
    held += got.value;
    if (held == buffer.size() || !reply.body->available())
      if (Error stored = store(); stored.failed()) return stored;
  }
  // Stopped first, so that it cannot fire between the read and this question.
  watchdog.stop();
  // What came before the failure is kept for the next attempt to resume from.
  if (Error stored = store(); stored.failed()) return stored;
  // The watchdog ran out whatever the read said: the silence is what the user
  // should hear about, not the aborted connection it caused.
  if (!cancel->fired()) return readError;
  return Error::make(formatDuration(pace.stallTimeout) + " 内没有收到数据（已下载 " +
                     std::to_string(present / kMiB) + " MB）");
}

Error download(const InstallServices& services, const std::string& url,
               const std::string& destination, const std::string& label, std::int64_t maxBytes,
               const DownloadPace& pace) {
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

  // A partial file of an earlier run is never resumed: nothing says it came
  // from the same file on the server.
  const std::string partial = destination + ".part";
  (void)services.files.removeFile(partial);

  Error last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    last = downloadOnce(services, url, partial, label, window.get(), maxBytes, pace);
    if (last.ok()) return services.files.rename(partial, destination);
    services.log.debugLog("第 " + std::to_string(attempt) + " 次下载失败：" + last.text());
    if (window && attempt < kDownloadAttempts) window->setText(retryText(label, attempt + 1));
  }
  (void)services.files.removeFile(partial);
  return Error::make("重试 " + std::to_string(kDownloadAttempts) +
                     " 次仍未下载完成，请检查网络后重新运行本工具。\n最后一次错误：" +
                     last.text());
}

}  // namespace kestrune
