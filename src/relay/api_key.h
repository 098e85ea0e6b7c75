// Getting the user's relay API key: an offer to open the relay console, the
// key entry with hidden input, a masked confirmation and the check against the
// relay, looping until the relay accepts a key or the user gives up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "relay/model_catalogue.h"

namespace kestrune {

struct RelayServices {
  Dialogs& dialogs;
  HttpClient& http;
  ProcessLauncher& processes;
  const Shell& shell;  // the system folder, where the browser's helper is started from
  const Diagnostics& log;
  // Told when the user chose to open the relay's console, before the
  // browser starts: the key dialogs from then on must let the page be seen
  // beside them. May be empty.
  std::function<void()> consoleOpened = {};
  // Where the proxy variables are read; none: no proxy is ever suspected.
  const Environment* environment = nullptr;
};

struct APIKeyEntry {
  std::string key;                    // trimmed, as confirmed and accepted
  std::vector<std::string> modelIds;  // exactly what the relay listed for it
  bool accepted = false;              // false: the user gave up; key and list empty
  // The environment's proxy did not answer, and the relay accepted the key
  // when asked without it.
  std::optional<DeadProxy> deadProxy;
};

// Shows the dialogs until the relay accepts a key (accepted true) or the user
// cancels the key entry or declines to retry after a failure. A refusal of
// the key or the account leads back to the key entry; any other refusal and
// a network failure ask whether to retry, a refusal saying what it means and
// not calling it the network. When no answer comes through the environment's
// proxy, the relay is asked once more without it: its answer counts, and the
// entry tells of the proxy. Never fails otherwise, and logs nothing: the key
// must not reach the log.
// With the key an earlier run configured, the first question offers to keep
// it (shown as keyEnding gives it) or to enter a new one; kept, it is
// validated as usual, and a key the relay refuses leads to the usual entry.
APIKeyEntry askAPIKey(const RelayServices& services,
                      const std::optional<std::string>& configuredKey = std::nullopt);

// The key as the offer to keep it shows it: keyPrefix, "…" and its last four
// bytes ("sk-…abcd").
std::string keyEnding(std::string_view key);
// The offer's button that keeps the configured key, and the one that does not.
std::string keepKeyLabel(std::string_view key);
inline constexpr std::string_view kNewKeyLabel = "换一个新的 Key";

// A key given without the dialogs (a quiet run's): trimmed and held to the
// form as a typed one, then validated against the relay with no window.
struct GivenKey {
  APIKeyEntry entry;  // accepted only when the relay accepted the key
  // Why not: the text the dialogs would have shown (the key never in it).
  Error error;
  bool keyRefused = false;  // the key itself is at fault: its form, or the relay refused it
};
GivenKey checkGivenKey(const RelayServices& services, std::string_view given);

// The text without the Unicode White_Space characters at either end (ASCII
// space, tab and line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000); the inside is left alone. Keys are pasted
// from web pages and chat windows, which bring such characters along.
std::string trimWhiteSpace(std::string_view text);
// The key entry's text; with the console's address above it when the browser
// could not be opened, so that the user can open the page by hand.
std::string keyEntryPrompt(bool browserFailed);
// The text without Unicode's format characters (general category Cf: the
// zero-width space, joiners and non-joiners U+200B..U+200D, the word joiner
// U+2060, the byte-order mark U+FEFF, direction marks, the soft hyphen...),
// wherever they stand: chat programs and web pages put them into copied text,
// invisibly, and a key never holds one. Bytes that are no whole character stay.
std::string withoutFormatCharacters(std::string_view text);
// The key as typed or pasted, as it is then tested, shown and sent: without
// format characters and without white space at either end.
std::string cleanedKey(std::string_view typed);
// At least 10 bytes, beginning with keyPrefix exactly (case-sensitive).
bool hasKeyForm(std::string_view key);
// The first 4 bytes, eight asterisks, the last 4 bytes; cut at those bytes
// whatever the characters, as the shown length counts bytes too.
std::string maskKey(std::string_view key);

}  // namespace kestrune
