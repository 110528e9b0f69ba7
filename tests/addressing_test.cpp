/*
 * Checks how an endpoint text, a bucket and a key become the URL of a request. Table rows go
 * through parseEndpoint, addressFor and requestUrl in that order, so a failing row may come from
 * any of the three. The first test covers plain HTTP and the choice between path style and
 * bucket-in-host style; the second covers the default port under TLS.
 */
#include "storage/test/objectstore/addressing.h"

#include <gtest/gtest.h>

namespace objectstore {
namespace {

TEST(Addressing, HostPathAndUrl) {
  // The defaults let a row name only what matters to it. Designated initialisers must follow the
  // order of declaration, so a new field has to be placed where the rows can still list it in
  // order. url has no default and belongs in each row.
  struct Case {
    const char* endpoint;
    const char* key = "";
    const char* region = "";
    AddressStyle style = AddressStyle::automatic;
    const char* query = "";
    const char* url;
  };
  // Rows also pin the escaping: in "a b+c/ü" the space becomes %20, the plus %2B and the ü its two
  // UTF-8 bytes %C3%BC, while the slash stays a separator. A slash after the endpoint is dropped,
  // and so is port 80, also behind a bracketed IPv6 address.
  const Case cases[] = {
      {.endpoint = "localhost:9000",
       .query = "location=",
       .url = "http://localhost:9000/crud-test/?location="},
      {.endpoint = "localhost:9000/",
       .key = "demo/1.txt",
       .url = "http://localhost:9000/crud-test/demo/1.txt"},
      {.endpoint = "store.example:80",
       .key = "a b+c/ü",
       .url = "http://store.example/crud-test/a%20b%2Bc/%C3%BC"},
      {.endpoint = "store.example", .url = "http://store.example/crud-test/"},
      {.endpoint = "[::1]:9000", .url = "http://[::1]:9000/crud-test/"},
      {.endpoint = "[::1]:80", .url = "http://[::1]/crud-test/"},
      {.endpoint = "Store.EXAMPLE:9000",
       .key = "demo/1.txt",
       .url = "http://Store.EXAMPLE:9000/crud-test/demo/1.txt"},
      // The cloud providers' hosts take the bucket into the host name, Amazon's its dual-stack
      // host for the region; creation and the lookup stay in path style.
      {.endpoint = "s3.eu-west-1.amazonaws.com",
       .key = "demo/1.txt",
       .region = "eu-west-1",
       .url = "http://crud-test.s3.dualstack.eu-west-1.amazonaws.com/demo/1.txt"},
      {.endpoint = "s3.amazonaws.com",
       .region = "cn-north-1",
       .url = "http://crud-test.s3.dualstack.cn-north-1.amazonaws.com.cn/"},
      {.endpoint = "s3.amazonaws.com",
       .region = "us-east-1",
       .style = AddressStyle::path,
       .url = "http://s3.amazonaws.com/crud-test/"},
      {.endpoint = "storage.googleapis.com",
       .key = "k",
       .url = "http://crud-test.storage.googleapis.com/k"},
      // Host names in any case are the same cloud hosts.
      {.endpoint = "S3.AMAZONAWS.COM",
       .key = "k",
       .url = "http://crud-test.s3.dualstack.us-east-1.amazonaws.com/k"},
      {.endpoint = "S3.EU-WEST-1.AmazonAWS.com",
       .key = "k",
       .region = "eu-west-1",
       .url = "http://crud-test.s3.dualstack.eu-west-1.amazonaws.com/k"},
      {.endpoint = "STORAGE.GOOGLEAPIS.COM",
       .key = "k",
       .url = "http://crud-test.STORAGE.GOOGLEAPIS.COM/k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // No scheme is passed, so these rows also pin plain HTTP as the default.
    Endpoint endpoint = parseEndpoint(c.endpoint).value();
    Address address = addressFor(endpoint, "crud-test", c.key, c.region, c.style);
    EXPECT_EQ(requestUrl(address, c.query), c.url);
  }
}

// With TLS the default port is 443: left out of "Host" when given, while ":80" is then kept.
TEST(Addressing, HttpsLeavesOutPort443AndKeeps80) {
  struct Case {
    const char* endpoint;
    const char* host;
    const char* url;
  };
  const Case cases[] = {
      {"store.example", "store.example", "https://store.example/crud-test/"},
      {"store.example:443", "store.example", "https://store.example/crud-test/"},
      {"store.example:80", "store.example:80", "https://store.example:80/crud-test/"},
      {"store.example:9443", "store.example:9443", "https://store.example:9443/crud-test/"},
      {"[::1]:443", "[::1]", "https://[::1]/crud-test/"},
      {"127.0.0.1:8443/", "127.0.0.1:8443", "https://127.0.0.1:8443/crud-test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Endpoint endpoint = parseEndpoint(c.endpoint, Scheme::https).value();
    Address address = addressFor(endpoint, "crud-test", "", "", AddressStyle::automatic);
    // The host is compared apart from the URL because it is a field of its own; both must agree on
    // whether the port is shown.
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(requestUrl(address, ""), c.url);
  }
  Endpoint amazon = parseEndpoint("s3.us-west-2.amazonaws.com", Scheme::https).value();
  // The region is read out of the host name by the parser, before any region is passed to
  // addressFor.
  EXPECT_EQ(amazon.fixedRegion, "us-west-2");
  EXPECT_EQ(
      requestUrl(addressFor(amazon, "crud-test", "k", "us-west-2", AddressStyle::automatic), ""),
      "https://crud-test.s3.dualstack.us-west-2.amazonaws.com/k");
}

}  // namespace
}  // namespace objectstore
