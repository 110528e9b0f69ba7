// The proxy choice, without the network: (environment, host, port) → direct, a proxy or an error.
#include "storage/test/objectstore/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>

#include "tests/support/environment.h"

namespace objectstore {
namespace {

using Environment = std::map<std::string, std::string>;

// "direct", the proxy URL handed to libcurl, or "error: " + text.
std::string decide(const Environment& environment, const std::string& host, const std::string& port,
                   Scheme scheme) {
  auto rules = ProxyRules::fromEnvironment(smoketest::environmentOf(environment), scheme);
  auto choice = rules.choose(host, port);
  if (!choice.ok()) return "error: " + choice.error().text();
  return choice->direct() ? "direct" : choice->proxyUrl;
}

struct Case {
  Environment environment;
  std::string host;
  std::string port;
  std::string expected;  // what decide returns
};

void expectDecisions(std::span<const Case> cases, Scheme scheme) {
  for (const Case& c : cases) {
    std::string environment;
    for (const auto& [name, value] : c.environment) environment += name + "=" + value + " ";
    EXPECT_EQ(decide(c.environment, c.host, c.port, scheme), c.expected)
        << environment << "| " << c.host << " port " << c.port;
  }
}

const std::string kValue = "proxy.example:3128";
const std::string kProxy = "http://proxy.example:3128";
const std::string kCgi =
    "error: refusing the HTTP_PROXY value in a CGI environment, where a web request can set it "
    "with a Proxy header";
const std::string kInvalid = "error: invalid proxy address ";

Environment withNoProxy(std::string noProxy) {
  return {{"HTTP_PROXY", kValue}, {"NO_PROXY", std::move(noProxy)}};
}

// A proxy value reads the same in HTTP_PROXY for plain HTTP and in HTTPS_PROXY for TLS: the URL
// handed to libcurl, its port written out, or the error that quotes the value.
TEST(ProxyTest, ProxyValues) {
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"http://p", "http://p:80"},
      {"HTTP://P.Example:1/ignored/path", "http://p.example:1"},
      {"https://p", "https://p:443"},
      {"socks5://p", "socks5h://p:1080"},
      {"SOCKS5H://p", "socks5h://p:1080"},
      {"http://user:pa%40ss@p:8080", "http://user:pa%40ss@p:8080"},
      {"[::1]:3128", "http://[::1]:3128"},
      {"ftp://p:21", kInvalid + R"("ftp://p:21": unsupported proxy scheme "ftp")"},
      {"http://p:abc", kInvalid + R"("http://p:abc": invalid port ":abc" after host)"},
      {"http://", kInvalid + R"("http://": missing host)"},
      {"http://[::1", kInvalid + R"("http://[::1": missing ']' in host)"},
      {"http://a b:1", kInvalid + R"("http://a b:1": invalid character " " in host name)"},
      // A password in a malformed value is never shown, an "@" in it neither.
      {"http://user:s3cret@p:abc",
       kInvalid + R"("http://***@p:abc": invalid port ":abc" after host)"},
      {"http://user:p@ss@p:abc",
       kInvalid + R"("http://***@p:abc": invalid character in user information)"},
      // A scheme's name starts with a letter and holds letters, digits, "+", "-" and ".".
      {"://p", kInvalid + R"("://p": no valid scheme before "://")"},
      {"1http://p", kInvalid + R"("1http://p": no valid scheme before "://")"},
      {"ht_tp://p", kInvalid + R"("ht_tp://p": no valid scheme before "://")"},
      {"Zz9+-.://p", kInvalid + R"("Zz9+-.://p": unsupported proxy scheme "zz9+-.")"},
      // The port: at most 65535; an empty one is the scheme's.
      {"http://p:65535", "http://p:65535"},
      {"http://p:", "http://p:80"},
      {"http://p:65536", kInvalid + R"("http://p:65536": invalid port ":65536" after host)"},
      {"http://p:000080", kInvalid + R"("http://p:000080": invalid port ":000080" after host)"},
      {"http://p:99999999999999999999999",
       kInvalid + R"("http://p:99999999999999999999999": invalid port )"
                  R"(":99999999999999999999999" after host)"},
      {"http://[::1]x", kInvalid + R"("http://[::1]x": invalid port "x" after host)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide({{"HTTP_PROXY", c.value}}, "store.example", "", Scheme::http), c.expected)
        << "HTTP_PROXY=" << c.value;
    EXPECT_EQ(decide({{"HTTPS_PROXY", c.value}}, "store.example", "", Scheme::https), c.expected)
        << "HTTPS_PROXY=" << c.value;
  }
}

// Each scheme's pair of variables: the upper-case one first, an empty one as if unset.
TEST(ProxyTest, UpperCaseVariableFirst) {
  const struct {
    Scheme scheme;
    std::string upper, lower;
  } pairs[] = {{Scheme::http, "HTTP_PROXY", "http_proxy"},
               {Scheme::https, "HTTPS_PROXY", "https_proxy"}};
  for (const auto& p : pairs) {
    auto chosen = [&p](const Environment& environment) {
      return decide(environment, "store.example", "", p.scheme);
    };
    EXPECT_EQ(chosen({{p.lower, "http://other:8080"}}), "http://other:8080") << p.lower;
    EXPECT_EQ(chosen({{p.upper, ""}, {p.lower, "http://other:8080"}}), "http://other:8080")
        << p.upper << " empty";
    EXPECT_EQ(chosen({{p.upper, "http://first:1"}, {p.lower, "http://second:2"}}), "http://first:1")
        << p.upper << " and " << p.lower;
  }
}

TEST(ProxyTest, Decisions) {
  const Environment proxied = {{"HTTP_PROXY", kValue}};
  const Case cases[] = {
      // Which variable names the proxy.
      {{}, "store.example", "9000", "direct"},
      {{{"HTTPS_PROXY", kValue}}, "store.example", "9000", "direct"},
      {proxied, "store.example", "9000", kProxy},
      // Loopback never goes through the proxy.
      {proxied, "localhost", "9000", "direct"},
      {proxied, "LOCALHOST", "9000", "direct"},
      {proxied, "store.localhost", "9000", "direct"},
      {proxied, "127.0.0.1", "9000", "direct"},
      {proxied, "127.1.2.3", "", "direct"},
      {proxied, "::1", "9000", "direct"},
      {proxied, "::ffff:127.0.0.1", "9000", "direct"},
      {proxied, "localhost.example", "9000", kProxy},
      {proxied, "128.0.0.1", "9000", kProxy},
      {proxied, "::2", "9000", kProxy},
      // NO_PROXY entries.
      {withNoProxy("*"), "store.example", "9000", "direct"},
      {withNoProxy("example.com"), "example.com", "", "direct"},
      {withNoProxy("example.com"), "a.b.example.com", "", "direct"},
      {withNoProxy("example.com"), "notexample.com", "", kProxy},
      {withNoProxy(".example.com"), "example.com", "", "direct"},
      {withNoProxy(".example.com"), "a.example.com", "", "direct"},
      {withNoProxy("*.example.com"), "a.example.com", "", "direct"},
      {withNoProxy("example.com:9000"), "example.com", "9000", "direct"},
      {withNoProxy("example.com:9000"), "example.com", "9001", kProxy},
      {withNoProxy("example.com:80"), "example.com", "", "direct"},
      {withNoProxy(" other.net , Example.COM "), "store.EXAMPLE.com", "", "direct"},
      {withNoProxy("10.0.0.0/8"), "10.1.2.3", "9000", "direct"},
      {withNoProxy("10.0.0.0/8"), "11.0.0.1", "9000", kProxy},
      {withNoProxy("10.0.0.0/8"), "ten.example", "9000", kProxy},
      {withNoProxy("192.168.0.0/23"), "192.168.1.200", "", "direct"},
      {withNoProxy("192.168.0.0/23"), "192.168.2.1", "", kProxy},
      {withNoProxy("192.168.1.5"), "192.168.1.5", "9000", "direct"},
      {withNoProxy("192.168.1.5:9000"), "192.168.1.5", "9001", kProxy},
      {withNoProxy("2001:db8::/32"), "2001:db8::1", "9000", "direct"},
      {withNoProxy("[2001:db8::7]:9000"), "2001:db8::7", "9000", "direct"},
      {withNoProxy("2001:db8::7"), "2001:db8::8", "9000", kProxy},
      {withNoProxy("[2001:db8::7]:9000"), "2001:db8::7", "9001", kProxy},  // keeps its port
      {withNoProxy("[2001:db8::7]"), "2001:db8::7", "9001", "direct"},
      // IPv6 ranges: whole bytes and a single address.
      {withNoProxy("2001:db8:1::/48"), "2001:db8:1:ffff::1", "9000", "direct"},
      {withNoProxy("2001:db8:1::/48"), "2001:db8:2::1", "9000", kProxy},
      {withNoProxy("2001:db8::7/128"), "2001:db8::7", "9000", "direct"},
      {withNoProxy("2001:db8::7/128"), "2001:db8::8", "9000", kProxy},
      {withNoProxy("2001:db8::/32"), "32.1.13.184", "9000", kProxy},  // an IPv4 host: other family
      // IPv4-mapped IPv6 addresses count as their IPv4 address, in the entry and in the host.
      {withNoProxy("::ffff:192.168.1.5"), "192.168.1.5", "9000", "direct"},
      {withNoProxy("192.168.1.5"), "::ffff:192.168.1.5", "9000", "direct"},
      {withNoProxy("10.0.0.0/8"), "::ffff:10.1.2.3", "9000", "direct"},
      {withNoProxy("10.0.0.0/8"), "::ffff:11.1.2.3", "9000", kProxy},
      // Prefixes that end inside a byte.
      {withNoProxy("10.0.0.0/12"), "10.15.255.255", "", "direct"},
      {withNoProxy("10.0.0.0/12"), "10.16.0.1", "", kProxy},
      {withNoProxy("10.0.0.0/12"), "11.0.0.5", "", kProxy},
      {withNoProxy("0.0.0.0/1"), "100.0.0.1", "", "direct"},
      {withNoProxy("0.0.0.0/1"), "128.0.0.1", "", kProxy},
      {withNoProxy("0.0.0.0/0"), "203.0.113.9", "", "direct"},
      {withNoProxy("2001:db8::/33"), "2001:db8:7fff::1", "", "direct"},
      {withNoProxy("2001:db8::/33"), "2001:db8:8000::1", "", kProxy},
      {withNoProxy("2001:db8::/31"), "2001:db9::1", "", "direct"},
      {withNoProxy("2001:db8::/31"), "2001:dba::1", "", kProxy},
      // An IPv4-mapped IPv6 network is the IPv4 network it names, 96 bits or more.
      {withNoProxy("::ffff:10.0.0.0/104"), "10.1.2.3", "", "direct"},
      {withNoProxy("::ffff:10.0.0.0/104"), "::ffff:10.1.2.3", "", "direct"},
      {withNoProxy("::ffff:10.0.0.0/104"), "11.0.0.1", "", kProxy},
      {withNoProxy("::FFFF:10.0.0.0/108"), "10.15.0.1", "", "direct"},
      {withNoProxy("::ffff:10.0.0.0/108"), "10.16.0.1", "", kProxy},
      {withNoProxy("::ffff:10.0.0.0/128"), "10.0.0.0", "", "direct"},
      {withNoProxy("::ffff:10.0.0.0/128"), "10.0.0.1", "", kProxy},
      {withNoProxy("::ffff:0.0.0.0/95"), "10.1.2.3", "", kProxy},  // reaches past IPv4: skipped
      {withNoProxy("::ffff:10.0.0.0/129"), "10.0.0.0", "", kProxy},
      // A bracketed IPv6 address without a port covers every port; an unclosed one nothing.
      {withNoProxy("[2001:db8::7]"), "2001:db8::7", "", "direct"},
      {withNoProxy("[2001:db8::7]:"), "2001:db8::7", "9000", "direct"},
      {withNoProxy("[2001:db8::7"), "2001:db8::7", "", kProxy},
      // An invalid range is skipped; the entries around it still count and nothing fails.
      {withNoProxy("10.0.0.1/33"), "10.0.0.1", "", kProxy},
      {withNoProxy("2001:db8::1/129"), "2001:db8::1", "", kProxy},
      {withNoProxy("10.0.0.0/33, store.example"), "store.example", "", "direct"},
      {withNoProxy("10.0.0.0/33, store.example"), "10.1.2.3", "", kProxy},
      {withNoProxy("2001:db8::/129"), "2001:db8::1", "", kProxy},
      {withNoProxy("10.0.0.0/x,10.0.0.0/,10.0.0.0/0008,/8,store/8"), "10.1.2.3", "", kProxy},
      {withNoProxy("10.0.0.0/-1,store.example"), "store.example", "", "direct"},
      {withNoProxy(",, ,"), "store.example", "", kProxy},
      // NO_PROXY wins even when empty; no_proxy only when it is unset.
      {{{"HTTP_PROXY", kValue}, {"NO_PROXY", ""}, {"no_proxy", "store.example"}},
       "store.example",
       "",
       "direct"},
      {{{"HTTP_PROXY", kValue}, {"NO_PROXY", "other.example"}, {"no_proxy", "store.example"}},
       "store.example",
       "",
       kProxy},
      // A CGI environment refuses the proxy, for every host.
      {{{"HTTP_PROXY", kValue}, {"REQUEST_METHOD", "GET"}}, "store.example", "", kCgi},
      {{{"http_proxy", kValue}, {"REQUEST_METHOD", "GET"}}, "localhost", "9000", kCgi},
      {{{"HTTP_PROXY", kValue}, {"REQUEST_METHOD", ""}}, "store.example", "", kProxy},
      {{{"REQUEST_METHOD", "GET"}}, "store.example", "", "direct"},
  };
  expectDecisions(cases, Scheme::http);
}

// TLS requests take HTTPS_PROXY (else https_proxy) through a CONNECT tunnel; HTTP_PROXY is not
// theirs, and neither is the CGI refusal, which guards HTTP_PROXY only.
TEST(ProxyTest, DecisionsForTls) {
  const Environment proxied = {{"HTTPS_PROXY", kValue}};
  const Case cases[] = {
      {{}, "store.example", "", "direct"},
      {{{"HTTP_PROXY", kValue}}, "store.example", "", "direct"},
      {{{"http_proxy", kValue}}, "store.example", "", "direct"},
      {proxied, "store.example", "", kProxy},
      // Loopback and NO_PROXY as for plain HTTP; an entry's port is matched against 443 when the
      // endpoint names none.
      {proxied, "localhost", "9443", "direct"},
      {proxied, "::1", "", "direct"},
      {{{"HTTPS_PROXY", kValue}, {"NO_PROXY", "store.example"}}, "a.store.example", "", "direct"},
      {{{"HTTPS_PROXY", kValue}, {"NO_PROXY", "store.example:443"}}, "store.example", "", "direct"},
      {{{"HTTPS_PROXY", kValue}, {"NO_PROXY", "store.example:80"}}, "store.example", "", kProxy},
      {{{"HTTPS_PROXY", kValue}, {"no_proxy", "10.0.0.0/8"}}, "10.0.0.7", "", "direct"},
      // A CGI environment: a web request can set HTTP_PROXY, not HTTPS_PROXY.
      {{{"HTTPS_PROXY", kValue}, {"REQUEST_METHOD", "GET"}}, "store.example", "", kProxy},
      {{{"HTTP_PROXY", kValue}, {"REQUEST_METHOD", "GET"}}, "store.example", "", "direct"},
  };
  expectDecisions(cases, Scheme::https);
}

}  // namespace
}  // namespace objectstore
