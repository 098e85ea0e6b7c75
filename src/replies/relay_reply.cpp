/*
 * Turns a relay's refusal into words a user can act on. relayMessage draws the readable text out
 * of a body, replyMeaning sorts it with the status into one meaning, and meaningText and
 * aboutTheKey answer from that meaning alone. Matching is by substring, so where a reply fits
 * several meanings the order of the tests decides. A caller has to run isWebPage on the raw body,
 * because relayMessage reduces a page to its title and the markup is then gone. No state is kept
 * between calls.
 */
#include "replies/relay_reply.h"

#include <initializer_list>

#include "base/json.h"
#include "base/text.h"
#include "build_constants.h"

namespace kestrune {

namespace {

constexpr std::size_t kMessageLimit = 200;

// Only the text is lowered, not the words, so a word listed with an ASCII capital would never
// match.
bool holdsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lower = lowerASCII(text);
  for (std::string_view word : words)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The first string among the members that relays put their words in.
const std::string* messageIn(const json::Object& object) {
  // The order here is the precedence. An empty or non-string member is passed over, so {"message":
  // "", "msg": "busy"} gives "busy".
  for (const char* name : {"message", "msg", "detail", "error_description"}) {
    auto found = object.find(name);
    if (found != object.end() && found->second.asString() && !found->second.asString()->empty())
      return found->second.asString();
  }
  return nullptr;
}

}  // namespace

bool mentionsBalance(std::string_view text) {
  // Words that hold a balance word but speak of something else: a gateway's
  // load balancer with no upstream left is the relay's fault, a missing
  // permission is the key's.
  std::string lower = lowerASCII(text);
  // These phrases go before the search, since "balancer" contains "balance" and "insufficient
  // permission" contains "insufficient". A space takes their place so that the words on either
  // side do not join into a new match. "Load balancer: quota exceeded" still counts, through
  // "quota".
  for (std::string_view other : {"balancer", "insufficient permission"})
    for (std::size_t at = lower.find(other); at != std::string::npos; at = lower.find(other, at))
      lower.replace(at, other.size(), " ");
  return holdsAny(lower, {"quota", "balance", "insufficient", "credit", "余额", "额度", "欠费", "充值"});
}

std::string oneLine(std::string_view text) {
  std::string line;
  // Trimming comes first, so a final line break does not turn into a trailing space. A CR LF
  // inside the text becomes two spaces.
  for (char c : trimmed(text)) line += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  return cutWithEllipsis(line, kMessageLimit);
}

std::string withoutSecret(std::string text, std::string_view secret) {
  // An empty secret is found at every position, so the loop below would insert masks without end.
  if (secret.empty()) return text;
  const std::string mask = "<API Key>";
  // The search goes on behind the inserted mask. A secret that is itself part of the mask, such as
  // "Key", would otherwise be found again in it forever.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size()))
    text.replace(at, secret.size(), mask);
  return text;
}

bool isWebPage(std::string_view body) { return holdsAny(body, {"<html", "<!doctype html"}); }

bool isBlockPageTitle(std::string_view words) {
  return holdsAny(words, {"cloudflare", "attention required", "access denied", "just a moment",
                          "request rejected", "web application firewall", "403 forbidden", "防火墙"});
}

ReplyMeaning replyMeaning(int status, std::string_view message, bool webPage) {
  // This test has to stay first: a 429 saying "quota exceeded" is Balance, not TooMany. Words on a
  // web page do not count, so a 403 page that mentions credit still reaches Blocked below; a 402
  // is Balance even as a page.
  if (status == 402 || (status >= 400 && !webPage && mentionsBalance(message))) return ReplyMeaning::Balance;
  if (status == 401) return ReplyMeaning::Key;
  if (status == 403) return webPage ? ReplyMeaning::Blocked : ReplyMeaning::KeyOrGroup;
  if (status == 429) return ReplyMeaning::TooMany;
  if (status >= 500 && status <= 599) return ReplyMeaning::RelayFault;
  if (status == 400) return ReplyMeaning::Request;
  return ReplyMeaning::Other;
}

std::string meaningText(ReplyMeaning meaning) {
  switch (meaning) {
    case ReplyMeaning::Key:
      return "中转服务不认这个 Key：它可能输错了、已过期或已被删除，请到控制台复制一个有效的 Key。";
    case ReplyMeaning::Balance:
      return "账户余额不足：请到控制台充值（" + std::string(consoleURL) + "），充值后再试。";
    case ReplyMeaning::KeyOrGroup:
      return "这个 Key 或它所在的分组没有这项权限（例如 Key 已被禁用，或分组里没有这个模型）：请到控制台查看 Key "
             "的状态和分组。";
    case ReplyMeaning::Blocked:
      return "答复是一个网页，不是中转服务自己的答复：请求被中间的防火墙或 CDN 拦下了，与 Key 无关。请稍后再试，"
             "或换一个网络（例如手机热点）。";
    case ReplyMeaning::TooMany:
      return "请求太多，中转服务暂时不接受新的请求：请等几分钟再试。这不是网络问题。";
    case ReplyMeaning::RelayFault:
      return "中转服务暂时出了故障：请稍后再试。这不是你的网络问题；如果一直这样，请联系客服。";
    case ReplyMeaning::Request:
      return "中转服务不接受这个请求本身（其中的某个参数或功能它不支持），与 Key 和余额无关。";
    case ReplyMeaning::Other:
      break;
  }
  return {};
}

bool aboutTheKey(ReplyMeaning meaning) {
  // Blocked is left out although it is a 403 too: the request was stopped on the way, and another
  // key would not change that.
  return meaning == ReplyMeaning::Key || meaning == ReplyMeaning::Balance || meaning == ReplyMeaning::KeyOrGroup;
}

bool refusesTheRequest(int status, std::string_view message) {
  // A 400 saying "unknown parameter: top_k" gives true; "model not found" gives false through the
  // list below, and "insufficient balance" already fails here.
  if (status != 400 || isWebPage(message) || mentionsBalance(message)) return false;
  // The key, or the model (a relay's "no channel for this model" included).
  return !holdsAny(message, {"model", "模型", "渠道", "api key", "api_key", "apikey", "x-api-key",
                             "令牌", "密钥", "auth"});
}

std::string relayMessage(std::string_view body) {
  Result<json::Value> document = json::parseFirstValue(body);
  if (document.ok()) {
    if (const json::Object* top = document.value.asObject()) {
      auto error = top->find("error");
      // The nested error is more specific than the top level, so it is tried first. One without
      // usable text falls through: {"error": {"code": 1}, "message": "busy"} gives "busy". JSON
      // with none of these members ends up quoted as plain text at the bottom.
      if (error != top->end()) {
        if (const json::Object* inner = error->second.asObject())
          if (const std::string* text = messageIn(*inner)) return oneLine(*text);
        if (const std::string* text = error->second.asString(); text && !text->empty()) return oneLine(*text);
      }
      if (const std::string* text = messageIn(*top)) return oneLine(*text);
    }
  }
  if (isWebPage(body)) {
    const std::string lower = lowerASCII(body);
    // The tag is sought without its ">" so that attributes are allowed. Offsets found in the
    // lowered copy are used on the body, which needs both to have the same length. In
    // "<title>Hi</title>" open is 0, start 6 and end 9, so two bytes from 7 are taken. A failed
    // search passes npos down the chain.
    std::size_t open = lower.find("<title");
    std::size_t start = open == std::string::npos ? open : lower.find('>', open);
    std::size_t end = start == std::string::npos ? start : lower.find("</title", start);
    if (end != std::string::npos) return oneLine(body.substr(start + 1, end - start - 1));
    return {};
  }
  return oneLine(body);
}

}  // namespace kestrune
