/*
 * Checks which proxy, if any, is chosen for a URL from a set of environment variables. Each test
 * hands a URL and a map to chosen(), which runs proxyForURL over that map and flattens the outcome
 * into one string, so that a direct connection, a proxy with or without credentials and an error
 * can share one kind of table. The tests go from picking the variable, through reading and
 * refusing its value, to the hosts that bypass the proxy. The real environment is not consulted by
 * the lookup given here.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrune {
namespace {

using Variables = std::map<std::string, std::string>;

// "direct", "host:port", "user:password@host:port", or "error: <message>".
std::string chosen(std::string_view url, const Variables& variables) {
  // An unset variable and one set to empty text reach proxyForURL as different answers, nullopt
  // and "". The tables need both: an empty HTTPS_PROXY must still fall back to https_proxy.
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  Result<std::optional<ProxyServer>> proxy = proxyForURL(url, lookup);
  // The error is looked at first, since without it an empty value means a direct connection.
  if (!proxy.ok()) return "error: " + proxy.error.message();
  if (!proxy.value) return "direct";
  std::string out;
  // The credentials appear decoded, so p%40ss%3Aw in the variable is expected as p@ss:w. The
  // separators follow what is present: a user without a password gives me@p:3128, with no colon.
  if (proxy.value->user) out += *proxy.value->user;
  if (proxy.value->password) out += ":" + *proxy.value->password;
  if (proxy.value->user) out += "@";
  return out + proxy.value->address();
}

// Shared by the tables of the first three tests; expected is in the form chosen() returns.
struct ProxyCase {
  const char* what;
  std::string url;
  Variables variables;
  std::string expected;
};

// An https URL, so HTTPS_PROXY and its lower-case spelling decide, and HTTP_PROXY must have no
// effect.
const std::string kRelay = "https://api.example.com/v1/models";

TEST(ProxyForURL, PicksTheVariableOfTheScheme) {
  const ProxyCase cases[] = {
      {"nothing set", kRelay, {}, "direct"},
      {"https upper case", kRelay, {{"HTTPS_PROXY", "http://p:3128"}}, "p:3128"},
      {"https lower case", kRelay, {{"https_proxy", "http://p:3128"}}, "p:3128"},
      {"upper case wins", kRelay,
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "upper:1"},
      {"empty upper case falls back", kRelay,
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "lower:2"},
      {"blank counts as empty", kRelay, {{"HTTPS_PROXY", "  "}}, "direct"},
      {"http proxy not used for https", kRelay, {{"HTTP_PROXY", "http://p:3128"}}, "direct"},
      {"http URL uses HTTP_PROXY", "http://mirror.example.com/x.tgz",
       {{"HTTP_PROXY", "p:8080"}, {"HTTPS_PROXY", "q:9090"}}, "p:8080"},
      {"http URL lower case", "http://mirror.example.com/", {{"http_proxy", "p:8080"}}, "p:8080"},
      {"https proxy not used for http", "http://mirror.example.com/",
       {{"HTTPS_PROXY", "q:9090"}}, "direct"},
      {"other URL scheme", "ftp://example.com/", {{"HTTPS_PROXY", "p:1"}, {"HTTP_PROXY", "p:1"}},
       "direct"},
  };
  for (const ProxyCase& c : cases) EXPECT_EQ(chosen(c.url, c.variables), c.expected) << c.what;
}

TEST(ProxyForURL, ReadsTheProxyValue) {
  // The value may leave out nearly everything: proxy.corp alone reads as an http proxy on port 80.
  // The last @ ends the credentials, so me:a@b@p:3128 has the password a@b and the host p.
  const ProxyCase cases[] = {
      {"no scheme means http", kRelay, {{"HTTPS_PROXY", "proxy.corp:3128"}}, "proxy.corp:3128"},
      {"default port 80", kRelay, {{"HTTPS_PROXY", "http://proxy.corp"}}, "proxy.corp:80"},
      {"no scheme, no port", kRelay, {{"HTTPS_PROXY", "proxy.corp"}}, "proxy.corp:80"},
      {"path ignored", kRelay, {{"HTTPS_PROXY", "http://proxy.corp:3128/"}}, "proxy.corp:3128"},
      {"scheme and host case", kRelay, {{"HTTPS_PROXY", "HTTP://Proxy.Corp:3128"}},
       "proxy.corp:3128"},
      {"spaces around", kRelay, {{"HTTPS_PROXY", " http://p:3128 "}}, "p:3128"},
      {"IPv4", kRelay, {{"HTTPS_PROXY", "10.1.2.3:8888"}}, "10.1.2.3:8888"},
      {"IPv6", kRelay, {{"HTTPS_PROXY", "http://[FD00::1]:8888"}}, "[fd00::1]:8888"},
      {"user and password", kRelay, {{"HTTPS_PROXY", "http://me:secret@p:3128"}},
       "me:secret@p:3128"},
      {"user only", kRelay, {{"HTTPS_PROXY", "me@p:3128"}}, "me@p:3128"},
      {"percent-encoded credentials", kRelay,
       {{"HTTPS_PROXY", "http://d%5Cme:p%40ss%3Aw@p:3128"}}, "d\\me:p@ss:w@p:3128"},
      {"@ inside the password", kRelay, {{"HTTPS_PROXY", "http://me:a@b@p:3128"}},
       "me:a@b@p:3128"},
  };
  for (const ProxyCase& c : cases) EXPECT_EQ(chosen(c.url, c.variables), c.expected) << c.what;
}

TEST(ProxyForURL, RefusesAProxyItCannotUseWithoutShowingTheValue) {
  // Messages name the variable in the spelling that was read, https_proxy in the second row. An
  // unsupported scheme is named as well; the other refusals say only that the address was not
  // recognised.
  const ProxyCase cases[] = {
      {"socks", kRelay, {{"HTTPS_PROXY", "socks5://me:secret@p:1080"}},
       "error: 环境变量 HTTPS_PROXY 中的代理协议 socks5 不受支持，只能使用 http 代理"},
      {"https proxy", kRelay, {{"https_proxy", "https://p:443"}},
       "error: 环境变量 https_proxy 中的代理协议 https 不受支持，只能使用 http 代理"},
      {"port not a number", kRelay, {{"HTTPS_PROXY", "http://me:secret@p:80x"}},
       "error: 环境变量 HTTPS_PROXY 中的代理地址无法识别"},
      {"port out of range", kRelay, {{"HTTPS_PROXY", "p:65536"}},
       "error: 环境变量 HTTPS_PROXY 中的代理地址无法识别"},
      {"no host", kRelay, {{"HTTPS_PROXY", "http://:3128"}},
       "error: 环境变量 HTTPS_PROXY 中的代理地址无法识别"},
      {"bad escape", "http://mirror.example.com/", {{"HTTP_PROXY", "http://me:50%@p"}},
       "error: 环境变量 HTTP_PROXY 中的代理地址无法识别"},
      {"unbracketed IPv6", kRelay, {{"HTTPS_PROXY", "http://fd00::1:8888"}},
       "error: 环境变量 HTTPS_PROXY 中的代理地址无法识别"},
      {"space inside", kRelay, {{"HTTPS_PROXY", "http://p q:1"}},
       "error: 环境变量 HTTPS_PROXY 中的代理地址无法识别"},
      // A bypassed host never looks at the proxy value.
      {"bypassed host", kRelay, {{"HTTPS_PROXY", "socks5://p:1"}, {"NO_PROXY", "*"}}, "direct"},
  };
  for (const ProxyCase& c : cases) {
    std::string got = chosen(c.url, c.variables);
    EXPECT_EQ(got, c.expected) << c.what;
    // Some of the refused values hold the password "secret". The exact comparison above covers it
    // already, but this check still holds if the wording of the messages is changed.
    EXPECT_EQ(got.find("secret"), std::string::npos) << c.what;
  }
}

TEST(ProxyForURL, NeverProxiesLoopback) {
  // Both variables are set, so "direct" below can come only from the host and not from a missing
  // proxy.
  const Variables all = {{"HTTPS_PROXY", "p:3128"}, {"HTTP_PROXY", "p:3128"}};
  for (const char* url :
       {"https://localhost/", "https://LOCALHOST:8443/x", "http://127.0.0.1:8080/",
        "https://127.255.0.9/", "https://[::1]:8443/", "https://[0:0:0:0:0:0:0:1]/",
        "https://[::ffff:127.0.0.1]/"}) {
    EXPECT_EQ(chosen(url, all), "direct") << url;
  }
  // Near misses are proxied.
  for (const char* url : {"https://128.0.0.1/", "https://localhost.example.com/",
                          "https://[::2]/", "https://126.0.0.1/"}) {
    EXPECT_EQ(chosen(url, all), "p:3128") << url;
  }
}

TEST(ProxyForURL, NoProxyEntries) {
  // Each entry against hosts it must and must not bypass.
  struct Rule {
    std::string noProxy;
    std::vector<std::string> bypassed;
    std::vector<std::string> proxied;
  };
  const Rule rules[] = {
      {"*", {"https://api.example.com/", "https://10.0.0.1/"}, {}},
      {"example.com",
       {"https://example.com/", "https://api.example.com/", "https://a.b.example.com:8443/"},
       {"https://badexample.com/", "https://example.com.evil.net/", "https://example.org/"}},
      {".example.com", {"https://api.example.com/"}, {"https://example.com/", "https://xexample.com/"}},
      {"*.example.com", {"https://api.example.com/"}, {"https://example.com/"}},
      {"API.Example.COM", {"https://api.EXAMPLE.com/"}, {"https://example.com/"}},
      {"example.com:443", {"https://api.example.com/", "https://example.com:443/"},
       {"https://example.com:8443/", "http://example.com/"}},
      {"example.com:8080", {"http://example.com:8080/"}, {"http://example.com/"}},
      {"10.1.2.3", {"https://10.1.2.3/", "https://10.1.2.3:9999/"}, {"https://10.1.2.4/"}},
      {"10.1.2.3:443", {"https://10.1.2.3/"}, {"https://10.1.2.3:8443/"}},
      {"10.0.0.0/8", {"https://10.200.3.4/"}, {"https://11.0.0.1/", "https://api.example.com/"}},
      {"192.168.1.0/24", {"https://192.168.1.77/"}, {"https://192.168.2.1/"}},
      {"fd00::/8", {"https://[fd12::5]/"}, {"https://[fe80::1]/"}},
      {"fd00::1", {"https://[fd00:0:0::1]/"}, {"https://[fd00::2]/"}},
      {"[fd00::1]:443", {"https://[fd00::1]/"}, {"https://[fd00::1]:8443/"}},
      {" other.net , example.com ,", {"https://api.example.com/", "https://other.net/"},
       {"https://example.org/"}},
      {"", {}, {"https://api.example.com/"}},
      {"not an ip/33, 300.1.1.1", {}, {"https://api.example.com/", "https://10.0.0.1/"}},
  };
  for (const Rule& r : rules) {
    for (const std::string& url : r.bypassed) {
      // Proxies for both schemes, because the URL lists mix http and https and only NO_PROXY may
      // make the difference.
      Variables v = {{"HTTPS_PROXY", "p:3128"}, {"HTTP_PROXY", "p:3128"}, {"NO_PROXY", r.noProxy}};
      EXPECT_EQ(chosen(url, v), "direct") << r.noProxy << " / " << url;
    }
    for (const std::string& url : r.proxied) {
      Variables v = {{"HTTPS_PROXY", "p:3128"}, {"HTTP_PROXY", "p:3128"}, {"NO_PROXY", r.noProxy}};
      EXPECT_EQ(chosen(url, v), "p:3128") << r.noProxy << " / " << url;
    }
  }
  // The lower-case spelling is read when the upper-case one is unset.
  EXPECT_EQ(chosen(kRelay, {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example.com"}}), "direct");
  // The two spellings are not merged: once NO_PROXY has a value, no_proxy is ignored, even though
  // its entry would match here.
  EXPECT_EQ(chosen(kRelay, {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other.net"},
                            {"no_proxy", "example.com"}}),
            "p:1");
}

}  // namespace
}  // namespace kestrune
