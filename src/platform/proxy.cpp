/*
 * Works out, for one URL, whether a request goes direct or through an http proxy, using the
 * variables the caller's lookup supplies. The URL is split first, and unusable URLs and loopback
 * hosts leave before the environment is read. The proxy value is fetched next, then the bypass
 * list is walked, and the value is parsed last, so a malformed value causes no error for a
 * bypassed host. Hosts are lowercased and addresses turned into 16 bytes before they are compared.
 * No state is kept between calls.
 */
#include "platform/proxy.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace kestrune {

namespace {

// IPv4 addresses are kept in their IPv4-mapped IPv6 form (::ffff:a.b.c.d), so
// one comparison serves both families, as "::ffff:127.0.0.1" is loopback too.
using IPAddress = std::array<std::uint8_t, 16>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hex digit, so callers must test the result before
// combining digits.
int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal port 1..65535; nullopt otherwise.
std::optional<int> parsePort(std::string_view s) {
  // Five digits keep the sum at 99999 or less, well inside an int, so the range can be checked
  // once after the loop.
  if (s.empty() || s.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The length after "/" in a CIDR block, 0..128.
std::optional<int> parsePrefixLength(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > 128) return std::nullopt;
  return bits;
}

// Dotted decimal, four parts, no leading zeros (they read as octal elsewhere,
// so an address like 010.0.0.1 is ambiguous and refused).
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      // Each part after the first needs its dot. "1.2.3" fails here on the fourth part, because
      // nothing is left to read.
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    // A lone "0" is a valid part; only a zero followed by more digits is refused. Three digits at
    // most keep value at 999 or less before the 255 check.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(n);
  }
  // Text left after the fourth part, such as the ".5" of "1.2.3.4.5", makes the whole address
  // invalid.
  if (!s.empty()) return std::nullopt;
  return out;
}

IPAddress mapIPv4(const std::array<std::uint8_t, 4>& v4) {
  IPAddress a{};
  a[10] = a[11] = 0xFF;
  for (int i = 0; i < 4; ++i) a[12 + i] = v4[i];
  return a;
}

// Groups are packed from the front of a, and gap remembers the byte where "::" stood; the bytes
// after it move to the end once the length is known. For "fe80::1", fe80 fills bytes 0 and 1, gap
// becomes 2, and the group 1 fills bytes 2 and 3. Those last two bytes then land in 14 and 15,
// with zeros between.
std::optional<IPAddress> parseIPv6(std::string_view s) {
  IPAddress a{};
  int filled = 0;
  int gap = -1;  // where "::" stands, in bytes
  std::size_t i = 0;
  if (s.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t end = s.find(':', i);
    std::string_view group = s.substr(i, end == std::string_view::npos ? end : end - i);
    if (group.find('.') != std::string_view::npos) {
      // An IPv4 tail such as ::ffff:127.0.0.1 ends the address.
      auto v4 = parseIPv4(group);
      // The tail needs four free bytes, so at most 12 may be filled already; this also keeps the
      // writes inside the array.
      if (!v4 || end != std::string_view::npos || filled > 12) return std::nullopt;
      for (int k = 0; k < 4; ++k) a[filled++] = (*v4)[k];
      break;
    }
    // An empty group means a stray colon, as in ":1" or "1:::2". The check for 16 filled bytes
    // comes before the two writes below and keeps them in bounds.
    if (group.empty() || group.size() > 4 || filled == 16) return std::nullopt;
    int value = 0;
    for (char c : group) {
      int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    a[filled++] = static_cast<std::uint8_t>(value >> 8);
    a[filled++] = static_cast<std::uint8_t>(value & 0xFF);
    if (end == std::string_view::npos) break;
    i = end + 1;
    if (i < s.size() && s[i] == ':') {
      // A second "::" is refused, since the length of each gap could not be told.
      if (gap >= 0) return std::nullopt;
      gap = filled;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0) {
    if (filled != 16) return std::nullopt;
    return a;
  }
  if (filled == 16) return std::nullopt;  // "::" must stand for at least one group
  IPAddress out{};
  // The tail is the part written after the gap. It is right-aligned in out, whose zero
  // initialization supplies the bytes that "::" stands for.
  int tail = filled - gap;
  for (int k = 0; k < gap; ++k) out[k] = a[k];
  for (int k = 0; k < tail; ++k) out[16 - tail + k] = a[gap + k];
  return out;
}

std::optional<IPAddress> parseIP(std::string_view s) {
  if (s.find(':') != std::string_view::npos) return parseIPv6(s);
  if (auto v4 = parseIPv4(s)) return mapIPv4(*v4);
  return std::nullopt;
}

bool isIPv4Mapped(const IPAddress& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xFF && a[11] == 0xFF;
}

bool isLoopback(const IPAddress& a) {
  if (isIPv4Mapped(a)) return a[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (a[i] != 0) return false;
  return a[15] == 1;
}

// The first `bits` bits of a and b agree.
bool samePrefix(const IPAddress& a, const IPAddress& b, int bits) {
  // Compares whole bytes, then the leading bits of a last partial one: 12 bits use the masks 0xFF
  // and 0xF0. Zero bits match everything, and bits must not exceed 128 or the index would leave
  // the arrays.
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// host and port of an authority ("host", "host:port", "[v6]", "[v6]:port");
// the port text is empty when none is given. False when it is malformed.
bool splitHostPort(std::string_view authority, std::string_view& host, std::string_view& port) {
  // host and port become views into authority, which must outlive them. After a false return host
  // may be unset, so callers must not read it. A trailing colon, as in "host:", succeeds with an
  // empty port, just as if none were given.
  port = {};
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return true;
  }
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    host = authority;
    return true;
  }
  if (authority.find(':') != colon) return false;  // bare IPv6 needs brackets here
  host = authority.substr(0, colon);
  port = authority.substr(colon + 1);
  return true;
}

// The authority part of "scheme://authority/path...", user info removed.
struct URLParts {
  std::string scheme;  // lower case
  std::string_view userInfo;
  bool hasUserInfo = false;
  std::string_view authority;
};

// userInfo and authority are views into url, so the text passed in must stay alive while the parts
// are used; scheme is a copy.
std::optional<URLParts> splitURL(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  URLParts parts;
  parts.scheme = lowerASCII(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  // The path, query and fragment are cut off before "@" is sought, so an "@" in a path is not
  // taken for the end of user info.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user info, so a password may hold a raw one: "u:p@ss@host" gives
  // "u:p@ss" and "host".
  std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    parts.userInfo = rest.substr(0, at);
    parts.hasUserInfo = true;
    rest = rest.substr(at + 1);
  }
  parts.authority = rest;
  return parts;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must be present: "%41" decodes to "A", while "%4" fails. A "+" stays a plus
    // sign.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The first of the two spellings that is set and not empty.
std::string lookupEither(const EnvironmentLookup& environment, const std::string& upper,
                         const std::string& lower, std::string* usedName) {
  for (const std::string* name : {&upper, &lower}) {
    std::optional<std::string> value = environment(*name);
    // A value of only spaces and tabs counts as empty, so the second spelling is then tried. When
    // neither serves, usedName is left untouched.
    if (value && !trimmed(*value, " \t").empty()) {
      if (usedName) *usedName = *name;
      return std::string(trimmed(*value, " \t"));
    }
  }
  return {};
}

// The messages name the variable but never echo its value, which may hold a
// password and can end up in the log.
Error unusableProxy(const std::string& variable) {
  return Error::make("环境变量 " + variable + " 中的代理地址无法识别");
}

Result<ProxyServer> parseProxyValue(const std::string& value, const std::string& variable) {
  std::string withScheme = value.find("://") == std::string::npos ? "http://" + value : value;
  std::optional<URLParts> parts = splitURL(withScheme);
  if (!parts) return unusableProxy(variable);
  if (parts->scheme != "http")
    return Error::make("环境变量 " + variable + " 中的代理协议 " + parts->scheme +
                       " 不受支持，只能使用 http 代理");
  ProxyServer proxy;
  std::string_view host, port;
  if (!splitHostPort(parts->authority, host, port) || host.empty()) return unusableProxy(variable);
  for (char c : host) {
    // Without the unsigned cast, UTF-8 bytes above 0x7F could be negative where char is signed,
    // and would be refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '[' || c == ']' || c == '\\') return unusableProxy(variable);
  }
  // Brackets are only for IPv6, so "[proxy]" is refused. Reading front() is valid because a
  // non-empty host implies a non-empty authority.
  if (parts->authority.front() == '[' && !parseIPv6(host)) return unusableProxy(variable);
  proxy.host = lowerASCII(host);
  if (!port.empty()) {
    std::optional<int> number = parsePort(port);
    if (!number) return unusableProxy(variable);
    proxy.port = *number;
  }
  if (parts->hasUserInfo) {
    // The split comes before decoding, so an encoded colon stays in the user name: "a%3Ab:c:d"
    // gives user "a:b" and password "c:d". With no colon the password stays unset, while "user:"
    // sets an empty one.
    std::size_t colon = parts->userInfo.find(':');
    std::optional<std::string> user = percentDecode(parts->userInfo.substr(0, colon));
    if (!user) return unusableProxy(variable);
    proxy.user = *user;
    if (colon != std::string_view::npos) {
      std::optional<std::string> password = percentDecode(parts->userInfo.substr(colon + 1));
      if (!password) return unusableProxy(variable);
      proxy.password = *password;
    }
  }
  return proxy;
}

// True when an entry of NO_PROXY names this host (lower case) and port.
bool bypassedBy(std::string_view entry, const std::string& host,
                const std::optional<IPAddress>& hostIP, int port) {
  // The entry must be non-empty, since its first character is read below, and already in lower
  // case like host.
  if (entry == "*") return true;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::optional<IPAddress> network = parseIP(entry.substr(0, slash));
    std::optional<int> bits = parsePrefixLength(entry.substr(slash + 1));
    // A host given by name never matches a block, because no name is resolved here.
    if (!network || !bits || !hostIP) return false;
    int width = *bits;
    if (entry.substr(0, slash).find(':') == std::string_view::npos) {
      if (width > 32) return false;
      width += 96;  // the mapped form's prefix
    }
    return samePrefix(*network, *hostIP, width);
  }

  std::string_view name = entry, entryPort;
  // "host:port" and "[v6]:port" carry a port; a bare IPv6 address does not.
  if (entry.front() == '[' || entry.find(':') == entry.rfind(':')) {
    if (!splitHostPort(entry, name, entryPort) || name.empty()) return false;
  }
  if (!entryPort.empty()) {
    std::optional<int> number = parsePort(entryPort);
    if (!number || *number != port) return false;
  }
  // Addresses are compared as bytes, so different spellings of one IPv6 address match. The return
  // also keeps an address entry out of the name-suffix rules below.
  if (std::optional<IPAddress> ip = parseIP(name)) return hostIP && *ip == *hostIP;

  // Dropping only the "*" leaves ".example.com", which the next test handles as a names-under-it
  // entry.
  if (name.substr(0, 2) == "*.") name.remove_prefix(1);
  if (name.front() == '.') {
    return host.size() > name.size() && std::string_view(host).substr(host.size() - name.size()) == name;
  }
  if (host == name) return true;
  // The character before the suffix must be a dot: "example.com" matches "api.example.com" but not
  // "notexample.com". The size test comes first so that the index cannot wrap below zero.
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         std::string_view(host).substr(host.size() - name.size()) == name;
}

}  // namespace

std::string ProxyServer::address() const {
  // A colon in host can only mean IPv6 here, as the parser stores it without brackets.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

Result<std::optional<ProxyServer>> proxyForURL(std::string_view url,
                                               const EnvironmentLookup& environment) {
  std::optional<URLParts> parts = splitURL(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return {std::nullopt};
  std::string_view hostView, portView;
  if (!splitHostPort(parts->authority, hostView, portView) || hostView.empty()) return {std::nullopt};
  std::string host = lowerASCII(hostView);
  int port = parts->scheme == "https" ? 443 : 80;
  if (!portView.empty()) {
    std::optional<int> number = parsePort(portView);
    if (!number) return {std::nullopt};  // the client refuses such a URL itself
    port = *number;
  }

  std::optional<IPAddress> hostIP = parseIP(host);
  if (host == "localhost" || (hostIP && isLoopback(*hostIP))) return {std::nullopt};

  std::string variable;
  std::string value = parts->scheme == "https"
                          ? lookupEither(environment, "HTTPS_PROXY", "https_proxy", &variable)
                          : lookupEither(environment, "HTTP_PROXY", "http_proxy", &variable);
  if (value.empty()) return {std::nullopt};

  // The whole list is lowercased once to match host. It must stay alive through the loop, because
  // rest is a view into it.
  std::string noProxy = lowerASCII(lookupEither(environment, "NO_PROXY", "no_proxy", nullptr));
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view entry = trimmed(rest.substr(0, comma), " \t");
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty entries, as in "a,,b", are skipped before the call because bypassedBy reads the first
    // character.
    if (!entry.empty() && bypassedBy(entry, host, hostIP, port)) return {std::nullopt};
  }

  Result<ProxyServer> proxy = parseProxyValue(value, variable);
  if (!proxy.ok()) return proxy.error;
  // The parser uses the variable's name only in its messages, so the name is recorded in the
  // result here.
  proxy.value.variable = variable;
  return {std::optional<ProxyServer>(std::move(proxy.value))};
}

}  // namespace kestrune
