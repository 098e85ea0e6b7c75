#include "relay/api_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "build_constants.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/fake_shell.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"
#include "replies/relay_reply.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

const std::string P(keyPrefix);
const std::string kKey = P + "Zq81vLmN0pXw";  // 15 bytes
const std::string kModelsBody = R"({"data":[{"id":"claude-opus-4-8"},{"id":"claude-haiku-4-5"}]})";
const std::string kAcceptedLog = "[15:04:05.040] Key 验证通过，可用模型 2 个\n";

// Passes every call to the scripted dialogs, noting any dialog that comes
// while a validation window is still open.
class OrderCheckingDialogs final : public Dialogs {
 public:
  explicit OrderCheckingDialogs(ScriptedDialogs& inner) : inner_(inner) {}
  bool question(const std::string& t, const DialogOptions& o) override {
    check();
    return inner_.question(t, o);
  }
  bool information(const std::string& t, const DialogOptions& o) override {
    check();
    return inner_.information(t, o);
  }
  bool error(const std::string& t, const DialogOptions& o) override {
    check();
    return inner_.error(t, o);
  }
  std::optional<std::string> textEntry(const std::string& t, const DialogOptions& o) override {
    check();
    return inner_.textEntry(t, o);
  }
  std::shared_ptr<ProgressWindow> progress(const DialogOptions& o) override {
    check();
    return inner_.progress(o);
  }
  bool dialogOverOpenWindow = false;

 private:
  void check() {
    for (const auto& w : inner_.progressWindows)
      if (w->closes() != 1) dialogOverOpenWindow = true;
  }
  ScriptedDialogs& inner_;
};

class AskAPIKeyTest : public ::testing::Test {
 protected:
  // The dialogs shown, as "kind title".
  std::vector<std::string> flow() const {
    std::vector<std::string> out;
    for (const DialogCall& c : dialogs.calls) out.push_back(c.kind + " " + c.options.title);
    return out;
  }
  std::vector<std::string> bearerKeysSent() const {
    std::vector<std::string> out;
    for (const FakeHttp::Exchange& e : http.exchanges())
      for (const auto& [name, value] : e.request.headers)
        if (name == "Authorization") out.push_back(value.substr(std::string("Bearer ").size()));
    return out;
  }
  std::string logText() { return files.files["L"]; }

  void TearDown() override {
    EXPECT_TRUE(dialogs.scriptFollowed());
    EXPECT_TRUE(http.allRepliesUsed());
    EXPECT_FALSE(checked.dialogOverOpenWindow);
    for (const auto& w : dialogs.progressWindows) EXPECT_TRUE(w->texts().empty());
    // Neither a key that was sent nor its masked form ever reaches the log.
    for (const std::string& key : bearerKeysSent()) {
      EXPECT_EQ(logText().find(key), std::string::npos);
      EXPECT_EQ(logText().find(maskKey(key)), std::string::npos);
    }
  }

  ScriptedDialogs dialogs;
  OrderCheckingDialogs checked{dialogs};
  FakeHttp http;
  FakeProcesses processes;
  MemoryFiles files;
  FixedClock clock;
  Diagnostics log{files, clock, dialogs, "L"};
  FakeShell shell;
  RelayServices services{checked, http, processes, shell, log};
};

TEST_F(AskAPIKeyTest, AcceptedKeyShowsEveryDialogAsDesigned) {
  dialogs.answer(true).type("  " + kKey + "\r\n").answer(true);
  http.respond(200).chunk(kModelsBody);

  APIKeyEntry entry = askAPIKey(services);
  EXPECT_TRUE(entry.accepted);
  EXPECT_EQ(entry.key, kKey);
  EXPECT_EQ(entry.modelIds, (std::vector<std::string>{"claude-opus-4-8", "claude-haiku-4-5"}));

  ASSERT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key",
                                              "question 确认 API Key", "progress 正在验证 API Key"}));
  const DialogCall& console = dialogs.calls[0];
  EXPECT_EQ(console.text,
            "需要 API Key 才能继续。\n\n点击「打开控制台」，在「密钥」页面创建并复制密钥，\n"
            "复制后回到这里继续。");
  EXPECT_EQ(console.options.okLabel, "打开控制台");
  EXPECT_EQ(console.options.cancelLabel, "已有密钥，继续");
  EXPECT_EQ(console.options.icon, IconKind::Info);

  const DialogCall& keyEntry = dialogs.calls[1];
  EXPECT_EQ(keyEntry.text, "请粘贴 API Key（以 " + P + " 开头，输入内容不显示）：");
  EXPECT_TRUE(keyEntry.options.hiddenInput);
  EXPECT_EQ(keyEntry.options.okLabel, "");
  EXPECT_EQ(keyEntry.options.cancelLabel, "");
  EXPECT_FALSE(keyEntry.options.icon.has_value());

  const DialogCall& confirm = dialogs.calls[2];
  EXPECT_EQ(confirm.text, "已识别到 Key：\n\n" + P + "Z********0pXw（共 15 位）\n\n确认无误点击「确认」。");
  EXPECT_EQ(confirm.options.okLabel, "确认");
  EXPECT_EQ(confirm.options.cancelLabel, "重新输入");
  EXPECT_EQ(confirm.options.icon, IconKind::Question);

  const DialogOptions& validation = dialogs.calls[3].options;
  EXPECT_TRUE(validation.pulsating);
  EXPECT_TRUE(validation.noCancel);
  EXPECT_EQ(validation.okLabel, "");
  ASSERT_EQ(dialogs.progressWindows.size(), 1u);
  EXPECT_EQ(dialogs.progressWindows[0]->closes(), 1);

  // The browser is started through the system folder's rundll32, never one
  // found on PATH, not waited for, with a normal window.
  std::vector<FakeProcesses::Launch> launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(launches[0].waited);
  EXPECT_EQ(launches[0].spec.program, "C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(launches[0].spec.args,
            (std::vector<std::string>{"url.dll,FileProtocolHandler", std::string(consoleURL)}));
  EXPECT_FALSE(launches[0].spec.hiddenWindow);
  EXPECT_EQ(launches[0].spec.capture, Capture::None);

  // The trimmed key is what is sent, within the relay check's time limit.
  EXPECT_EQ(bearerKeysSent(), std::vector<std::string>{kKey});
  EXPECT_EQ(http.exchanges()[0].request.overallLimit, 20s);
  EXPECT_EQ(logText(), kAcceptedLog);
}

TEST_F(AskAPIKeyTest, ConsoleDeclinedOrBrowserFailingStillLeadsToTheEntry) {
  // Declined (its Cancel button or the close box): no browser.
  dialogs.answer(false).type(std::nullopt);
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key"}));

}

// When the browser cannot be opened, the failure is logged and every key
// entry shows the console's address, so that the user can open it by hand.
TEST_F(AskAPIKeyTest, ABrowserThatCannotBeOpenedLeavesTheAddressInTheEntry) {
  const std::string address = "没能自动打开浏览器。请在浏览器里打开控制台：\n" + std::string(consoleURL) +
                              "\n在「密钥」页面创建并复制密钥。\n\n";
  const std::string entryText = "请粘贴 API Key（以 " + P + " 开头，输入内容不显示）：";
  struct Case {
    const char* what;
    Result<std::string> system;
    Error start;
    std::string logged;  // empty: it opened
  };
  const Case cases[] = {
      {"started", std::string("D:\\WINDOWS\\system32"), {}, ""},
      {"refused by a policy", std::string("D:\\WINDOWS\\system32"),
       Error::make("exec: \"D:\\WINDOWS\\system32\\rundll32.exe\": This program is blocked by group policy.", 1260),
       "打开浏览器失败：exec: \"D:\\WINDOWS\\system32\\rundll32.exe\": This program is blocked by group policy."},
      {"system folder unknown", Error::make("GetSystemDirectoryW: Access is denied.", 5), {},
       "打开浏览器失败：GetSystemDirectoryW: Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.calls.clear();
    files.files.clear();
    FakeProcesses fresh;
    fresh.thenFail(c.start);
    shell.system = c.system;
    RelayServices relay{checked, http, fresh, shell, log};
    // A key of the wrong form, then Cancel: the address stays on every pass.
    dialogs.answer(true).type("xx").type(std::nullopt);
    EXPECT_FALSE(askAPIKey(relay).accepted);
    EXPECT_EQ(fresh.launches().size(), c.system.ok() ? 1u : 0u);
    if (c.system.ok()) {
      EXPECT_EQ(fresh.launches()[0].spec.program, "D:\\WINDOWS\\system32\\rundll32.exe");
    }
    ASSERT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key",
                                                "error 输入错误", "entry 输入 API Key"}));
    const std::string shown = c.logged.empty() ? entryText : address + entryText;
    EXPECT_EQ(dialogs.calls[1].text, shown);
    EXPECT_EQ(dialogs.calls[3].text, shown);
    EXPECT_EQ(logText(), c.logged.empty() ? "" : "[15:04:05.040] " + c.logged + "\n");
  }
}

TEST_F(AskAPIKeyTest, OpeningTheConsoleIsToldBeforeTheBrowserStarts) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "console opened" : "console declined");
    dialogs.calls.clear();
    const std::size_t started = processes.launches().size();
    // When told: how many dialogs had been shown and programs started.
    std::vector<std::pair<std::size_t, std::size_t>> told;
    services.consoleOpened = [&] {
      told.emplace_back(dialogs.calls.size(), processes.launches().size() - started);
    };
    dialogs.answer(open).type(std::nullopt);
    (void)askAPIKey(services);
    if (open)
      EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}}));
    else
      EXPECT_TRUE(told.empty());
  }
}

TEST_F(AskAPIKeyTest, CancelledEntryGivesTheEmptyResult) {
  dialogs.answer(false).type(std::nullopt);
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_EQ(entry.key, "");
  EXPECT_TRUE(entry.modelIds.empty());
  EXPECT_TRUE(http.exchanges().empty());
}

TEST_F(AskAPIKeyTest, WrongFormLeadsBackToAnEmptyEntry) {
  std::string upper = P;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string typed[] = {
      "",                                    // OK on an empty field
      " \t\u3000",                           // nothing but white space
      P + "123456",                          // 9 bytes
      "  " + P + "123456\n",                 // 9 bytes once trimmed
      upper + "1234567890",                  // the prefix in upper case
      "xx" + P + "1234567890",               // the prefix not at the start
      "\u200B" + P + "123456\uFEFF",          // 9 bytes once its format characters are gone
      P.substr(0, 2) + " " + "1234567890",  // the prefix broken by a space
  };
  dialogs.answer(false);
  for (const std::string& t : typed) dialogs.type(t);
  dialogs.type(std::nullopt);

  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_TRUE(http.exchanges().empty());
  ASSERT_EQ(dialogs.calls.size(), 2 + 2 * std::size(typed));
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    const DialogCall& entryCall = dialogs.calls[1 + 2 * i];
    const DialogCall& wrong = dialogs.calls[2 + 2 * i];
    EXPECT_EQ(entryCall.kind, "entry") << i;
    EXPECT_EQ(wrong.kind, "error") << i;
    EXPECT_EQ(wrong.text, "Key 格式不正确，应以 " + P + " 开头。") << i;
    EXPECT_EQ(wrong.options.title, "输入错误") << i;
    EXPECT_EQ(wrong.options.icon, IconKind::Error) << i;
    EXPECT_EQ(wrong.options.okLabel, "") << i;
  }
  EXPECT_EQ(dialogs.calls.back().kind, "entry");
}

TEST_F(AskAPIKeyTest, ConfirmationShowsTheTrimmedKeyMaskedWithItsByteLength) {
  struct Case {
    const char* what;
    std::string typed;
    std::string sent;
    std::string shown;  // masked form and length in the confirmation
  };
  const Case cases[] = {
      {"exactly 10 bytes", P + "abcdefg", P + "abcdefg", P + "a********defg（共 10 位）"},
      {"spaces, tab and line break", " \t" + P + "abcdefg\r\n", P + "abcdefg",
       P + "a********defg（共 10 位）"},
      {"ideographic space and no-break space", "\u3000\u00A0" + P + "abcdefg\u3000\u00A0",
       P + "abcdefg", P + "a********defg（共 10 位）"},
      {"space inside kept", P + "abc defgh ", P + "abc defgh", P + "a********efgh（共 12 位）"},
      {"zero-width characters from a chat window", "\u200B" + P + "abc\u200Cdefg\uFEFF\n", P + "abcdefg",
       P + "a********defg（共 10 位）"},
      {"cut inside characters", P + "密钥xyz中", P + "密钥xyz中",
       P + "\xE5********z中（共 15 位）"},
  };
  for (const Case& c : cases) {
    dialogs.calls.clear();
    dialogs.answer(false).type(c.typed).answer(true);
    http.respond(200).chunk(kModelsBody);
    APIKeyEntry entry = askAPIKey(services);
    EXPECT_EQ(entry.key, c.sent) << c.what;
    EXPECT_TRUE(entry.accepted) << c.what;
    EXPECT_EQ(bearerKeysSent().back(), c.sent) << c.what;
    ASSERT_EQ(dialogs.calls.size(), 4u) << c.what;
    EXPECT_EQ(dialogs.calls[2].text,
              "已识别到 Key：\n\n" + c.shown + "\n\n确认无误点击「确认」。")
        << c.what;
  }
}

TEST_F(AskAPIKeyTest, ReenterFromTheConfirmationSendsNothing) {
  dialogs.answer(false).type(kKey).answer(false).type(std::nullopt);
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_TRUE(http.exchanges().empty());
  EXPECT_TRUE(dialogs.progressWindows.empty());
  EXPECT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key",
                                              "question 确认 API Key", "entry 输入 API Key"}));
}

TEST_F(AskAPIKeyTest, RejectedKeyThenAcceptedOne) {
  for (int status : {401, 403}) {
    dialogs.calls.clear();
    const std::string second = kKey + "2";
    dialogs.answer(false).type(kKey).answer(true).type(second).answer(true);
    http.respond(status).chunk("{\"error\":\"invalid key\"}");
    http.respond(200).chunk(kModelsBody);

    APIKeyEntry entry = askAPIKey(services);
    EXPECT_TRUE(entry.accepted);
    EXPECT_EQ(entry.key, second);
    EXPECT_EQ(entry.modelIds.size(), 2u);
    ASSERT_EQ(flow(), (std::vector<std::string>{
                          "question 获取 API Key", "entry 输入 API Key", "question 确认 API Key",
                          "progress 正在验证 API Key", "error 验证失败", "entry 输入 API Key",
                          "question 确认 API Key", "progress 正在验证 API Key"}));
    const DialogCall& rejected = dialogs.calls[4];
    // What the refusal means, and the relay's own words.
    EXPECT_EQ(rejected.text.rfind("Key 验证失败：Key 无效或已被禁用（HTTP " + std::to_string(status) + "）\n", 0), 0u)
        << rejected.text;
    EXPECT_NE(rejected.text.find("\n中转服务的原话：invalid key"), std::string::npos) << rejected.text;
    EXPECT_EQ(rejected.options.icon, IconKind::Error);
    EXPECT_EQ(rejected.options.okLabel, "");
  }
  EXPECT_EQ(bearerKeysSent(),
            (std::vector<std::string>{kKey, kKey + "2", kKey, kKey + "2"}));
  for (const auto& w : dialogs.progressWindows) EXPECT_EQ(w->closes(), 1);
  EXPECT_EQ(logText(), kAcceptedLog + kAcceptedLog);
}

TEST_F(AskAPIKeyTest, NetworkFailureOffersRetryThroughTheEntry) {
  struct Failure {
    const char* what;
    std::function<void(FakeHttp&)> reply;
    std::string message;
  };
  const std::string url = std::string(relayBaseURL) + "/v1/models";
  const std::string network = "网络问题，验证没有完成：";
  // A refusal that is not about the key is not called the network.
  const std::string refused = "中转服务没有通过这次验证：";
  const Failure failures[] = {
      {"no answer", [&](FakeHttp& h) { h.failWith(Error::make("Get \"" + url + "\": timeout")); },
       network + "Get \"" + url + "\": timeout"},
      {"server error", [](FakeHttp& h) { h.respond(500); }, refused + "HTTP 500\n" + meaningText(ReplyMeaning::RelayFault)},
      {"too many requests", [](FakeHttp& h) { h.respond(429); },
       refused + "HTTP 429\n" + meaningText(ReplyMeaning::TooMany)},
      {"a block page in between", [](FakeHttp& h) { h.respond(403).chunk("<html><title>Denied</title></html>"); },
       refused + "HTTP 403\n" + meaningText(ReplyMeaning::Blocked) + "\n中转服务的原话：Denied"},
      {"not the expected document", [](FakeHttp& h) { h.respond(200).chunk("<html></html>"); },
       network + "invalid character '<' looking for beginning of value"},
  };
  for (const Failure& f : failures) {
    // "重试": the entry again, then the relay accepts the key.
    dialogs.calls.clear();
    dialogs.answer(false).type(kKey).answer(true).answer(true).type(kKey).answer(true);
    f.reply(http);
    http.respond(200).chunk(kModelsBody);
    APIKeyEntry entry = askAPIKey(services);
    EXPECT_TRUE(entry.accepted) << f.what;
    ASSERT_EQ(flow(), (std::vector<std::string>{
                          "question 获取 API Key", "entry 输入 API Key", "question 确认 API Key",
                          "progress 正在验证 API Key", "question 验证失败", "entry 输入 API Key",
                          "question 确认 API Key", "progress 正在验证 API Key"}))
        << f.what;
    const DialogCall& failed = dialogs.calls[4];
    EXPECT_EQ(failed.text, f.message + "\n\n是否重试？") << f.what;
    EXPECT_EQ(failed.options.okLabel, "重试");
    EXPECT_EQ(failed.options.cancelLabel, "取消");
    EXPECT_EQ(failed.options.icon, IconKind::Warning);

    // "取消" (or the close box): the empty result, no further dialog.
    dialogs.calls.clear();
    dialogs.answer(false).type(kKey).answer(true).answer(false);
    f.reply(http);
    entry = askAPIKey(services);
    EXPECT_FALSE(entry.accepted) << f.what;
    EXPECT_EQ(entry.key, "") << f.what;
    EXPECT_TRUE(entry.modelIds.empty()) << f.what;
    EXPECT_EQ(flow().back(), "question 验证失败") << f.what;
  }
  for (const auto& w : dialogs.progressWindows) EXPECT_EQ(w->closes(), 1);
}

// No answer through the environment's proxy: the relay is asked once more
// without it, and when it answers, that answer counts and the entry names the
// proxy that did not. Without a proxy that applies, nothing is asked twice.
TEST_F(AskAPIKeyTest, AProxyThatDoesNotAnswerIsFoundOut) {
  const std::string url = std::string(relayBaseURL) + "/v1/models";
  const Error noProxy = Error::make("Get \"" + url + "\": 环境变量 HTTPS_PROXY 指定的代理 127.0.0.1:7890 没有响应", 12029);
  const struct {
    const char* what;
    std::map<std::string, std::string> variables;
    bool directAnswers;
    int requests;
    bool accepted;
    std::optional<std::string> proxy;  // the variable and address the entry names
  } cases[] = {
      {"the relay answers without it", {{"HTTPS_PROXY", "http://127.0.0.1:7890"}}, true, 2, true,
       "HTTPS_PROXY 127.0.0.1:7890"},
      {"the lower-case spelling", {{"https_proxy", "127.0.0.1:7890"}}, true, 2, true, "https_proxy 127.0.0.1:7890"},
      {"no answer without it either", {{"HTTPS_PROXY", "http://127.0.0.1:7890"}}, false, 2, false, std::nullopt},
      {"no proxy set", {}, true, 1, false, std::nullopt},
      {"the relay's host bypassed", {{"HTTPS_PROXY", "http://127.0.0.1:7890"}, {"NO_PROXY", "*"}}, true, 1, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttp http;
    FixedEnvironment environment;
    environment.variables = c.variables;
    RelayServices withProxy{checked, http, processes, shell, log};
    withProxy.environment = &environment;
    dialogs.calls.clear();
    dialogs.answer(false).type(kKey).answer(true);
    if (!c.accepted) dialogs.answer(false);  // "取消" in the network question
    http.failWith(noProxy);
    if (c.requests == 2) {
      if (c.directAnswers)
        http.respond(200).chunk(kModelsBody);
      else
        http.failWith(Error::make("Get \"" + url + "\": 无法连接到服务器"));
    }
    APIKeyEntry entry = askAPIKey(withProxy);
    EXPECT_EQ(entry.accepted, c.accepted);
    std::vector<FakeHttp::Exchange> seen = http.exchanges();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.requests));
    EXPECT_FALSE(seen[0].request.direct);
    if (c.requests == 2) {
      EXPECT_TRUE(seen[1].request.direct);
    }
    EXPECT_EQ(entry.deadProxy ? std::optional<std::string>(entry.deadProxy->variable + " " + entry.deadProxy->address)
                              : std::nullopt,
              c.proxy);
    // Both tries behind the one progress window.
    const std::vector<std::string> shown = flow();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "progress 正在验证 API Key"), 1);
    if (!c.accepted) {
      EXPECT_EQ(dialogs.calls.back().text.rfind("网络问题，验证没有完成：", 0), 0u);
    }
    EXPECT_TRUE(http.allRepliesUsed());
  }
}

TEST_F(AskAPIKeyTest, AcceptedKeyWithoutModelsAndWithoutAProgressWindow) {
  dialogs.failProgress(true);
  dialogs.answer(false).type(kKey).answer(true);
  http.respond(200).chunk(R"({"data":[]})");
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_TRUE(entry.accepted);
  EXPECT_EQ(entry.key, kKey);
  EXPECT_TRUE(entry.modelIds.empty());
  EXPECT_EQ(logText(), "[15:04:05.040] Key 验证通过，可用模型 0 个\n");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::string every =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {every, ""},
      {every + "k" + every, "k"},
      {"a b\u3000c", "a b\u3000c"},
      {"\u3000\u00A0key\u00A0\u3000", "key"},
      // Look-alikes that are not White_Space stay.
      {"\u200Bk\u200B", "\u200Bk\u200B"},      // zero-width space
      {"\uFEFFk\uFEFF", "\uFEFFk\uFEFF"},      // byte-order mark
      {"\u180Ek\u180E", "\u180Ek\u180E"},      // Mongolian vowel separator
      {"\u200Ck\u2060", "\u200Ck\u2060"},      // joiners
      {"\u00A1k\u2030\u3001", "\u00A1k\u2030\u3001"},  // neighbours of the byte patterns
      // Bytes that are not whole characters are left alone.
      {"k\xE3\x80", "k\xE3\x80"},
      {"\x80k \xC2", "\x80k \xC2"},
      {"\xA0k", "\xA0k"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;
}

// What chat programs and web pages put into copied text, invisibly: gone
// wherever it stands, together with the white space at the ends.
TEST(CleanedKey, DropsFormatCharactersAnywhereAndTrimsWhiteSpace) {
  struct Case {
    std::string typed;
    std::string key;
  };
  const Case cases[] = {
      {"sk-abc", "sk-abc"},
      {"\u200Bsk-abc\u200B", "sk-abc"},                     // zero-width space
      {"\uFEFFsk-abc", "sk-abc"},                            // byte-order mark
      {"sk-\u200Cab\u200Dc\u2060", "sk-abc"},              // joiners inside
      {" \u200B sk-abc \u2060\n", "sk-abc"},               // mixed with white space
      {"\u00ADsk-\u200E\u200F\u202A\u202Eabc\u2066\u2069", "sk-abc"},  // soft hyphen, direction marks
      {"sk-abc\u180E\u2064\uFFF9\uFFFB", "sk-abc"},
      {"sk-abc\U000E0001\U000E0020\U000E007F\U0001D173", "sk-abc"},  // four-byte ones
      {"sk-a b", "sk-a b"},                                   // inner white space stays
      // Neighbours of the ranges are no format characters and stay.
      {"sk-\u200A\u2010\u205F\uFEFE\uFFFC", "sk-\u200A\u2010\u205F\uFEFE\uFFFC"},
      {"sk-\u00AC\u00AE\u2065", "sk-\u00AC\u00AE\u2065"},
      // Bytes that are no whole character stay, and do not hide what follows.
      {"sk-\xE2\x80\u200Bx", "sk-\xE2\x80x"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanedKey(c.typed), c.key) << ::testing::PrintToString(c.typed);
}

TEST(KeyForm, CountsBytesAndComparesThePrefixExactly) {
  EXPECT_TRUE(hasKeyForm(P + "1234567"));
  EXPECT_FALSE(hasKeyForm(P + "123456"));
  EXPECT_TRUE(hasKeyForm(P + "中文x"));  // 3 + 7 bytes, no character class
  EXPECT_FALSE(hasKeyForm(P + "中文"));
  EXPECT_FALSE(hasKeyForm(""));
  EXPECT_EQ(maskKey(P + "1234567"), P + "1********4567");
  EXPECT_EQ(maskKey(P + "abcdefghijklmnop"), P + "a********mnop");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The repair: the key the settings hold is offered first, shown only by its
// prefix and last four bytes; kept, it is validated and no entry is shown.
TEST_F(AskAPIKeyTest, TheConfiguredKeyIsOfferedAndKeptWithoutTheEntry) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDialogs&, FakeHttp&)> script;
    std::vector<std::string> flow;
    std::string key;  // what comes out; empty: given up
  };
  const std::string other = P + "NewKey-98765";
  const Case cases[] = {
      {"kept and accepted",
       [](ScriptedDialogs& d, FakeHttp& h) {
         d.answer(true);
         h.respond(200).chunk(kModelsBody);
       },
       {"question API Key", "progress 正在验证 API Key"}, kKey},
      {"a new one chosen",
       [&](ScriptedDialogs& d, FakeHttp& h) {
         d.answer(false).answer(false).type(other).answer(true);
         h.respond(200).chunk(kModelsBody);
       },
       {"question API Key", "question 获取 API Key", "entry 输入 API Key", "question 确认 API Key",
        "progress 正在验证 API Key"},
       other},
      {"kept but refused by the relay: on to the usual entry",
       [&](ScriptedDialogs& d, FakeHttp& h) {
         d.answer(true).answer(false).type(other).answer(true);
         h.respond(401);
         h.respond(200).chunk(kModelsBody);
       },
       {"question API Key", "progress 正在验证 API Key", "error 验证失败", "question 获取 API Key",
        "entry 输入 API Key", "question 确认 API Key", "progress 正在验证 API Key"},
       other},
      {"kept, the network fails, retried and accepted",
       [](ScriptedDialogs& d, FakeHttp& h) {
         d.answer(true).answer(true).answer(true);
         h.respond(500);
         h.respond(200).chunk(kModelsBody);
       },
       {"question API Key", "progress 正在验证 API Key", "question 验证失败", "question API Key",
        "progress 正在验证 API Key"},
       kKey},
      {"kept, the network fails, given up",
       [](ScriptedDialogs& d, FakeHttp& h) {
         d.answer(true).answer(false);
         h.respond(500);
       },
       {"question API Key", "progress 正在验证 API Key", "question 验证失败"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs shown;
    FakeHttp relay;
    c.script(shown, relay);
    APIKeyEntry entry = askAPIKey({shown, relay, processes, shell, log}, kKey);
    std::vector<std::string> seen;
    for (const DialogCall& call : shown.calls) seen.push_back(call.kind + " " + call.options.title);
    EXPECT_EQ(seen, c.flow);
    EXPECT_EQ(entry.accepted, !c.key.empty());
    EXPECT_EQ(entry.key, c.key);
    const DialogCall& offer = shown.calls[0];
    EXPECT_EQ(offer.options.okLabel, "继续使用已配置的 Key " + P + "…0pXw");
    EXPECT_EQ(offer.options.cancelLabel, "换一个新的 Key");
    EXPECT_NE(offer.text.find(P + "…0pXw"), std::string::npos) << offer.text;
    EXPECT_EQ(offer.text.find(kKey), std::string::npos) << offer.text;
    EXPECT_TRUE(shown.scriptFollowed());
    EXPECT_TRUE(relay.allRepliesUsed());
  }
}

}  // namespace
}  // namespace kestrune
