#include "platform/win32/http_win.h"

// clang-format off
#include "platform/win32/win32.h"
#include <winhttp.h>
// clang-format on

#include <mutex>

#include "platform/format.h"
#include "platform/proxy.h"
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
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           api().library.module(), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (!text.empty()) return narrow(text);
  if (const char* known = knownError(code)) return std::string(known) + "（错误 " + std::to_string(code) + "）";
  return systemMessage(code);
}

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// Long enough to mean "no limit" without relying on how an implementation
// reads 0 or -1.
constexpr milliseconds kNoLimit = std::chrono::hours(24);

// The handles of one exchange, shared with the cancellation callback, which
// may close the request from another thread to abort a blocked call.
struct Exchange {
  std::mutex mutex;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool cancelled = false;
  bool expired = false;  // the overall limit ran out

  void cancel() { abort(false); }
  void expire() { abort(true); }
  void abort(bool byDeadline) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) return;
    cancelled = true;
    expired = byDeadline;
    if (request) {
      api().close(request);
      request = nullptr;
    }
  }
  bool hasExpired() {
    std::lock_guard<std::mutex> lock(mutex);
    return expired;
  }
  // The request handle for one call, or null once cancelled.
  HINTERNET current() {
    std::lock_guard<std::mutex> lock(mutex);
    return cancelled ? nullptr : request;
  }
  ~Exchange() {
    std::lock_guard<std::mutex> lock(mutex);
    if (request) api().close(request);
    if (connection) api().close(connection);
    if (session) api().close(session);
  }
};

// One request's limits, turned into per-call timeouts so that each limit holds
// even where closing a handle does not interrupt a blocked call.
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
    milliseconds limit = kNoLimit;
    switch (phase) {
      case Phase::Connect: limit = orNone(handshake_); break;
      case Phase::Headers: limit = orNone(header_); break;
      case Phase::Read: limit = orNone(read_); break;
    }
    if (overall_.count() > 0) {
      auto left = std::chrono::duration_cast<milliseconds>(start_ + overall_ - SteadyClock::now());
      if (left < milliseconds(1)) left = milliseconds(1);
      if (left < limit) limit = left;
    }
    return limit;
  }

  bool overallPassed() const {
    return overall_.count() > 0 && SteadyClock::now() - start_ >= overall_ - milliseconds(50);
  }

  // What a timeout in this phase means to the user.
  std::string timeoutCause(Phase phase) const {
    if (overallPassed())
      return "超过 " + formatDuration(overall_) + " 仍未完成，已放弃";
    switch (phase) {
      case Phase::Connect: return formatDuration(handshake_) + " 内没有连上服务器";
      case Phase::Headers: return formatDuration(header_) + " 内服务器没有响应";
      case Phase::Read: return formatDuration(read_) + " 内没有收到数据";
    }
    return "超时";
  }

 private:
  static milliseconds orNone(milliseconds m) { return m.count() > 0 ? m : kNoLimit; }
  milliseconds overall_, handshake_, header_, read_;
  SteadyClock::time_point start_;
};

DWORD asTimeout(milliseconds m) {
  return static_cast<DWORD>(m.count() > 0x7fffffff ? 0x7fffffff : m.count());
}

void setTimeout(HINTERNET request, DWORD option, milliseconds value) {
  DWORD t = asTimeout(value);
  api().setOption(request, option, &t, sizeof t);
}

bool hasLineBreakOrNul(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

class Win32HttpBody final : public HttpBody {
 public:
  Win32HttpBody(std::shared_ptr<Exchange> exchange, std::shared_ptr<Signal> cancel,
                Signal::Subscription subscription, std::shared_ptr<Signal> done,
                HttpRequest request, Limits limits)
      : exchange_(std::move(exchange)),
        cancel_(std::move(cancel)),
        subscription_(subscription),
        done_(std::move(done)),
        request_(std::move(request)),
        limits_(limits) {}

  ~Win32HttpBody() override {
    if (cancel_) cancel_->unsubscribe(subscription_);
    if (done_) done_->fire();
  }

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    HINTERNET request = exchange_->current();
    if (!request) return aborted(0);
    // Where the implementation takes the timeout per call, this bounds the
    // read exactly; elsewhere the value set before sending does.
    setTimeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, limits_.timeoutFor(Limits::Phase::Read));
    // Ask what has arrived and take only that: some implementations hold a
    // read until the whole buffer is full, which would hide a trickle of data
    // from the stall watchdog and lose what came before a stall.
    DWORD available = 0;
    if (!api().queryDataAvailable(request, &available)) return readFailed();
    if (available == 0) return static_cast<std::size_t>(0);
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    if (available < want) want = available;
    DWORD got = 0;
    if (api().readData(request, buffer, want, &got)) {
      if (got > 0 && limits_.overallPassed()) return failure(limits_.timeoutCause(Limits::Phase::Read));
      return static_cast<std::size_t>(got);
    }
    return readFailed();
  }

 private:
  Error readFailed() const {
    DWORD code = GetLastError();
    if (exchange_->current() == nullptr) return aborted(code);
    if (isTimeout(code)) return failure(limits_.timeoutCause(Limits::Phase::Read), code);
    return failure(errorText(code), code);
  }

  Error failure(const std::string& cause, DWORD code = 0) const {
    return Error::make(httpFailure(request_.url, cause), code);
  }
  Error aborted(DWORD code) const {
    if (exchange_->hasExpired()) return failure(limits_.timeoutCause(Limits::Phase::Read), code);
    return failure("请求已取消", code);
  }

  std::shared_ptr<Exchange> exchange_;
  std::shared_ptr<Signal> cancel_;
  Signal::Subscription subscription_;
  std::shared_ptr<Signal> done_;
  HttpRequest request_;
  Limits limits_;
};

std::optional<std::string> environmentValue(const std::string& name) {
  std::wstring wide = widen(name);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), n));
  return narrow(value);
}

}  // namespace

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

  // Shared with the cancellation callback, which may still be running on the
  // firing thread after we have unsubscribed.
  auto exchange = std::make_shared<Exchange>();
  auto chosen = proxyForURL(url, environmentValue);
  if (!chosen.ok()) return failure(chosen.error.message());
  const std::optional<ProxyServer>& proxy = chosen.value;
  if (proxy) {
    std::wstring proxyName = widen(proxy->address());
    exchange->session = http.open(L"Kestrune/1.0", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                  proxyName.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    exchange->session = http.open(L"Kestrune/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!exchange->session) {
    DWORD code = GetLastError();
    return failure(errorText(code), code);
  }
  exchange->connection = http.connect(exchange->session, host.c_str(), parts.nPort, 0);
  if (!exchange->connection) {
    DWORD code = GetLastError();
    return failure(errorText(code), code);
  }
  // Certificate checks stay exactly as the system does them: no
  // SECURITY_FLAG_IGNORE_* is ever set here.
  exchange->request = http.openRequest(exchange->connection, L"GET", target.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       secure ? WINHTTP_FLAG_SECURE : 0);
  if (!exchange->request) {
    DWORD code = GetLastError();
    return failure(errorText(code), code);
  }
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
                         WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      DWORD code = GetLastError();
      return failure(errorText(code), code);
    }
  }

  // From here a fired signal closes the request, aborting whatever blocks.
  Exchange* shared = exchange.get();
  Signal::Subscription subscription = 0;
  if (request.cancel) subscription = request.cancel->subscribe([exchange] { exchange->cancel(); });
  auto unsubscribe = [&] {
    if (request.cancel) request.cancel->unsubscribe(subscription);
  };

  // The overall limit also closes the request when it runs out, which ends a
  // blocked call at once where closing interrupts it; the timeouts below
  // bound it everywhere else.
  auto done = std::make_shared<Signal>();
  if (request.overallLimit.count() > 0) {
    runInBackground([exchange, done, limit = request.overallLimit] {
      if (!done->waitFor(limit)) exchange->expire();
    });
  }

  Limits limits(request);
  auto callFailed = [&](Limits::Phase phase) {
    DWORD code = GetLastError();
    unsubscribe();
    done->fire();
    if (shared->current() == nullptr && !shared->hasExpired()) return failure("请求已取消", code);
    if (shared->hasExpired() || isTimeout(code)) return failure(limits.timeoutCause(phase), code);
    return failure(errorText(code), code);
  };

  HINTERNET handle = shared->current();
  if (!handle) return callFailed(Limits::Phase::Connect);
  // Some implementations fix the socket's timeouts when the request is sent,
  // so every phase's limit is set now.
  milliseconds connect = limits.timeoutFor(Limits::Phase::Connect);
  setTimeout(handle, WINHTTP_OPTION_CONNECT_TIMEOUT, connect);
  setTimeout(handle, WINHTTP_OPTION_SEND_TIMEOUT, connect);
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
             limits.timeoutFor(Limits::Phase::Headers));
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, limits.timeoutFor(Limits::Phase::Read));
  if (!http.send(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return callFailed(Limits::Phase::Connect);

  handle = shared->current();
  if (!handle) return callFailed(Limits::Phase::Headers);
  setTimeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
             limits.timeoutFor(Limits::Phase::Headers));
  if (!http.receiveResponse(handle, nullptr)) return callFailed(Limits::Phase::Headers);

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!http.queryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return callFailed(Limits::Phase::Headers);
  response.status = static_cast<int>(status);
  wchar_t length[32] = {};
  size = sizeof length;
  if (http.queryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                        &size, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    long long value = wcstoll(length, &end, 10);
    if (end != length && value >= 0) response.contentLength = value;
  }
  // Asked for its size first: the value is the server's, of any length.
  DWORD rangeBytes = 0;
  if (!http.queryHeaders(handle, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                         WINHTTP_NO_OUTPUT_BUFFER, &rangeBytes, WINHTTP_NO_HEADER_INDEX) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::wstring range(rangeBytes / sizeof(wchar_t) + 1, L'\0');
    rangeBytes = static_cast<DWORD>(range.size() * sizeof(wchar_t));
    if (http.queryHeaders(handle, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                          range.data(), &rangeBytes, WINHTTP_NO_HEADER_INDEX)) {
      range.resize(rangeBytes / sizeof(wchar_t));
      response.contentRange = narrow(range);
    }
  }
  response.body = std::make_unique<Win32HttpBody>(exchange, request.cancel, subscription, done,
                                                  request, limits);
  return response;
}

}  // namespace kestrune::win32
