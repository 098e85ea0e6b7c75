// The WinHTTP client against the local HTTPS server and proxy that the test
// script starts (their ports come in through the environment of this test
// program only).
#include "platform/win32/http_win.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "driver.h"
#include "platform/win32/wide.h"

// clang-format off
#include "platform/win32/win32.h"
#include <winhttp.h>
// clang-format on

namespace kestrune {
namespace {

using namespace kestrune::testing;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::string testPort(const char* name) {
  wchar_t value[16] = {};
  GetEnvironmentVariableW(win32::widen(name).c_str(), value, 16);
  return win32::narrow(value);
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testPort("KESTRUNE_TEST_HTTPS_PORT");
    proxyPort = testPort("KESTRUNE_TEST_PROXY_PORT");
    untrustedPort = testPort("KESTRUNE_TEST_UNTRUSTED_PORT");
    expiredPort = testPort("KESTRUNE_TEST_EXPIRED_PORT");
    wrongNamePort = testPort("KESTRUNE_TEST_WRONG_NAME_PORT");
    ASSERT_FALSE(port.empty()) << "run through scripts/test.sh, which starts the test servers";
    for (const wchar_t* name : {L"HTTPS_PROXY", L"https_proxy", L"NO_PROXY", L"no_proxy"})
      SetEnvironmentVariableW(name, nullptr);
  }
  void TearDown() override {
    for (const wchar_t* name : {L"HTTPS_PROXY", L"https_proxy", L"NO_PROXY", L"no_proxy"})
      SetEnvironmentVariableW(name, nullptr);
  }

  // By name: the certificate names localhost (Wine does not match IP addresses
  // against a certificate's names).
  std::string url(const std::string& path) const { return "https://localhost:" + port + path; }

  // The whole body, or the first error.
  static Result<std::string> readAll(HttpBody& body) {
    std::string all;
    char buffer[16384];
    for (;;) {
      auto got = body.read(buffer, sizeof buffer);
      if (!got.ok()) return got.error;
      if (got.value == 0) return all;
      all.append(buffer, got.value);
    }
  }

  win32::Win32HttpClient client;
  std::string port, proxyPort, untrustedPort, expiredPort, wrongNamePort;
};

TEST_F(HttpTest, StatusCodesAndBodiesComeThroughUnchanged) {
  for (int status : {200, 201, 204, 401, 403, 404, 429, 500}) {
    HttpRequest request;
    request.url = url("/status/" + std::to_string(status));
    auto response = client.get(request);
    ASSERT_TRUE(response.ok()) << response.error.message();
    EXPECT_EQ(response.value.status, status);
    if (status == 204) continue;  // no body by definition
    std::string expected = "status " + std::to_string(status);
    EXPECT_EQ(response.value.contentLength, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(readAll(*response.value.body).value, expected);
  }
}

TEST_F(HttpTest, LargeBodyIsReadInChunksInOrder) {
  HttpRequest request;
  request.url = url("/bytes?n=1000003");
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  EXPECT_EQ(response.value.contentLength, 1000003);
  auto body = readAll(*response.value.body);
  ASSERT_TRUE(body.ok()) << body.error.message();
  ASSERT_EQ(body.value.size(), 1000003u);
  for (size_t i = 0; i < body.value.size(); i += 4099)
    ASSERT_EQ(static_cast<unsigned char>(body.value[i]), i % 256) << i;
}

TEST_F(HttpTest, TheContentRangeComesThroughAsSent) {
  // A long value too: its length is the server's, not a buffer's.
  const std::string longValue(400, 'z');
  struct Case {
    const char* what;
    std::string path;
    std::string range;  // the request's Range header, if any
    int status;
    std::optional<std::string> contentRange;
  };
  const Case cases[] = {
      {"a resumed file", "/file/content-range?n=1000", "bytes=100-", 206, "bytes 100-999/1000"},
      {"a whole file", "/file/content-range?n=1000", "", 200, std::nullopt},
      {"a long value", "/content-range?v=" + longValue, "", 206, longValue},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = url(c.path);
    if (!c.range.empty()) request.headers = {{"Range", c.range}};
    auto response = client.get(request);
    ASSERT_TRUE(response.ok()) << c.what << ": " << response.error.message();
    EXPECT_EQ(response.value.status, c.status) << c.what;
    EXPECT_EQ(response.value.contentRange, c.contentRange) << c.what;
  }
}

TEST_F(HttpTest, HeadersAreSentAsGiven) {
  HttpRequest request;
  request.url = url("/echo-headers");
  request.headers = {{"Authorization", "Bearer sk-with space"}, {"Range", "bytes=10485760-"}};
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  std::string echoed = readAll(*response.value.body).value;
  EXPECT_NE(echoed.find("Authorization: Bearer sk-with space"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("Range: bytes=10485760-"), std::string::npos) << echoed;
}

TEST_F(HttpTest, HeaderWithLineBreakIsRefusedBeforeConnecting) {
  for (std::string value : {std::string("sk-abc\r\nX-Evil: 1"), std::string("sk-abc\n"),
                            std::string("sk-a\0b", 6)}) {
    HttpRequest request;
    // Nothing listens on port 1: had anything been sent, the error would be
    // about the connection instead.
    request.url = "https://127.0.0.1:1/v1/models";
    request.headers = {{"Authorization", "Bearer " + value}};
    auto response = client.get(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error.message(),
              "Get \"https://127.0.0.1:1/v1/models\": 请求头 \"Authorization\" "
              "含有换行或空字符，请求没有发出");
  }
}

TEST_F(HttpTest, TransportFailureNamesTheUrl) {
  HttpRequest request;
  request.url = "https://127.0.0.1:1/v1/models";
  auto response = client.get(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error.message().rfind("Get \"https://127.0.0.1:1/v1/models\": ", 0), 0u)
      << response.error.message();
  EXPECT_GT(response.error.message().size(), 40u);  // a cause follows
}

TEST_F(HttpTest, UntrustedCertificateIsRefused) {
  // Same name, same routes, but a self-signed certificate nobody trusts.
  HttpRequest request;
  request.url = "https://localhost:" + untrustedPort + "/status/200";
  auto response = client.get(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error.message().rfind("Get \"" + request.url + "\": ", 0), 0u);
}

// A refused certificate is explained by what WinHTTP said about it. Windows
// gives the reason, in SECURE_FAILURE's flags or the error number, and each
// reason has its own sentence (CertificateFailureText below). Wine 8 says only
// that the channel failed, for all three (error 12157 and no SECURE_FAILURE),
// so here each gets the text for error 12157 and the likely reasons.
TEST_F(HttpTest, ARefusedCertificateSaysWhy) {
  // Wine's winhttp.dll carries no text for 12157: the program's own stands in.
  const std::string channelFailed = "安全连接（TLS）建立失败（错误 12157）";
  const std::string likelyReasons =
      "安全连接（TLS）没能建立：请先确认这台电脑的日期和时间正确；安全软件的「HTTPS 扫描」"
      "或所在网络也可能拦截了连接，可暂时关闭它或换一个网络（例如手机热点）后重试。";
  struct Case {
    const char* what;
    std::string port;
  };
  const Case cases[] = {
      {"not trusted", untrustedPort},
      {"expired", expiredPort},
      {"another name", wrongNamePort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.port.empty());
    HttpRequest request;
    request.url = "https://localhost:" + c.port + "/status/200";
    auto response = client.get(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error.systemCode(), 12157u);
    EXPECT_EQ(response.error.message(), "Get \"" + request.url + "\": " + channelFailed + "：" + likelyReasons);
  }
}

// One sentence per reason, the clock first; nothing for no known flag.
TEST(CertificateFailureText, ExplainsEachReasonClockFirst) {
  const std::string clock = win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
  const std::string trust = win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
  const std::string name = win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
  const std::string revoked = win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
  EXPECT_NE(clock.find("日期或时间不对"), std::string::npos);
  EXPECT_NE(trust.find("安全软件或所在网络拦截了 HTTPS"), std::string::npos);
  EXPECT_NE(name.find("名称与网址不符"), std::string::npos);
  EXPECT_NE(revoked.find("已被吊销"), std::string::npos);
  EXPECT_EQ(win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT), trust);
  EXPECT_EQ(win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
                                   WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID),
            clock + name);
  EXPECT_EQ(win32::certificateFailureText(0), "");
  // The likely reasons only when none is given.
  const std::string channel =
      win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);
  EXPECT_NE(channel.find("日期和时间正确"), std::string::npos);
  EXPECT_EQ(win32::certificateFailureText(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR |
                                          WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED),
            revoked);
}

struct LimitCase {
  const char* path;
  milliseconds HttpRequest::*limit;
  const char* cause;
  bool failsOnRead;
};

TEST_F(HttpTest, EachLimitHoldsToAboutItsOwnLength) {
  const LimitCase cases[] = {
      {"/stall-headers?ms=20000", &HttpRequest::headerLimit, "1s 内服务器没有响应", false},
      {"/stall-body?ms=20000", &HttpRequest::readLimit, "1s 内没有收到数据", true},
      {"/stall-headers?ms=20000", &HttpRequest::overallLimit, "超过 1s 仍未完成，已放弃", false},
      {"/stall-body?ms=20000", &HttpRequest::overallLimit, "超过 1s 仍未完成，已放弃", true},
  };
  // The server is silent for 20 s and no other limit is set: well under that
  // is this limit's doing, however slowly this machine runs.
  for (const LimitCase& c : cases) {
    HttpRequest request;
    request.url = url(c.path);
    request.*c.limit = milliseconds(1000);
    auto start = SteadyClock::now();
    auto response = client.get(request);
    Error error = response.error;
    if (response.ok()) {
      EXPECT_TRUE(c.failsOnRead) << c.path;
      error = readAll(*response.value.body).error;
    } else {
      EXPECT_FALSE(c.failsOnRead) << c.path;
    }
    auto took = SteadyClock::now() - start;
    EXPECT_EQ(error.message(), "Get \"" + request.url + "\": " + c.cause) << c.path;
    EXPECT_GE(took, milliseconds(900)) << c.path;
    EXPECT_LT(took, milliseconds(10000)) << c.path;
  }
}

TEST_F(HttpTest, FiredSignalAbortsABlockedRead) {
  HttpRequest request;
  request.url = url("/stall-body?ms=20000");
  request.readLimit = milliseconds(2000);  // bounds the read where closing cannot interrupt it
  request.cancel = std::make_shared<Signal>();
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  std::thread firer([&] {
    std::this_thread::sleep_for(milliseconds(300));
    request.cancel->fire();
  });
  auto start = SteadyClock::now();
  auto body = readAll(*response.value.body);
  auto took = SteadyClock::now() - start;
  firer.join();
  ASSERT_FALSE(body.ok());
  // Not the read limit's message: the signal ended it, well before the
  // server's 20 s of silence.
  EXPECT_EQ(body.error.message(), "Get \"" + request.url + "\": 请求已取消");
  EXPECT_LT(took, milliseconds(10000));

  // Fired before the request starts: nothing is attempted.
  auto again = client.get(request);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error.message(), "Get \"" + request.url + "\": 请求已取消");
}

struct CancelCase {
  const char* path;
  bool whileReadingBody;  // false: while waiting for the headers
};

TEST_F(HttpTest, FiredSignalEndsTheRequestAtOnceWhereverItStands) {
  // The server would answer only after 30 s, and every limit is longer still:
  // only the signal can end these requests early.
  const CancelCase cases[] = {
      {"/stall-headers?ms=30000", false},
      {"/stall-body?ms=30000", true},
  };
  // A first exchange loads the TLS stack, so that each request below is where
  // its case says when the signal fires.
  HttpRequest first;
  first.url = url("/status/200");
  ASSERT_TRUE(client.get(first).ok());

  for (const CancelCase& c : cases) {
    HttpRequest request;
    request.url = url(c.path);
    request.handshakeLimit = request.headerLimit = request.readLimit = milliseconds(40000);
    request.cancel = std::make_shared<Signal>();
    SteadyClock::time_point firedAt;
    std::thread firer;
    auto fireSoon = [&] {
      firer = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(500));
        firedAt = SteadyClock::now();
        request.cancel->fire();
      });
    };
    if (!c.whileReadingBody) fireSoon();
    auto response = client.get(request);
    Error error = response.error;
    if (response.ok()) {
      EXPECT_TRUE(c.whileReadingBody) << c.path;
      if (!firer.joinable()) fireSoon();
      error = readAll(*response.value.body).error;
    } else {
      EXPECT_FALSE(c.whileReadingBody) << c.path;
    }
    auto ended = SteadyClock::now();
    if (firer.joinable()) firer.join();
    EXPECT_EQ(error.message(), "Get \"" + request.url + "\": 请求已取消") << c.path;
    EXPECT_LT(ended - firedAt, milliseconds(10000)) << c.path;
  }
}

TEST_F(HttpTest, SignalFiredAfterTheRequestEndedChangesNothing) {
  // Fired while the finished response is still held, and after it is gone.
  for (bool stillHeld : {true, false}) {
    HttpRequest request;
    request.url = url("/bytes?n=20000");
    request.readLimit = milliseconds(5000);
    request.cancel = std::make_shared<Signal>();
    auto response = client.get(request);
    ASSERT_TRUE(response.ok()) << response.error.message();
    auto body = readAll(*response.value.body);
    ASSERT_TRUE(body.ok()) << body.error.message();
    EXPECT_EQ(body.value.size(), 20000u);
    if (!stillHeld) response.value.body.reset();
    request.cancel->fire();
    response.value.body.reset();

    // The client goes on serving requests.
    HttpRequest next;
    next.url = url("/status/200");
    auto again = client.get(next);
    ASSERT_TRUE(again.ok()) << again.error.message();
    EXPECT_EQ(readAll(*again.value.body).value, "status 200");
  }
}

TEST_F(HttpTest, WhatHasArrivedIsReturnedWithoutWaitingForMore) {
  // The server sends the first 10 bytes, then nothing for 20 s: a read that
  // waited for more would come back with more, or not within the 10 s.
  HttpRequest request;
  request.url = url("/stall-body?ms=20000");
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  auto start = SteadyClock::now();
  char buffer[16384];
  auto got = response.value.body->read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok()) << got.error.message();
  EXPECT_EQ(std::string(buffer, got.value), "{\"data\":[ ");
  EXPECT_LT(SteadyClock::now() - start, milliseconds(10000));
}

TEST_F(HttpTest, PiecesComingInQuickSuccessionAreReadTogether) {
  // WinHTTP may hand the body over in pieces of 8 or 16 KiB; the server sends
  // all of it at once, so one read takes many of them.
  HttpRequest request;
  request.url = url("/bytes?n=200000");
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  std::vector<char> buffer(256 * 1024);
  auto got = response.value.body->read(buffer.data(), buffer.size());
  ASSERT_TRUE(got.ok()) << got.error.message();
  EXPECT_GT(got.value, 16384u);
}

TEST_F(HttpTest, AvailableTellsWhatHasArrivedSinceTheLastRead) {
  // The server sends 10 bytes, nothing for 3 s, then the other 990.
  HttpRequest request;
  request.url = url("/stall-body?ms=3000");
  request.readLimit = milliseconds(20000);
  auto response = client.get(request);
  ASSERT_TRUE(response.ok()) << response.error.message();
  HttpBody& body = *response.value.body;
  char buffer[16384];
  auto got = body.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok()) << got.error.message();
  EXPECT_EQ(got.value, 10u);
  EXPECT_EQ(body.available(), 0u);  // within the pause

  // However late this thread wakes, what it sees once anything is there is
  // all that came.
  ASSERT_TRUE(waitUntil([&] { return body.available() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(body.available(), 990u);
  got = body.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok()) << got.error.message();
  EXPECT_EQ(std::string(buffer, got.value), std::string(989, ' ') + "]");
  EXPECT_EQ(body.available(), 0u);  // the end
  got = body.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok()) << got.error.message();
  EXPECT_EQ(got.value, 0u);
}

struct RangeCase {
  const char* range;  // the Range header sent, or none
  int status;
  std::optional<std::string> contentRange;
};

TEST_F(HttpTest, ContentRangeIsReportedAsSent) {
  const RangeCase cases[] = {
      {nullptr, 200, std::nullopt},
      {"bytes=10-", 206, "bytes 10-99/100"},
      {"bytes=100-", 416, "bytes */100"},
  };
  for (const RangeCase& c : cases) {
    HttpRequest request;
    request.url = url("/file/content-range?n=100");
    if (c.range) request.headers = {{"Range", c.range}};
    auto response = client.get(request);
    ASSERT_TRUE(response.ok()) << response.error.message();
    EXPECT_EQ(response.value.status, c.status) << (c.range ? c.range : "-");
    EXPECT_EQ(response.value.contentRange, c.contentRange) << (c.range ? c.range : "-");
  }
}

TEST_F(HttpTest, ProxyFromTheEnvironmentAndNoProxyBypass) {
  // Only the proxy can resolve this name, so success means it went through it.
  HttpRequest request;
  request.url = "https://relay.kestrune.test:" + port + "/json/ok";
  SetEnvironmentVariableW(L"HTTPS_PROXY", win32::widen("http://127.0.0.1:" + proxyPort).c_str());
  auto viaProxy = client.get(request);
  ASSERT_TRUE(viaProxy.ok()) << viaProxy.error.message();
  EXPECT_EQ(viaProxy.value.status, 200);
  EXPECT_NE(readAll(*viaProxy.value.body).value.find("claude-sonnet-4-6"), std::string::npos);

  SetEnvironmentVariableW(L"NO_PROXY", L"example.com, .kestrune.test");
  auto direct = client.get(request);
  EXPECT_FALSE(direct.ok());

  // Loopback is never proxied, even with a proxy that does not exist.
  SetEnvironmentVariableW(L"NO_PROXY", nullptr);
  SetEnvironmentVariableW(L"HTTPS_PROXY", L"http://127.0.0.1:1");
  HttpRequest local;
  local.url = url("/status/200");
  auto response = client.get(local);
  ASSERT_TRUE(response.ok()) << response.error.message();
  EXPECT_EQ(response.value.status, 200);
}

// A proxy program that is not running: the failure names the variable and
// the proxy, and says that it does not answer. Asked to go direct, the
// client does not try the proxy at all (only the proxy resolves the name,
// so the direct request fails on the name, not on the proxy).
TEST_F(HttpTest, AProxyThatDoesNotAnswerIsNamed) {
  HttpRequest request;
  request.url = "https://relay.kestrune.test:" + port + "/json/ok";
  request.overallLimit = std::chrono::seconds(20);
  SetEnvironmentVariableW(L"HTTPS_PROXY", L"http://127.0.0.1:1");
  auto refused = client.get(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error.message().rfind("Get \"" + request.url + "\": 环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:1 没有响应（", 0),
            0u)
      << refused.error.message();
  request.direct = true;
  auto direct = client.get(request);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error.message().find("代理"), std::string::npos) << direct.error.message();
}

}  // namespace
}  // namespace kestrune
