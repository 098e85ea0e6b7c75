// What a refusal of the relay means to the user. The same reply reaches us at
// the key's validation (our own request for the model list) and in the check
// (Claude Code's request, whose JSON result carries the status and the
// relay's words): both say it the same way, and keep the relay's own message.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

enum class ReplyMeaning {
  Key,         // 401: the key itself
  Balance,     // 402, or a message about the balance or quota
  KeyOrGroup,  // 403 from the relay itself: the key or its group may not do this
  Blocked,     // 403 that is a web page: a firewall or CDN in between
  TooMany,     // 429: too many requests for now
  RelayFault,  // 5xx: the relay's fault for now
  Request,     // 400: the request itself (a parameter or feature it does not take)
  Other,       // any other status: nothing more to say than the status
};

// The meaning of a reply with this status; message is the relay's own words
// (relayMessage), webPage whether the body was an HTML page. A message about
// the balance counts first, whatever the status: relays answer an exhausted
// quota with 401, 403 or 429 as well as 402.
ReplyMeaning replyMeaning(int status, std::string_view message, bool webPage);

// One or two sentences for the user: what the meaning is and what to do.
// Empty for Other.
std::string meaningText(ReplyMeaning meaning);

// Whether the meaning is about the key or the account, so that another key
// (or a topped-up balance) is the remedy rather than trying again.
bool aboutTheKey(ReplyMeaning meaning);

// Whether a 400 refuses the request itself (a parameter or a feature) and not
// the key, the balance or the model: the one refusal that a setting of
// Claude Code's request can help with.
bool refusesTheRequest(int status, std::string_view message);

// The relay's own words in a reply body, on one line of at most 200 bytes:
// the message of a JSON error ("error": {"message"}, "error": "...",
// "message", "msg", "detail"), an HTML page's title, or the text itself.
std::string relayMessage(std::string_view body);

// The text trimmed, on one line of at most 200 bytes (cut at a character
// boundary, with an ellipsis): what a dialog quotes of a reply.
std::string oneLine(std::string_view text);

// The text with every occurrence of the secret replaced by a mask: what a
// relay echoes of the key it refused is logged and shown masked.
std::string withoutSecret(std::string text, std::string_view secret);

// Whether the text is (or holds, as Claude Code quotes it) an HTML page.
bool isWebPage(std::string_view body);

// Whether the words are what Claude Code leaves of a firewall's or CDN's
// block page: it reports an HTML reply by the page's title alone
// ("Attention Required! | Cloudflare"), so the page itself is never seen.
bool isBlockPageTitle(std::string_view words);

// Whether the text speaks of the balance or quota (in English or Chinese).
bool mentionsBalance(std::string_view text);

}  // namespace kestrune
