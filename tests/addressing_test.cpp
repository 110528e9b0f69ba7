#include "storage/test/objectstore/addressing.h"

#include <gtest/gtest.h>

namespace objectstore {
namespace {

TEST(Addressing, HostPathAndUrl) {
  struct Case {
    const char* endpoint;
    const char* key = "";
    const char* region = "";
    AddressStyle style = AddressStyle::automatic;
    const char* query = "";
    const char* url;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Endpoint endpoint = parseEndpoint(c.endpoint).value();
    Address address = addressFor(endpoint, "crud-test", c.key, c.region, c.style);
    EXPECT_EQ(requestUrl(address, c.query), c.url);
  }
}

}  // namespace
}  // namespace objectstore
