// The host and port that the proxy decision sees for a request URL: an IPv6 address loses its
// brackets and keeps its port apart, so that "[::1]" stays direct and a "[v6]:port" entry of
// NO_PROXY matches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/test/objectstore/authority.h"
#include "storage/test/objectstore/proxy.h"
#include "storage/test/objectstore/transport.h"
#include "tests/support/environment.h"
#include "tests/support/fake_store.h"

namespace objectstore {
namespace {

using fakestore::FakeStore;
using smoketest::environmentOf;

TEST(ProxyTarget, TheUrlSplitsIntoHostAndPort) {
  const struct {
    const char* url;
    const char* host;
    const char* port;
  } cases[] = {
      {"http://[::1]:9000/crud-test/", "::1", "9000"},
      {"http://[::1]/crud-test/", "::1", ""},
      {"http://[2001:db8::7]:9000/crud-test/demo/1.txt?x=1", "2001:db8::7", "9000"},
      {"http://[::ffff:127.0.0.1]:9000/", "::ffff:127.0.0.1", "9000"},
      {"http://127.0.0.1:9000/crud-test/?location=", "127.0.0.1", "9000"},
      {"http://store.example/crud-test/", "store.example", ""},
      {"http://Store.Example:9000/crud-test/", "Store.Example", "9000"},
      {"http://proxy.example:3128", "proxy.example", "3128"},
      {"http://user:pa%40ss@proxy.example:3128", "proxy.example", "3128"},
      {"http://user@[::1]:3128", "::1", "3128"},
      {"http://a@b@proxy.example:3128/", "proxy.example", "3128"},  // the last "@" ends it
      {"http://:pw@proxy.example", "proxy.example", ""},
      {"http://[::1", "::1", ""},
      {"socks5h://proxy.example:1080?x#y", "proxy.example", "1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto split = splitUrl(c.url);
    EXPECT_EQ(split.host, c.host);
    EXPECT_EQ(split.port, c.port);
  }
}

// The decision for a whole URL, as the transport makes it.
TEST(ProxyTarget, DecisionsForIpv6Urls) {
  const struct {
    const char* noProxy;
    const char* url;
    bool direct;
  } cases[] = {
      {"", "http://[::1]:9000/crud-test/", true},
      {"", "http://[::1]/crud-test/", true},
      {"", "http://[2001:db8::7]:9000/crud-test/", false},
      {"[2001:db8::7]:9000", "http://[2001:db8::7]:9000/crud-test/", true},
      {"[2001:db8::7]:9000", "http://[2001:db8::7]:9001/crud-test/", false},
      {"[2001:db8::7]", "http://[2001:db8::7]:9001/crud-test/", true},
      {"[2001:db8::7]:80", "http://[2001:db8::7]/crud-test/", true},
      {"2001:db8::/32", "http://[2001:db8::7]:9000/crud-test/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " | " + c.url);
    auto rules = ProxyRules::fromEnvironment(
        environmentOf({{"HTTP_PROXY", "proxy.example:3128"}, {"NO_PROXY", c.noProxy}}));
    auto split = splitUrl(c.url);
    auto choice = rules.choose(split.host, split.port);
    ASSERT_TRUE(choice.ok()) << choice.error().text();
    EXPECT_EQ(choice->direct(), c.direct);
  }
}

// Through the transport: a request to [::1] is dialled directly, never handed to the proxy.
TEST(ProxyTarget, Ipv6LoopbackIsDialledDirectly) {
  FakeStore proxy;
  auto closed = std::make_unique<FakeStore>();
  const std::string endpoint = "[::1]:" + std::to_string(closed->port());
  closed->stop();
  TransportLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(2000);
  limits.headerTimeout = std::chrono::milliseconds(2000);
  auto transport =
      makeCurlTransport(limits, environmentOf({{"HTTP_PROXY", "http://" + proxy.endpoint()}}));
  Request request;
  request.method = "GET";
  request.url = "http://" + endpoint + "/crud-test/";
  request.headers.add("Host", endpoint);
  auto result = transport->send(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Get \"http://" + endpoint + "/crud-test/\": dial tcp " +
                                       endpoint + ": connect: connection refused");
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace objectstore
