// HTTPS GET, as the relay check and the downloads need it. Certificates are
// always verified; the proxy comes from the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/tasks.h"

namespace kestrune {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Limits; zero means none.
  std::chrono::milliseconds overallLimit{0};    // from connecting to the last body byte
  std::chrono::milliseconds handshakeLimit{0};  // connecting and the TLS handshake
  std::chrono::milliseconds headerLimit{0};     // waiting for the response headers once sent
  std::chrono::milliseconds readLimit{0};       // one body read waiting for data
  // Firing it aborts the connection or a read in progress, from any thread.
  std::shared_ptr<Signal> cancel;
  // Connect directly, whatever proxy the environment names.
  bool direct = false;
};

class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Bytes read (more than 0), or 0 at the end of the body, or an error. Waits
  // only while nothing has arrived: what has arrived is returned at once.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
  // More than 0: so many bytes have already arrived, and the next read does
  // not wait for the network. 0: the next read may have to wait (or the body
  // has ended, or it has failed). Lets a caller gather what is there before
  // acting on it, without ever holding data while it waits for more.
  virtual std::size_t available() { return 0; }
};

struct HttpResponse {
  int status = 0;
  std::optional<std::int64_t> contentLength;  // absent when the server sent none
  std::optional<std::string> contentRange;    // the Content-Range header, absent when the server sent none
  std::unique_ptr<HttpBody> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A transport failure reads `Get "URL": cause`.
  virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

}  // namespace kestrune
