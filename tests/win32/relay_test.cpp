// The relay check end to end through WinHTTP: the local stand-in for the relay
// answers by the key it is sent (see tests/servers/test_servers.py).
#include <gtest/gtest.h>

#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "driver.h"
#include "platform/win32/http_win.h"
#include "platform/win32/wide.h"
#include "relay/model_catalogue.h"
#include "replies/relay_reply.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using std::chrono::milliseconds;

// Checks fetchModels against a local HTTPS server through the real WinHTTP client, while the
// files, clock and dialogs behind the log are in-memory doubles whose text can be compared
// exactly. The port comes from the process environment, and the key a test passes selects the
// server's answer. SetUp builds the base URL that fetch and seen share, so neither works before it
// has run.
std::string variable(const wchar_t* name) {
  // Zero-filled so that an unset variable, for which Windows writes nothing here, reads as an
  // empty string; SetUp relies on that.
  wchar_t value[64] = {};
  GetEnvironmentVariableW(name, value, 64);
  return win32::narrow(value);
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = variable(L"KESTRUNE_TEST_HTTPS_PORT");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a base
    // URL lacking its port.
    ASSERT_FALSE(port.empty()) << "run through scripts/test.sh, which starts the test servers";
    base = "https://localhost:" + port;
  }
  void TearDown() override {
    // A null value removes the variable from the process, so a proxy set by one test does not
    // reach the next. TearDown also runs after a failed assertion.
    for (const wchar_t* name : {L"HTTPS_PROXY", L"NO_PROXY"}) SetEnvironmentVariableW(name, nullptr);
  }

  ModelList fetch(const std::string& key, milliseconds limit = milliseconds(20000)) {
    return fetchModels(http, log, key, limit, base);
  }
  // Asks the server for its request count. KeyWithALineBreakIsNeverSent passes only if the /seen
  // requests themselves are not counted. A body that does not start with a number makes std::stoi
  // throw, which fails the test.
  int seen() {
    HttpRequest request;
    request.url = base + "/seen";
    auto response = http.get(request);
    char buffer[32];
    auto got = response.value.body->read(buffer, sizeof buffer);
    return std::stoi(std::string(buffer, got.value));
  }

  win32::Win32HttpClient http;
  MemoryFiles files;
  FixedClock clock;
  ScriptedDialogs dialogs;
  // Declared after the doubles it is built from, since members are initialised in declaration
  // order. "L" is the name under which log text appears in files.files.
  Diagnostics log{files, clock, dialogs, "L"};
  std::string port, base;
};

// Which status means what is the catalogue's own test; through WinHTTP, a
// refusal of the key and any other status still reach it as sent (the
// statuses themselves: HttpTest.StatusCodesAndBodiesComeThroughUnchanged).
TEST_F(RelayTest, ARefusedKeyAndAnotherStatusAreToldApart) {
  struct Case {
    const char* key;
    bool rejected;
    std::string message;
  };
  // The relay's own words come along: its JSON error, or a block page's title.
  const Case cases[] = {
      {"sk-status-401", true, "Key 无效或已被禁用（HTTP 401）\n" + meaningText(ReplyMeaning::Key) + "\n中转服务的原话：refused"},
      {"sk-status-500", false, "HTTP 500\n" + meaningText(ReplyMeaning::RelayFault) + "\n中转服务的原话：refused"},
      {"sk-page-403", false,
       "HTTP 403\n" + meaningText(ReplyMeaning::Blocked) + "\n中转服务的原话：Attention Required! | Cloudflare"},
  };
  for (const Case& c : cases) {
    ModelList list = fetch(c.key);
    EXPECT_EQ(list.keyRejected, c.rejected) << c.key;
    EXPECT_EQ(list.error.message(), c.message) << c.key;
    EXPECT_TRUE(list.ids.empty());
  }
  EXPECT_TRUE(files.files.empty());  // failures are not logged
}

TEST_F(RelayTest, BodiesOfA200) {
  struct Case {
    const char* body;
    std::vector<std::string> ids;
    bool fails;
  };
  // Order, duplicates and empty ids must survive, so "ordered" yields six ids. Null, missing or
  // empty data is a success with no ids, while a body that cannot be read as a model list is a
  // failure without blaming the key.
  const Case cases[] = {
      {"ok", {"claude-sonnet-4-6"}, false},
      {"ordered", {"b", "a", "b", "", "", ""}, false},
      {"trailing", {"claude-opus-4-7"}, false},
      {"null-data", {}, false},
      {"missing-data", {}, false},
      {"empty-data", {}, false},
      {"html", {}, true},
      {"empty", {}, true},
      {"numeric-id", {}, true},
  };
  for (const Case& c : cases) {
    // Each success adds a log line, so the previous case's line must go before the exact
    // comparison below.
    files.files.clear();
    ModelList list = fetch(std::string("sk-body-") + c.body);
    EXPECT_EQ(list.error.failed(), c.fails) << c.body << ": " << list.error.message();
    EXPECT_FALSE(list.keyRejected) << c.body;
    EXPECT_EQ(list.ids, c.ids) << c.body;
    if (!c.fails) {
      EXPECT_EQ(files.files["L"], "[15:04:05.040] Key 验证通过，可用模型 " +
                                      std::to_string(c.ids.size()) + " 个\n")
          << c.body;
    }
  }
}

// The stand-in is silent for 20 s after the first bytes: well under that is
// the limit's doing.
TEST_F(RelayTest, BodyStalledPastTheLimitIsANetworkFailure) {
  auto start = std::chrono::steady_clock::now();
  ModelList list = fetch("sk-stall-body", milliseconds(1000));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(list.keyRejected);
  EXPECT_EQ(list.error.message(),
            "Get \"" + base + "/v1/models\": 超过 1s 仍未完成，已放弃");
  // Halfway between the 1 s limit and the server's 20 s silence, which leaves room for a slow
  // machine.
  EXPECT_LT(took, milliseconds(10000));
}

TEST_F(RelayTest, ThroughTheProxyAndAroundIt) {
  // Only the proxy resolves this name.
  std::string proxied = "https://relay.kestrune.test:" + port;
  // The client was constructed with the fixture, so this passes only if the proxy setting is read
  // after construction.
  SetEnvironmentVariableW(L"HTTPS_PROXY",
                          win32::widen("http://127.0.0.1:" + variable(L"KESTRUNE_TEST_PROXY_PORT")).c_str());
  ModelList list = fetchModels(http, log, "sk-good-key-1", milliseconds(20000), proxied);
  EXPECT_TRUE(list.error.ok()) << list.error.message();
  EXPECT_EQ(list.ids, std::vector<std::string>{"claude-sonnet-4-6"});

  // HTTPS_PROXY is still set; the parent domain listed here must exempt relay.kestrune.test. The
  // direct attempt then cannot resolve the name, so failure is the proof that the proxy was
  // bypassed.
  SetEnvironmentVariableW(L"NO_PROXY", L"kestrune.test");
  list = fetchModels(http, log, "sk-good-key-1", milliseconds(20000), proxied);
  EXPECT_TRUE(list.error.failed());
  EXPECT_FALSE(list.keyRejected);
}

TEST_F(RelayTest, KeyWithALineBreakIsNeverSent) {
  int before = seen();
  // Placed in a header as it stands, the CR LF would end that header and start another.
  ModelList list = fetch("sk-abcdefgh\r\nX-Injected: 1");
  EXPECT_TRUE(list.error.failed());
  EXPECT_FALSE(list.keyRejected);
  EXPECT_EQ(seen(), before);
  fetch("sk-good-key-2");
  EXPECT_EQ(seen(), before + 1);  // the counter does count
}

}  // namespace
}  // namespace kestrune
