#include "relay/model_catalogue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "build_constants.h"
#include "doubles/fake_http.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "replies/relay_reply.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

// Starts with the build's own prefix so that it looks like a real key; the distinctive tail makes
// any copy of it in the log easy to find.
const std::string kKey = std::string(keyPrefix) + "Zq81vLmN0pXw";

class FetchModelsTest : public ::testing::Test {
 protected:
  // operator[] adds an empty entry when nothing was logged, so a silent run reads as "" and needs
  // no special case.
  std::string logText() { return files.files["L"]; }
  // The time stamp is constant because the log takes its time from FixedClock.
  static std::string logLine(const std::string& text) { return "[15:04:05.040] " + text + "\n"; }

  // Runs after every test, so each scenario, failures included, also proves that the key stayed
  // out of the log and that every queued reply was asked for.
  void TearDown() override {
    EXPECT_EQ(logText().find(kKey), std::string::npos);
    EXPECT_TRUE(http.allRepliesUsed());
  }

  FakeHttp http;
  MemoryFiles files;
  FixedClock clock;
  ScriptedDialogs dialogs;
  // Has to stay below files, clock and dialogs: members are built in declaration order and this
  // one is built from them. "L" is the name logText looks up.
  Diagnostics log{files, clock, dialogs, "L"};
};

TEST_F(FetchModelsTest, AsksTheRelayWithTheKeyAndATimeLimit) {
  http.respond(200).chunk(R"({"data":[]})");
  http.respond(200).chunk(R"({"data":[]})");
  fetchModels(http, log, kKey);
  fetchModels(http, log, kKey + " inner space", 1500ms);
  std::vector<FakeHttp::Exchange> seen = http.exchanges();
  // An ASSERT, because the indexing below would run past the end if a request were missing.
  ASSERT_EQ(seen.size(), 2u);
  const HttpRequest& r = seen[0].request;
  EXPECT_EQ(r.url, std::string(relayBaseURL) + "/v1/models");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Authorization", "Bearer " + kKey}}));
  // 20 s is the limit when the caller gives none. The other three stay zero, so the overall limit
  // is the only one the request carries.
  EXPECT_EQ(r.overallLimit, 20s);
  EXPECT_EQ(r.handshakeLimit, 0ms);
  EXPECT_EQ(r.headerLimit, 0ms);
  EXPECT_EQ(r.readLimit, 0ms);
  // The key goes out unchanged; the limit is the caller's when given.
  EXPECT_EQ(seen[1].request.headers.at(0).second, "Bearer " + kKey + " inner space");
  EXPECT_EQ(seen[1].request.overallLimit, 1500ms);
}

TEST_F(FetchModelsTest, NoResponsePassesTheClientErrorOn) {
  // A request that got no response says nothing about the key, so keyRejected has to stay false
  // and the message has to arrive word for word.
  http.failWith(Error::make("Get \"https://api.example.com/v1/models\": dial tcp: no such host"));
  ModelList list = fetchModels(http, log, kKey);
  EXPECT_EQ(list.error.message(), "Get \"https://api.example.com/v1/models\": dial tcp: no such host");
  EXPECT_FALSE(list.keyRejected);
  EXPECT_TRUE(list.ids.empty());
  EXPECT_EQ(logText(), "");
}

// Every status but 200 is a refusal: the error says what it means, keeps the
// relay's own words, and only a refusal of the key or the account sends the
// user back to the key entry.
TEST_F(FetchModelsTest, EachRefusalSaysWhatItMeansWithTheRelaysWords) {
  const std::string page = "<!DOCTYPE html><html><head><title>Access denied</title></head><body>x</body></html>";
  auto said = [](ReplyMeaning meaning) { return "\n" + meaningText(meaning); };
  const struct {
    int status;
    std::string body;
    bool rejected;
    std::string message;
  } cases[] = {
      {401, R"({"error":{"message":"invalid api key"}})", true,
       "Key 无效或已被禁用（HTTP 401）" + said(ReplyMeaning::Key) + "\n中转服务的原话：invalid api key"},
      {403, R"({"error":"token disabled"})", true,
       "Key 无效或已被禁用（HTTP 403）" + said(ReplyMeaning::KeyOrGroup) + "\n中转服务的原话：token disabled"},
      {403, page, false, "HTTP 403" + said(ReplyMeaning::Blocked) + "\n中转服务的原话：Access denied"},
      {402, "", true, "HTTP 402" + said(ReplyMeaning::Balance)},
      {401, R"({"message":"用户额度不足"})", true, "HTTP 401" + said(ReplyMeaning::Balance) + "\n中转服务的原话：用户额度不足"},
      {429, R"({"error":{"message":"rate limit"}})", false,
       "HTTP 429" + said(ReplyMeaning::TooMany) + "\n中转服务的原话：rate limit"},
      {500, "upstream error", false, "HTTP 500" + said(ReplyMeaning::RelayFault) + "\n中转服务的原话：upstream error"},
      {404, "", false, "HTTP 404"},
      {201, R"({"data":[{"id":"claude-sonnet-4-6"}]})", false,
       "HTTP 201\n中转服务的原话：{\"data\":[{\"id\":\"claude-sonnet-4-6\"}]}"},
      {204, "", false, "HTTP 204"},
      // The key the relay quotes is masked, whatever else it says.
      {401, R"({"error":{"message":"invalid key )" + kKey + R"("}})", true,
       "Key 无效或已被禁用（HTTP 401）" + said(ReplyMeaning::Key) + "\n中转服务的原话：invalid key <API Key>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    http.respond(c.status).chunk(c.body);
    ModelList list = fetchModels(http, log, kKey);
    EXPECT_EQ(list.error.message(), c.message);
    EXPECT_EQ(list.keyRejected, c.rejected);
    EXPECT_EQ(list.status, c.status);
    EXPECT_TRUE(list.ids.empty());
    EXPECT_TRUE(http.exchanges().back().bodyClosed);
  }
  EXPECT_EQ(logText(), "");
}

// A refusal's body is read for its words only so far: a relay that sends an
// endless page cannot hold the validation up beyond that.
TEST_F(FetchModelsTest, ARefusalsBodyIsReadOnlySoFar) {
  FakeHttp::Reply& reply = http.respond(500);
  for (int i = 0; i < 10; ++i) reply.chunk(std::string(16 * 1024, 'x'));
  ModelList list = fetchModels(http, log, kKey);
  EXPECT_EQ(list.status, 500);
  EXPECT_LE(http.exchanges().back().reads, static_cast<int>(kRefusalBodyLimit / (16 * 1024)));
}

struct BodyCase {
  const char* what;
  // Queued one by one, so a case can cut the body at any byte; no chunks at all gives an empty
  // body.
  std::vector<std::string> chunks;
  std::vector<std::string> ids;  // expected on success
  std::string error;             // expected message; empty for success
};

TEST_F(FetchModelsTest, ReadsTheIdsOfTheFirstJsonValue) {
  // In the "split anywhere" case the second chunk ends on the backslash of an escaped quote, so
  // the state inside a string must carry over from chunk to chunk. The id decodes to x}"]{, whose
  // brackets must not count as the end of the value.
  const BodyCase cases[] = {
      {"one model among other members",
       {R"({"object":"list","data":[{"id":"claude-sonnet-4-6","object":"model","owned_by":"x",)"
        R"("created":1700000000,"tags":[1,{"id":5}]}],"has_more":false})"},
       {"claude-sonnet-4-6"},
       ""},
      {"order and repeats kept",
       {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":"claude-opus-4-8"}]})"},
       {"b", "a", "b", "claude-opus-4-8"},
       ""},
      {"empty data", {R"({"data":[]})"}, {}, ""},
      {"null data", {R"({"data":null})"}, {}, ""},
      {"no data", {R"({})"}, {}, ""},
      {"null answer", {"null"}, {}, ""},
      {"null element, missing id, null id",
       {R"({"data":[null,{"name":"x"},{"id":null},{"id":"c"}]})"},
       {"", "", "", "c"},
       ""},
      {"text after the object", {"{\"data\":[{\"id\":\"a\"}]}\n<html>trailer</html>"}, {"a"}, ""},
      {"split anywhere, braces and quotes inside strings",
       {" \r\n{\"da", "ta\":[{\"id\":\"x}\\", "\"]{\"}, {\"note\":\"[[\",\"id\":\"\\u4e2d\"}", "]}"},
       {"x}\"]{", "中"},
       ""},
      {"ids kept exactly", {R"({"data":[{"id":" Claude-Opus-4-8 "}]})"}, {" Claude-Opus-4-8 "}, ""},
      // Failures: the reader's or the decoder's message.
      {"HTML page", {"<!DOCTYPE html><html><body>502</body></html>"}, {},
       "invalid character '<' looking for beginning of value"},
      {"empty body", {}, {}, "unexpected end of JSON input"},
      {"cut short", {R"({"data":[{"id":"a"},)"}, {}, "unexpected end of JSON input"},
      {"id is a number", {R"({"data":[{"id":7}]})"}, {},
       "模型列表格式不对：data[0].id 应为字符串，实际为数字"},
      {"data is an object", {R"({"data":{"id":"a"}})"}, {},
       "模型列表格式不对：data 应为数组，实际为对象"},
      {"element is a string", {R"({"data":[{"id":"a"},"b"]})"}, {},
       "模型列表格式不对：data[1] 应为对象，实际为字符串"},
      {"answer is an array", {R"([{"id":"a"}])"}, {},
       "模型列表格式不对：整个回应 应为对象，实际为数组"},
      {"answer is a number", {"42"}, {}, "模型列表格式不对：整个回应 应为对象，实际为数字"},
  };
  for (const BodyCase& c : cases) {
    // All cases share one log, so it is emptied first; otherwise the success check would see the
    // lines of earlier cases too.
    files.files.clear();
    FakeHttp::Reply& reply = http.respond(200);
    for (const std::string& chunk : c.chunks) reply.chunk(chunk);
    ModelList list = fetchModels(http, log, kKey);
    EXPECT_FALSE(list.keyRejected) << c.what;
    EXPECT_TRUE(http.exchanges().back().bodyClosed) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(list.error.ok()) << c.what << ": " << list.error.message();
      EXPECT_EQ(list.ids, c.ids) << c.what;
      // The count is of elements, not of distinct or usable ids: [null, no id, null id, "c"] logs
      // 4, and b, a, b, claude-opus-4-8 logs 4 as well.
      EXPECT_EQ(logText(), logLine("Key 验证通过，可用模型 " + std::to_string(c.ids.size()) + " 个"))
          << c.what;
    } else {
      EXPECT_EQ(list.error.message(), c.error) << c.what;
      EXPECT_TRUE(list.ids.empty()) << c.what;
      EXPECT_EQ(logText(), "") << c.what;
    }
  }
}

TEST_F(FetchModelsTest, StopsReadingOnceTheValueIsComplete) {
  // Anything read after the object would fail the request.
  http.respond(200)
      .chunk(R"({"data":[{"id":"a"}]})")
      .failRead(Error::make("connection reset"))
      .stall();
  ModelList list = fetchModels(http, log, kKey, 200ms);
  EXPECT_TRUE(list.error.ok()) << list.error.message();
  EXPECT_EQ(list.ids, std::vector<std::string>{"a"});
  // The first chunk already holds the whole object, so one read is enough; a second would meet the
  // reset.
  EXPECT_EQ(http.exchanges().back().reads, 1);
}

TEST_F(FetchModelsTest, ReadFailuresComeBackAsTheClientsError) {
  http.respond(200).chunk(R"({"data":[{"id":"a"},)").failRead(
      Error::make("Get \"https://api.example.com/v1/models\": connection reset", 12030));
  ModelList list = fetchModels(http, log, kKey);
  EXPECT_EQ(list.error.message(), "Get \"https://api.example.com/v1/models\": connection reset");
  // The system code must survive along with the text, so the error has to be handed on rather than
  // rebuilt from its message.
  EXPECT_EQ(list.error.systemCode(), 12030u);
  EXPECT_FALSE(list.keyRejected);
  EXPECT_EQ(logText(), "");
}

TEST_F(FetchModelsTest, BodyStalledPastTheLimitFails) {
  http.respond(200).chunk(R"({"data":[)").stall();
  auto start = std::chrono::steady_clock::now();
  ModelList list = fetchModels(http, log, kKey, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(list.error.failed());
  EXPECT_FALSE(list.keyRejected);
  EXPECT_TRUE(list.ids.empty());
  // The lower bound shows that the wait ended because of the limit and not because the stall was
  // reported at once.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);  // a stall the limit does not end
}

TEST_F(FetchModelsTest, EndlessAnswerIsCutOff) {
  // The opening text is 16 bytes, so the first chunk alone is 16 bytes over kModelListMaxBytes.
  // The second chunk would complete valid JSON, which leaves size as the only reason to fail.
  std::string huge = "{\"data\":[{\"id\":\"" + std::string(kModelListMaxBytes, 'x');
  http.respond(200).chunk(huge).chunk("\"}]}");
  ModelList list = fetchModels(http, log, kKey);
  EXPECT_EQ(list.error.message(), "模型列表超过 4 MiB，不是预期的回应");
  EXPECT_FALSE(list.keyRejected);
}

}  // namespace
}  // namespace kestrune
