// HTTPS through WinHTTP, loaded from System32 at run time: the system's TLS
// stack and certificate store, with the proxy taken from the environment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http.h"

namespace kestrune::win32 {

// What the flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE say to the user:
// why the server's certificate was refused and what to do, one sentence per
// reason, the computer's clock first; empty for no known flag.
std::string certificateFailureText(std::uint32_t flags);

class Win32HttpClient final : public HttpClient {
 public:
  Result<HttpResponse> get(const HttpRequest& request) override;
};

}  // namespace kestrune::win32
