// Choosing the proxy for a request from the environment variables that
// command-line tools honour, so the setup works where the user's other tools
// do. Pure: the caller passes the variables in.
//
// The rules:
// - https URLs use HTTPS_PROXY, http URLs HTTP_PROXY; the upper-case name is
//   read first and the lower-case one only when the first is unset or empty.
//   (On Windows both spell the same variable; elsewhere either may be set.)
//   No fallback from one scheme's variable to the other's.
// - A value without "scheme://" means http://. Only http proxies can be used:
//   the HTTPS request goes through them with CONNECT. Any other scheme, or a
//   value that cannot be read, is an error rather than a silent direct
//   connection. The port defaults to 80. User and password may be given
//   before "@", percent-encoded.
// - NO_PROXY (or no_proxy, same order) is a comma-separated list, read without
//   regard to case, spaces around entries ignored. "*" bypasses every host.
//   An entry "example.com" matches example.com and every name under it;
//   ".example.com" and "*.example.com" only the names under it. An IP address
//   matches that address; a CIDR block such as 10.0.0.0/8 every address in it.
//   An entry may carry ":port" (IPv6 in brackets), and then matches only that
//   port of the URL (its default port when it names none).
// - Loopback hosts (localhost, 127.0.0.0/8, ::1) are never proxied.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune {

struct ProxyServer {
  std::string host;  // lower case; an IPv6 address without brackets
  int port = 80;
  std::optional<std::string> user;      // decoded
  std::optional<std::string> password;  // decoded; only with a user
  std::string variable;                 // the environment variable it came from, e.g. HTTPS_PROXY

  // "host:port", IPv6 in brackets: the form a proxy setting takes.
  std::string address() const;
};

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The proxy for url, or nullopt for a direct connection (no variable set, the
// host bypassed, a loopback host, or a scheme other than http and https).
// Fails only when the proxy variable that applies cannot be used.
Result<std::optional<ProxyServer>> proxyForURL(std::string_view url,
                                               const EnvironmentLookup& environment);

}  // namespace kestrune
