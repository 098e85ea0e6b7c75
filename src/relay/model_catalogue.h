// Asking the relay which models a key may use. The one request doubles as the
// check of the key: a 401 or 403 is a definite refusal, anything else that
// goes wrong is a failure to get an answer.
#pragma once

#include <chrono>
#include <cstddef>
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

struct ModelList {
  std::vector<std::string> ids;  // the relay's order, repeats kept; empty on failure
  bool keyRejected = false;      // the relay refused the key (401 or 403)
  Error error;
};

// GET relayBaseURL + "/v1/models" with "Authorization: Bearer <key>". The key is
// sent unchanged and never logged. On status 200 only the first JSON value of
// the body is read: its "data" array lists objects whose "id" is the model id.
// A missing or null "data" is an empty list, and a null element or a missing or
// null "id" an empty id; null anywhere, the whole answer included, reads as
// absent. Wrong types fail. Logs one line on success, nothing on failure.
// `limit` and `baseURL` are parameters so that tests need not wait the full 20
// seconds and can ask a local stand-in for the relay; the program passes neither.
ModelList fetchModels(HttpClient& http, const Diagnostics& log, std::string_view key,
                      std::chrono::milliseconds limit = kModelsRequestLimit,
                      std::string_view baseURL = relayBaseURL);

}  // namespace kestrune
