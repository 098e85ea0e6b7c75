// HTTPS through WinHTTP, loaded from System32 at run time: the system's TLS
// stack and certificate store, with the proxy taken from the environment.
#pragma once

#include "platform/http.h"

namespace kestrune::win32 {

class Win32HttpClient final : public HttpClient {
 public:
  Result<HttpResponse> get(const HttpRequest& request) override;
};

}  // namespace kestrune::win32
