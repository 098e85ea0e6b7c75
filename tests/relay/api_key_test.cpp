#include "relay/api_key.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>

#include "build_constants.h"
#include "doubles/fake_http.h"
#include "doubles/fake_processes.h"
#include "doubles/memory_system.h"
#include "doubles/scripted_dialogs.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

const std::string P(keyPrefix);
// Built from P, which therefore has to be defined above it. The 12 characters here and 15 bytes in
// all make the prefix 3 bytes long, which the byte counts in the tables below rely on.
const std::string kKey = P + "Zq81vLmN0pXw";  // 15 bytes
const std::string kModelsBody = R"({"data":[{"id":"claude-opus-4-8"},{"id":"claude-haiku-4-5"}]})";
// The count follows the two ids in kModelsBody, so the two constants change together. The time is
// the fixed clock's.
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
    // The check has to come before the new window is made: a window just opened has not been
    // closed yet and would be reported itself.
    check();
    return inner_.progress(o);
  }
  // Once set it stays set, so TearDown sees a violation from any point of the test.
  bool dialogOverOpenWindow = false;

 private:
  void check() {
    // Goes through all windows recorded so far, not just the latest. Exactly one close is
    // demanded, so a window closed twice is reported like one left open.
    for (const auto& w : inner_.progressWindows)
      if (w->closes() != 1) dialogOverOpenWindow = true;
  }
  ScriptedDialogs& inner_;
};

// Holds the fakes and the services built on them. Members are constructed in the order they are
// declared, and later ones take earlier ones (checked takes dialogs, log takes files, clock and
// dialogs, services takes nearly all), so they cannot be reordered freely.
class AskAPIKeyTest : public ::testing::Test {
 protected:
  // The dialogs shown, as "kind title".
  std::vector<std::string> flow() const {
    std::vector<std::string> out;
    for (const DialogCall& c : dialogs.calls) out.push_back(c.kind + " " + c.options.title);
    return out;
  }
  // The keys in the order they were sent, one for each request with an Authorization header. The
  // value is cut by the length of "Bearer " without a look at the scheme itself.
  std::vector<std::string> bearerKeysSent() const {
    std::vector<std::string> out;
    for (const FakeHttp::Exchange& e : http.exchanges())
      for (const auto& [name, value] : e.request.headers)
        if (name == "Authorization") out.push_back(value.substr(std::string("Bearer ").size()));
    return out;
  }
  // "L" is the name given to log below; the two must stay the same.
  std::string logText() { return files.files["L"]; }

  void TearDown() override {
    // Leftovers count as failures too: an answer or reply that was queued but never used means the
    // flow ended earlier than the test assumed.
    EXPECT_TRUE(dialogs.scriptFollowed());
    EXPECT_TRUE(http.allRepliesUsed());
    EXPECT_FALSE(checked.dialogOverOpenWindow);
    // The validation window pulses and shows no progress texts of its own.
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
  RelayServices services{checked, http, processes, log};
};

TEST_F(AskAPIKeyTest, AcceptedKeyShowsEveryDialogAsDesigned) {
  // The script in order: open the console, type the key, confirm it. The blanks and the line break
  // around the key imitate a careless paste and must be gone from everything checked below.
  dialogs.answer(true).type("  " + kKey + "\r\n").answer(true);
  http.respond(200).chunk(kModelsBody);

  APIKeyEntry entry = askAPIKey(services);
  EXPECT_TRUE(entry.accepted);
  EXPECT_EQ(entry.key, kKey);
  EXPECT_EQ(entry.modelIds, (std::vector<std::string>{"claude-opus-4-8", "claude-haiku-4-5"}));

  // An ASSERT, because the lines below index the four calls and would read past the end of a
  // shorter list.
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
  // The mask keeps the prefix, one byte after it and the last four. Between them stand eight
  // asterisks whatever the length (here they replace seven bytes), so the length is given
  // separately.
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

  // The browser is started, not waited for, with a normal window.
  std::vector<FakeProcesses::Launch> launches = processes.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(launches[0].waited);
  EXPECT_EQ(launches[0].spec.program, "rundll32");
  EXPECT_EQ(launches[0].spec.args,
            (std::vector<std::string>{"url.dll,FileProtocolHandler", std::string(consoleURL)}));
  EXPECT_FALSE(launches[0].spec.hiddenWindow);
  EXPECT_EQ(launches[0].spec.capture, Capture::None);

  // The trimmed key is what is sent, within the relay check's time limit.
  EXPECT_EQ(bearerKeysSent(), std::vector<std::string>{kKey});
  EXPECT_EQ(http.exchanges()[0].request.overallLimit, 20s);
  // The entire log is compared, so an extra line would fail the test as well.
  EXPECT_EQ(logText(), kAcceptedLog);
}

TEST_F(AskAPIKeyTest, ConsoleDeclinedOrBrowserFailingStillLeadsToTheEntry) {
  // Declined (its Cancel button or the close box): no browser.
  dialogs.answer(false).type(std::nullopt);
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_TRUE(processes.launches().empty());
  EXPECT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key"}));

  // A browser that cannot be started is not reported.
  dialogs.calls.clear();
  processes.thenFail(Error::make("exec: \"rundll32\": executable file not found in %PATH%"));
  dialogs.answer(true).type(std::nullopt);
  entry = askAPIKey(services);
  // The failed start is still recorded. The first run launched nothing, so this one attempt is the
  // total.
  EXPECT_EQ(processes.launches().size(), 1u);
  EXPECT_EQ(flow(), (std::vector<std::string>{"question 获取 API Key", "entry 输入 API Key"}));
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
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The shortest accepted key is 10 bytes, counted after trimming: the 3-byte prefix with 123456
  // makes 9 and is refused. The later rows are long enough and fail on the prefix alone.
  const std::string typed[] = {
      "",                                    // OK on an empty field
      " \t\u3000",                           // nothing but white space
      P + "123456",                          // 9 bytes
      "  " + P + "123456\n",                 // 9 bytes once trimmed
      upper + "1234567890",                  // the prefix in upper case
      "xx" + P + "1234567890",               // the prefix not at the start
      "\xEF\xBB\xBF" + P + "1234567890",     // a byte-order mark is not white space
      P.substr(0, 2) + " " + "1234567890",  // the prefix broken by a space
  };
  dialogs.answer(false);
  // No answers are queued for the error dialogs between the entries, as they take none from the
  // script.
  for (const std::string& t : typed) dialogs.type(t);
  dialogs.type(std::nullopt);

  APIKeyEntry entry = askAPIKey(services);
  EXPECT_FALSE(entry.accepted);
  EXPECT_TRUE(http.exchanges().empty());
  // The console question, a pair of entry and error for each of the 8 texts, and the final
  // cancelled entry: 2 + 2 * 8 = 18 calls.
  ASSERT_EQ(dialogs.calls.size(), 2 + 2 * std::size(typed));
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    // Call 0 is the console question, so entries fall on the odd indexes and their errors on the
    // even ones: text 0 has calls 1 and 2, text 1 has calls 3 and 4.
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
  // Lengths and cuts are in bytes. In the last row the key is 3 + 6 + 3 + 3 = 15 bytes; the byte
  // kept after the prefix is the first of the three that make up 密, and the last four are z and
  // the three bytes of 中. The confirmation thus shows a broken character at the cut, and the row
  // accepts exactly that.
  const Case cases[] = {
      {"exactly 10 bytes", P + "abcdefg", P + "abcdefg", P + "a********defg（共 10 位）"},
      {"spaces, tab and line break", " \t" + P + "abcdefg\r\n", P + "abcdefg",
       P + "a********defg（共 10 位）"},
      {"ideographic space and no-break space", "\u3000\u00A0" + P + "abcdefg\u3000\u00A0",
       P + "abcdefg", P + "a********defg（共 10 位）"},
      {"space inside kept", P + "abc defgh ", P + "abc defgh", P + "a********efgh（共 12 位）"},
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
    // Requests from earlier rows are still in the list, so the last key is the one this row sent.
    EXPECT_EQ(bearerKeysSent().back(), c.sent) << c.what;
    ASSERT_EQ(dialogs.calls.size(), 4u) << c.what;
    EXPECT_EQ(dialogs.calls[2].text,
              "已识别到 Key：\n\n" + c.shown + "\n\n确认无误点击「确认」。")
        << c.what;
  }
}

TEST_F(AskAPIKeyTest, ReenterFromTheConfirmationSendsNothing) {
  // The second false is the confirmation's 重新输入, which returns to the entry without asking about
  // the console again.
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
    // Differs from the first key in its last byte, so the result shows which of the two was
    // accepted.
    const std::string second = kKey + "2";
    // The rejection between the two entries is an error dialog and uses no answer: after it the
    // script goes straight on with the second key.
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
    EXPECT_EQ(rejected.text, "Key 验证失败：Key 无效或已被禁用（HTTP " + std::to_string(status) + "）");
    EXPECT_EQ(rejected.options.icon, IconKind::Error);
    EXPECT_EQ(rejected.options.okLabel, "");
  }
  // The HTTP fake is not reset between the two statuses, so both rounds are listed: four requests
  // in all.
  EXPECT_EQ(bearerKeysSent(),
            (std::vector<std::string>{kKey, kKey + "2", kKey, kKey + "2"}));
  for (const auto& w : dialogs.progressWindows) EXPECT_EQ(w->closes(), 1);
  // One line for each accepted key; the two rejections leave nothing in the log.
  EXPECT_EQ(logText(), kAcceptedLog + kAcceptedLog);
}

TEST_F(AskAPIKeyTest, NetworkFailureOffersRetryThroughTheEntry) {
  struct Failure {
    const char* what;
    // A function rather than a ready reply, because every failure is queued twice, once for the
    // retry and once for the cancelled run.
    std::function<void(FakeHttp&)> reply;
    std::string message;
  };
  const std::string url = std::string(relayBaseURL) + "/v1/models";
  // A server error and a 200 with an unreadable body are treated like no answer at all: the key
  // has not been judged, so the user is offered a retry and not told that the key is invalid.
  const Failure failures[] = {
      {"no answer", [&](FakeHttp& h) { h.failWith(Error::make("Get \"" + url + "\": timeout")); },
       "Get \"" + url + "\": timeout"},
      {"server error", [](FakeHttp& h) { h.respond(500); }, "HTTP 500"},
      {"not the expected document", [](FakeHttp& h) { h.respond(200).chunk("<html></html>"); },
       "invalid character '<' looking for beginning of value"},
  };
  for (const Failure& f : failures) {
    // "重试": the entry again, then the relay accepts the key.
    dialogs.calls.clear();
    // Console declined, key, confirmed, then true for 重试, and the key and its confirmation again.
    // Unlike a rejection, this dialog is a question and takes an answer from the script.
    dialogs.answer(false).type(kKey).answer(true).answer(true).type(kKey).answer(true);
    // Queued before the good reply, since replies are used in order and the first request is the
    // one that has to fail.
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
    EXPECT_EQ(failed.text, "网络问题，验证没有完成：" + f.message + "\n\n是否重试？") << f.what;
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
  // Covers both runs of all three failures: the window has to be closed on the failing paths too.
  for (const auto& w : dialogs.progressWindows) EXPECT_EQ(w->closes(), 1);
}

TEST_F(AskAPIKeyTest, AcceptedKeyWithoutModelsAndWithoutAProgressWindow) {
  // No progress window can be had here, yet the key must still be sent and accepted.
  dialogs.failProgress(true);
  dialogs.answer(false).type(kKey).answer(true);
  // An empty model list is a valid answer: the key counts as accepted, with 0 models in the log.
  http.respond(200).chunk(R"({"data":[]})");
  APIKeyEntry entry = askAPIKey(services);
  EXPECT_TRUE(entry.accepted);
  EXPECT_EQ(entry.key, kKey);
  EXPECT_TRUE(entry.modelIds.empty());
  EXPECT_EQ(logText(), "[15:04:05.040] Key 验证通过，可用模型 0 个\n");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // All 25 characters with the Unicode property White_Space. From U+0085 on they take two or three
  // bytes in UTF-8, so trimming has to remove whole sequences and not single bytes.
  const std::string every =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The neighbours differ from white space in the last byte alone: U+3001 is E3 80 81, U+3000 is
  // E3 80 80. The broken rows hold parts of such sequences: E3 80 lacks its third byte and A0 its
  // leading C2. In the row ending in C2 the space before it also stays, because the stray byte
  // makes it an inner one.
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

TEST(KeyForm, CountsBytesAndComparesThePrefixExactly) {
  // 3 + 7 = 10 bytes, the least that is accepted; the next line is one short.
  EXPECT_TRUE(hasKeyForm(P + "1234567"));
  EXPECT_FALSE(hasKeyForm(P + "123456"));
  EXPECT_TRUE(hasKeyForm(P + "中文x"));  // 3 + 7 bytes, no character class
  // Two Chinese characters are 6 bytes, which makes 9 with the prefix.
  EXPECT_FALSE(hasKeyForm(P + "中文"));
  EXPECT_FALSE(hasKeyForm(""));
  EXPECT_EQ(maskKey(P + "1234567"), P + "1********4567");
  // 19 bytes, of which 11 are hidden, against 2 in the line above; the mask has eight asterisks
  // both times.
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
    APIKeyEntry entry = askAPIKey({shown, relay, processes, log}, kKey);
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
