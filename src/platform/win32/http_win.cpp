#include "platform/win32/http_win.h"

// clang-format off
#include "platform/win32/win32.h"
#include <winhttp.h>
// clang-format on

#include <memory>
#include <mutex>  // std::lock_guard, std::unique_lock
#include <optional>

#include "base/format.h"
#include "platform/proxy.h"
#include "platform/win32/environment_variable.h"
#include "platform/win32/system_error.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide.h"

namespace kestrune::win32 {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

struct WinHttp {
  SystemLibrary library{L"winhttp.dll"};
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) openRequest = nullptr;
  decltype(&WinHttpSetOption) setOption = nullptr;
  decltype(&WinHttpAddRequestHeaders) addHeaders = nullptr;
  decltype(&WinHttpSendRequest) send = nullptr;
  decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&WinHttpReadData) readData = nullptr;
  decltype(&WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
  decltype(&WinHttpCloseHandle) close = nullptr;
  decltype(&WinHttpCrackUrl) crackUrl = nullptr;
  decltype(&WinHttpSetStatusCallback) setStatusCallback = nullptr;

  WinHttp() {
    library.bind(open, "WinHttpOpen");
    library.bind(connect, "WinHttpConnect");
    library.bind(openRequest, "WinHttpOpenRequest");
    library.bind(setOption, "WinHttpSetOption");
    library.bind(addHeaders, "WinHttpAddRequestHeaders");
    library.bind(send, "WinHttpSendRequest");
    library.bind(receiveResponse, "WinHttpReceiveResponse");
    library.bind(queryHeaders, "WinHttpQueryHeaders");
    library.bind(readData, "WinHttpReadData");
    library.bind(queryDataAvailable, "WinHttpQueryDataAvailable");
    library.bind(close, "WinHttpCloseHandle");
    library.bind(crackUrl, "WinHttpCrackUrl");
    library.bind(setStatusCallback, "WinHttpSetStatusCallback");
  }
};

const WinHttp& api() {
  static const WinHttp loaded;
  return loaded;
}

// For systems whose winhttp.dll carries no texts of its own.
const char* knownError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: case WSAETIMEDOUT: return "操作超时";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "无法解析服务器名称";
    case ERROR_WINHTTP_CANNOT_CONNECT: case WSAECONNREFUSED: return "无法连接到服务器";
    case ERROR_WINHTTP_CONNECTION_ERROR: case WSAECONNRESET: return "连接被中断";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "服务器的回应无效";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "安全连接（TLS）建立失败";
    case ERROR_WINHTTP_SECURE_FAILURE: return "服务器证书验证失败";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "服务器证书上的名称与地址不符";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "服务器证书已过期或尚未生效";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "服务器证书的颁发机构不受信任";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "服务器证书已被吊销";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "请求已取消";
    default: return nullptr;
  }
}

// WinHTTP's own error texts live in winhttp.dll, the rest in the system.
std::string errorText(DWORD code) {
  if (std::optional<std::string> text = messageText(code, api().library.module())) return *text;
  if (const char* known = knownError(code)) return std::string(known) + "（错误 " + std::to_string(code) + "）";
  return systemMessage(code);
}

// The SECURE_FAILURE flag that a certificate error number stands for, for a
// failure that came without the notification (some WinHTTP versions report
// the reason in the number alone, some only that the channel failed).
DWORD secureErrorFlags(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE: return WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    default: return 0;
  }
}

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// Long enough to mean "no limit" without relying on how an implementation
// reads 0 or -1.
constexpr milliseconds kNoLimit = std::chrono::hours(24);

DWORD asTimeout(milliseconds m) {
  return static_cast<DWORD>(m.count() > 0x7fffffff ? 0x7fffffff : m.count());
}

// A lock with one condition, on Windows' slim primitives. A completion and
// its wake-up come once per piece of a download, and these cost far less than
// the event-based primitives behind std::condition_variable in this
// toolchain (under Wine, a futex instead of a server round trip each time).
class SlimLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  // With the lock held: sleeps until woken (or spuriously) or until due.
  void waitUntil(SteadyClock::time_point due) {
    auto left = std::chrono::ceil<milliseconds>(due - SteadyClock::now());
    if (left.count() <= 0) return;
    SleepConditionVariableSRW(&condition_, &lock_, asTimeout(left), 0);
  }
  void wait() { SleepConditionVariableSRW(&condition_, &lock_, INFINITE, 0); }
  void wakeAll() { WakeAllConditionVariable(&condition_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// What the status callback shares with the thread that makes the request.
// WinHTTP holds its address as the request handle's context; from then on it
// owns itself until HANDLE_CLOSING, the last notification for that handle, so
// no callback can ever find it freed, whichever side lets go first.
struct CallState {
  SlimLock sync;
  std::shared_ptr<CallState> self;
  // The call in flight: whether it has completed, how, and with what.
  bool done = false;
  DWORD completion = 0;  // the WINHTTP_CALLBACK_STATUS_* that ended it
  DWORD error = 0;       // REQUEST_ERROR's code
  DWORD count = 0;       // bytes available, or bytes read
  std::optional<SteadyClock::time_point> sentAt;  // the request has left
  DWORD secureFailure = 0;  // SECURE_FAILURE's flags: why the certificate was refused
  bool closed = false;     // HANDLE_CLOSING has come
  bool cancelled = false;  // the caller's signal has fired
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* state = reinterpret_cast<CallState*>(context);
  if (!state) return;
  std::shared_ptr<CallState> last;  // released only after the waiter is told
  {
    std::lock_guard<SlimLock> lock(state->sync);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        // Only moves the waiter from the connection's limit to the headers'.
        if (!state->sentAt) state->sentAt = SteadyClock::now();
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!state->sentAt) state->sentAt = SteadyClock::now();
        [[fallthrough]];
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        state->done = true;
        state->completion = status;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        state->done = true;
        state->completion = status;
        state->count = *static_cast<const DWORD*>(info);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state->done = true;
        state->completion = status;
        state->count = length;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state->done = true;
        state->completion = status;
        state->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        // Comes before the REQUEST_ERROR it explains.
        if (info && length >= sizeof(DWORD)) state->secureFailure |= *static_cast<const DWORD*>(info);
        return;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        state->closed = true;
        last = std::move(state->self);
        break;
      default:
        return;
    }
  }
  state->sync.wakeAll();
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_STATUS_REQUEST_SENT |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

// One request's limits. The overall, header and read limits are each both a
// deadline for the thread waiting on a call and the matching WinHTTP timeout,
// which ends the call inside WinHTTP where closing the handle does not
// interrupt it; the connection's limit is WinHTTP's alone.
class Limits {
 public:
  explicit Limits(const HttpRequest& r)
      : overall_(r.overallLimit),
        handshake_(r.handshakeLimit),
        header_(r.headerLimit),
        read_(r.readLimit),
        start_(SteadyClock::now()) {}

  enum class Phase { Connect, Headers, Read };

  milliseconds timeoutFor(Phase phase) const {
    milliseconds limit = orNone(ownLimit(phase));
    if (overall_.count() > 0) {
      auto left = std::chrono::duration_cast<milliseconds>(start_ + overall_ - SteadyClock::now());
      if (left < milliseconds(1)) left = milliseconds(1);
      if (left < limit) limit = left;
    }
    return limit;
  }

  // When a wait in this phase, begun at phaseStart, must give up. Connecting
  // is left to WinHTTP's connect and send timeouts, which bound each step of
  // it: a handshake that is slow but moving (the first one in a process also
  // loads the system's TLS stack) is not a silence.
  SteadyClock::time_point deadline(Phase phase, SteadyClock::time_point phaseStart) const {
    SteadyClock::time_point due =
        phaseStart + (phase == Phase::Connect ? kNoLimit : orNone(ownLimit(phase)));
    if (overall_.count() > 0 && start_ + overall_ < due) due = start_ + overall_;
    return due;
  }
  SteadyClock::time_point start() const { return start_; }

  bool overallPassed() const {
    return overall_.count() > 0 && SteadyClock::now() - start_ >= overall_ - milliseconds(50);
  }

  // What a timeout in this phase means to the user.
  std::string timeoutCause(Phase phase) const {
    if (overallPassed())
      return "超过 " + formatDuration(overall_) + " 仍未完成，已放弃";
    return formatDuration(ownLimit(phase)) + causeText(phase);
  }

 private:
  milliseconds ownLimit(Phase phase) const {
    switch (phase) {
      case Phase::Connect: return handshake_;
      case Phase::Headers: return header_;
      case Phase::Read: return read_;
    }
    return milliseconds(0);
  }
  static const char* causeText(Phase phase) {
    switch (phase) {
      case Phase::Connect: return " 内没有连上服务器";
      case Phase::Headers: return " 内服务器没有响应";
      case Phase::Read: return " 内没有收到数据";
    }
    return "";
  }
  static milliseconds orNone(milliseconds m) { return m.count() > 0 ? m : kNoLimit; }
  milliseconds overall_, handshake_, header_, read_;
  SteadyClock::time_point start_;
};

void setTimeout(HINTERNET request, DWORD option, milliseconds value) {
  DWORD t = asTimeout(value);
  api().setOption(request, option, &t, sizeof t);
}

bool hasLineBreakOrNul(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// One exchange: its handles, its limits and its link to the caller's signal.
// Only the thread that made the request touches the handles; the signal and
// WinHTTP's callbacks only record what happened and wake that thread, which
// then closes the request itself. No handle is ever closed under a call that
// another thread is making on it.
class Exchange {
 public:
  explicit Exchange(const HttpRequest& request)
      : url_(request.url), limits_(request), cancel_(request.cancel),
        state_(std::make_shared<CallState>()) {}

  ~Exchange() {
    if (subscribed_) cancel_->unsubscribe(subscription_);
    closeRequest();
    if (connection) api().close(connection);
    if (session) api().close(session);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;

  Error failure(const std::string& cause, DWORD code = 0) const {
    return Error::make(httpFailure(url_, cause), code);
  }
  Error failed(DWORD code) const { return failure(errorText(code), code); }

  // Routes the request handle's notifications to onStatus and the caller's
  // signal to the waiting thread. False (with GetLastError) when WinHTTP
  // refuses the callback or the context.
  bool watch() {
    if (api().setStatusCallback(request, onStatus, kNotifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
      return false;
    state_->self = state_;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_.get());
    if (!api().setOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      DWORD code = GetLastError();
      state_->self.reset();  // no callback can know it
      SetLastError(code);
      return false;
    }
    if (cancel_) {
      subscription_ = cancel_->subscribe([state = state_] {
        {
          std::lock_guard<SlimLock> lock(state->sync);
          state->cancelled = true;
        }
        state->sync.wakeAll();
      });
      subscribed_ = true;
    }
    return true;
  }

  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(state_.get()); }
  const Limits& limits() const { return limits_; }

  // Issues one asynchronous call on the request. A call that WinHTTP refuses
  // at once ends the exchange.
  template <typename Issue>
  Error issue(Limits::Phase phase, Issue issue) {
    if (ended_) return *ended_;
    bool cancelledAlready;
    {
      std::lock_guard<SlimLock> lock(state_->sync);
      cancelledAlready = state_->cancelled;
      state_->done = false;
      state_->completion = 0;
      state_->error = 0;
      state_->count = 0;
    }
    // Never holding the lock: closing may call back on this very thread.
    if (cancelledAlready) return end(cancelled(), false);
    if (!issue(request)) {
      DWORD code = GetLastError();
      return end(callFailed(phase, code), false);  // refused at once: nothing in flight
    }
    return {};
  }

  // Waits until the call in flight completes or the caller's signal fires,
  // but not past `until`. True when either has happened.
  bool settleBy(SteadyClock::time_point until) {
    std::unique_lock<SlimLock> lock(state_->sync);
    while (!state_->done && !state_->cancelled) {
      if (SteadyClock::now() >= until) return false;
      state_->sync.waitUntil(until);
    }
    return true;
  }
  // The count of the call in flight once it has completed without an error.
  std::optional<DWORD> completedCount() {
    std::lock_guard<SlimLock> lock(state_->sync);
    if (!state_->done || state_->completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
      return std::nullopt;
    return state_->count;
  }

  // Waits for the call in flight to complete, or for the caller's signal or
  // the phase's limit, whichever comes first, and gives the completion's
  // count (bytes available or read). A call that writes into the caller's
  // buffer is waited for to its very end, so that nothing writes there once
  // this returns.
  Result<DWORD> await(Limits::Phase phase, SteadyClock::time_point phaseStart, bool usesBuffer) {
    if (ended_) return *ended_;
    std::unique_lock<SlimLock> lock(state_->sync);
    for (;;) {
      if (state_->done) break;
      if (state_->cancelled) {
        lock.unlock();
        return end(cancelled(), usesBuffer);
      }
      Limits::Phase now = current(phase);
      SteadyClock::time_point from =
          now == Limits::Phase::Headers && state_->sentAt ? *state_->sentAt : phaseStart;
      SteadyClock::time_point due = limits_.deadline(now, from);
      if (SteadyClock::now() >= due) {
        lock.unlock();
        return end(failure(limits_.timeoutCause(now), ERROR_WINHTTP_TIMEOUT), usesBuffer);
      }
      state_->sync.waitUntil(due);
    }
    if (state_->completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      DWORD code = state_->error;
      Limits::Phase now = current(phase);
      lock.unlock();
      return end(callFailed(now, code), false);
    }
    return state_->count;
  }

  // One call, issued and waited for.
  template <typename Issue>
  Result<DWORD> call(Limits::Phase phase, SteadyClock::time_point phaseStart, bool usesBuffer,
                     Issue issue) {
    if (Error refused = this->issue(phase, issue); refused.failed()) return refused;
    return await(phase, phaseStart, usesBuffer);
  }

  // The error already returned, for a read after the exchange has ended.
  const Error* ended() const { return ended_ ? &*ended_ : nullptr; }
  // Ends the exchange with e when no call is in flight.
  Error finish(Error e) { return end(std::move(e), false); }

 private:
  // The phase a wait is really in: the request may have left while the call
  // that sends it is still running (some implementations also wait for the
  // response headers inside it).
  Limits::Phase current(Limits::Phase phase) const {
    return phase == Limits::Phase::Connect && state_->sentAt ? Limits::Phase::Headers : phase;
  }

  Error cancelled() const { return failure("请求已取消", ERROR_WINHTTP_OPERATION_CANCELLED); }

  Error callFailed(Limits::Phase phase, DWORD code) {
    bool byCaller;
    DWORD secureFailure;
    {
      std::lock_guard<SlimLock> lock(state_->sync);
      byCaller = state_->cancelled;
      secureFailure = state_->secureFailure;
      if (phase == Limits::Phase::Connect && state_->sentAt) phase = Limits::Phase::Headers;
    }
    if (byCaller) return failure("请求已取消", code);
    if (isTimeout(code)) return failure(limits_.timeoutCause(phase), code);
    if (std::string why = certificateFailureText(secureFailure ? secureFailure : secureErrorFlags(code));
        !why.empty())
      return failure(errorText(code) + "：" + why, code);
    return failed(code);
  }

  // Ends the exchange with e. Closing the request is the documented way to
  // abort a call in flight; when that call fills the caller's buffer, wait
  // for WinHTTP to let go of the handle (where closing does not interrupt a
  // read, the receive timeout set on the handle ends it).
  Error end(Error e, bool usesBuffer) {
    closeRequest();
    if (usesBuffer) {
      std::unique_lock<SlimLock> lock(state_->sync);
      while (!state_->closed) state_->sync.wait();
    }
    ended_ = e;
    return e;
  }

  void closeRequest() {
    if (!request) return;
    HINTERNET closing = request;
    request = nullptr;
    api().close(closing);
  }

  std::string url_;
  Limits limits_;
  std::shared_ptr<Signal> cancel_;
  std::shared_ptr<CallState> state_;
  Signal::Subscription subscription_ = 0;
  bool subscribed_ = false;
  std::optional<Error> ended_;
};

// A read that has data waits this much longer at most for the pieces right
// behind it. Under some implementations WinHTTP hands a body over in small
// pieces, one wait each, so a fast stream comes as a quick succession of
// them; gathered, the caller handles a buffer at a time instead of a piece at
// a time, while data is never held back from it for longer than this.
constexpr milliseconds kGatherLimit{50};

// Reads take only what WinHTTP reports as arrived: some implementations hold
// a read until the whole buffer is full, which would hide a trickle of data
// from the stall watchdog and lose what came before a stall. A read waits for
// its first piece under the read limit, then takes the pieces that follow
// within kGatherLimit, and returns with the query for the next piece already
// in flight, so that WinHTTP receives it while the caller handles this data.
class Win32HttpBody final : public HttpBody {
 public:
  explicit Win32HttpBody(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    if (const Error* ended = exchange_->ended()) return *ended;
    using Phase = Limits::Phase;
    std::size_t filled = 0;
    SteadyClock::time_point gatherUntil;
    for (;;) {
      if (atEnd_) return filled;
      if (!querying_)
        if (Error refused = query(); refused.failed()) return handOver(filled, refused);
      if (filled == capacity || (filled > 0 && !exchange_->settleBy(gatherUntil))) return filled;
      Result<DWORD> available = exchange_->await(Phase::Read, queriedAt_, false);
      querying_ = false;
      if (!available.ok()) return handOver(filled, available.error);
      if (available.value == 0) {
        atEnd_ = true;
        continue;
      }
      std::size_t room = capacity - filled;
      DWORD want = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
      if (available.value < want) want = available.value;
      char* into = buffer + filled;
      Result<DWORD> got = exchange_->call(Phase::Read, SteadyClock::now(), true,
                                          [into, want](HINTERNET request) {
                                            return api().readData(request, into, want, nullptr);
                                          });
      if (!got.ok()) return handOver(filled, got.error);
      if (got.value == 0) {
        atEnd_ = true;
        continue;
      }
      if (exchange_->limits().overallPassed())
        return exchange_->finish(exchange_->failure(exchange_->limits().timeoutCause(Phase::Read),
                                                    ERROR_WINHTTP_TIMEOUT));
      if (filled == 0) gatherUntil = SteadyClock::now() + kGatherLimit;
      filled += got.value;
    }
  }

  std::size_t available() override {
    if (atEnd_ || !querying_ || exchange_->ended()) return 0;
    return exchange_->completedCount().value_or(0);
  }

 private:
  // Asks what has arrived, under the read limit from now.
  Error query() {
    milliseconds limit = exchange_->limits().timeoutFor(Limits::Phase::Read);
    // The same value is not set again for every piece.
    if (limit != receiveTimeout_) {
      setTimeout(exchange_->request, WINHTTP_OPTION_RECEIVE_TIMEOUT, limit);
      receiveTimeout_ = limit;
    }
    queriedAt_ = SteadyClock::now();
    Error refused = exchange_->issue(Limits::Phase::Read, [](HINTERNET request) {
      return api().queryDataAvailable(request, nullptr);
    });
    querying_ = refused.ok();
    return refused;
  }

  // What was read before a failure goes to the caller first; the exchange
  // has ended with the failure, so the next read returns it.
  static Result<std::size_t> handOver(std::size_t filled, const Error& failure) {
    if (filled > 0) return filled;
    return failure;
  }

  std::unique_ptr<Exchange> exchange_;
  bool querying_ = false;  // a query is in flight, or has completed and is not yet taken
  SteadyClock::time_point queriedAt_;
  bool atEnd_ = false;
  milliseconds receiveTimeout_{-1};  // as last set on the request
};

// One response header as sent, or nothing when the server sent none.
std::optional<std::wstring> headerText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  if (api().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                         &size, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!api().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                          WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

std::string certificateFailureText(std::uint32_t flags) {
  std::string text;
  auto add = [&](std::uint32_t mask, const char* sentence) {
    if (flags & mask) text += sentence;
  };
  // The clock first: a wrong date makes every certificate look bad.
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
      "证书显示已过期或尚未生效，通常是这台电脑的日期或时间不对：请在 Windows 设置里把日期和时间改对"
      "（打开「自动设置时间」）后重试。");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
          WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
      "证书不受信任，常见原因是安全软件或所在网络拦截了 HTTPS 连接：请暂时关闭安全软件的"
      "「HTTPS 扫描」或「网页防护」，或换一个网络（例如手机热点）后重试。");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
      "证书上的名称与网址不符，连接可能被网络拦截或转到了别处：请换一个网络（例如手机热点）后重试。");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
      "证书已被吊销：请换一个网络后重试；如果仍然如此，请联系客服。");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
      "无法确认证书有没有被吊销（吊销检查连不上）：请换一个网络后重试。");
  // No reason given: the likely ones, in the same order.
  if (text.empty())
    add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
        "安全连接（TLS）没能建立：请先确认这台电脑的日期和时间正确；安全软件的「HTTPS 扫描」"
        "或所在网络也可能拦截了连接，可暂时关闭它或换一个网络（例如手机热点）后重试。");
  return text;
}

Result<HttpResponse> Win32HttpClient::get(const HttpRequest& request) {
  const std::string& url = request.url;
  auto failure = [&url](const std::string& cause, DWORD code = 0) {
    return Error::make(httpFailure(url, cause), code);
  };

  // A pasted key with a line break inside must never become a second header.
  for (const auto& [name, value] : request.headers)
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
      return failure("请求头 " + quoted(name) + " 含有换行或空字符，请求没有发出");

  const WinHttp& http = api();
  if (DWORD code = http.library.error())
    return failure("无法加载 winhttp.dll：" + systemMessage(code), code);

  std::wstring wideUrl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
      parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!http.crackUrl(wideUrl.c_str(), 0, 0, &parts)) {
    DWORD code = GetLastError();
    return failure(errorText(code), code);
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  std::optional<ProxyServer> proxy;
  if (!request.direct) {
    auto chosen = proxyForURL(url, environmentVariable);
    if (!chosen.ok()) return failure(chosen.error.message());
    proxy = std::move(chosen.value);
  }

  auto exchange = std::make_unique<Exchange>(request);
  // Asynchronous, so that a call in flight can be abandoned by closing the
  // request handle, the way WinHTTP documents it.
  if (proxy) {
    std::wstring proxyName = widen(proxy->address());
    exchange->session = http.open(L"Kestrune/1.0", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                  proxyName.c_str(), WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  } else {
    exchange->session = http.open(L"Kestrune/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC);
  }
  if (!exchange->session) return exchange->failed(GetLastError());
  exchange->connection = http.connect(exchange->session, host.c_str(), parts.nPort, 0);
  if (!exchange->connection) return exchange->failed(GetLastError());
  // Certificate checks stay exactly as the system does them: no
  // SECURITY_FLAG_IGNORE_* is ever set here.
  exchange->request = http.openRequest(exchange->connection, L"GET", target.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       secure ? WINHTTP_FLAG_SECURE : 0);
  if (!exchange->request) return exchange->failed(GetLastError());
  if (!exchange->watch()) return exchange->failed(GetLastError());
  if (proxy && proxy->user) {
    std::wstring user = widen(*proxy->user), password = widen(proxy->password.value_or(""));
    http.setOption(exchange->request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                   static_cast<DWORD>(user.size()));
    http.setOption(exchange->request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                   static_cast<DWORD>(password.size()));
  }
  for (const auto& [name, value] : request.headers) {
    std::wstring line = widen(name + ": " + value);
    if (!http.addHeaders(exchange->request, line.c_str(), static_cast<DWORD>(line.size()),
                         WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return exchange->failed(GetLastError());
  }

  using Phase = Limits::Phase;
  const Limits& limits = exchange->limits();
  HINTERNET handle = exchange->request;
  // Some implementations fix the socket's timeouts when the request is sent,
  // so every phase's limit is set now.
  milliseconds connect = limits.timeoutFor(Phase::Connect);
  setTimeout(handle, WINHTTP_OPTION_CONNECT_TIMEOUT, connect);
  setTimeout(handle, WINHTTP_OPTION_SEND_TIMEOUT, connect);
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, limits.timeoutFor(Phase::Headers));
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, limits.timeoutFor(Phase::Read));

  DWORD_PTR context = exchange->context();
  Result<DWORD> sent = exchange->call(Phase::Connect, limits.start(), false, [context](HINTERNET h) {
    return api().send(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
  });
  if (!sent.ok()) {
    // The proxy itself cannot be reached: said with the variable that names
    // it, since "cannot connect" alone reads as if the server were down.
    const DWORD code = sent.error.systemCode();
    if (proxy && (code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED ||
                  code == ERROR_WINHTTP_NAME_NOT_RESOLVED))
      return failure("环境变量 " + proxy->variable + " 指定的代理 " + proxy->address() + " 没有响应（" +
                         errorText(code) + "）",
                     code);
    return sent.error;
  }
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, limits.timeoutFor(Phase::Headers));
  Result<DWORD> received =
      exchange->call(Phase::Headers, SteadyClock::now(), false,
                     [](HINTERNET h) { return api().receiveResponse(h, nullptr); });
  if (!received.ok()) return received.error;

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!http.queryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return exchange->finish(exchange->failed(GetLastError()));
  response.status = static_cast<int>(status);
  if (std::optional<std::wstring> length = headerText(handle, WINHTTP_QUERY_CONTENT_LENGTH)) {
    wchar_t* end = nullptr;
    long long value = wcstoll(length->c_str(), &end, 10);
    if (end != length->c_str() && value >= 0) response.contentLength = value;
  }
  if (std::optional<std::wstring> range = headerText(handle, WINHTTP_QUERY_CONTENT_RANGE))
    response.contentRange = narrow(*range);
  response.body = std::make_unique<Win32HttpBody>(std::move(exchange));
  return response;
}

}  // namespace kestrune::win32
