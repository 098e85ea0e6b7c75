// Asking the relay which models a key may use. The one request doubles as the
// check of the key: a 401 or 403 is a definite refusal, anything else that
// goes wrong is a failure to get an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "build_constants.h"
#include "diagnostics/diagnostics.h"
#include "platform/http.h"

namespace kestrune {

// From connecting to the last byte of the body, redirects included.
inline constexpr std::chrono::seconds kModelsRequestLimit{20};
// A model list is a few kilobytes; anything near this is not the relay's answer,
// and reading it on would only fill memory until the time limit.
inline constexpr std::size_t kModelListMaxBytes = 4 * 1024 * 1024;

// A proxy from the environment that did not answer, while the relay, asked
// without it, did.
struct DeadProxy {
  std::string variable;  // the environment variable that names it, e.g. HTTPS_PROXY
  std::string address;   // host:port
};

struct ModelList {
  std::vector<std::string> ids;  // the relay's order, repeats kept; empty on failure
  // The relay refused the key or the account (401, 403 from the relay
  // itself, 402 or a message about the balance): another key or a top-up
  // is the remedy.
  bool keyRejected = false;
  int status = 0;  // the relay's HTTP status; 0 when no answer came
  Error error;
  // Set when the answer came only without the environment's proxy.
  std::optional<DeadProxy> deadProxy;
};

// The most of a refusal's body that is read for the relay's own words.
inline constexpr std::size_t kRefusalBodyLimit = 64 * 1024;

// GET relayBaseURL + "/v1/models" with "Authorization: Bearer <key>". The key is
// sent unchanged and never logged. Any status but 200 is a refusal whose
// error says what it means and keeps the relay's own words (read from at
// most kRefusalBodyLimit bytes of its body). On status 200 only the first JSON value of
// the body is read: its "data" array lists objects whose "id" is the model id.
// A missing or null "data" is an empty list, and a null element or a missing or
// null "id" an empty id; null anywhere, the whole answer included, reads as
// absent. Wrong types fail. Logs one line on success, nothing on failure.
// `limit` and `baseURL` are parameters so that tests need not wait the full 20
// seconds and can ask a local stand-in for the relay; the program passes neither.
// `direct` asks without the environment's proxy.
ModelList fetchModels(HttpClient& http, const Diagnostics& log, std::string_view key,
                      std::chrono::milliseconds limit = kModelsRequestLimit,
                      std::string_view baseURL = relayBaseURL, bool direct = false);

// The error for a refusal with this status and body: what it means to the
// user, with the relay's own words; and whether it is about the key.
struct Refusal {
  Error error;
  bool aboutTheKey = false;
};
Refusal refusalOf(int status, std::string_view body);

}  // namespace kestrune
