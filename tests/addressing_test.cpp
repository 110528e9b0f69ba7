#include "storage/test/objectstore/addressing.h"

#include <gtest/gtest.h>

namespace objectstore {
namespace {

TEST(Addressing, HostPathAndUrl) {
  struct Case {
    const char* endpoint;
    const char* bucket;
    const char* key;
    const char* region;
    AddressStyle style;
    const char* query;
    const char* url;
  };
  const Case cases[] = {
      {"localhost:9000", "crud-test", "", "", AddressStyle::automatic,
       "location=", "http://localhost:9000/crud-test/?location="},
      {"localhost:9000/", "crud-test", "demo/1.txt", "", AddressStyle::automatic, "",
       "http://localhost:9000/crud-test/demo/1.txt"},
      {"store.example:80", "crud-test", "a b+c/ü", "", AddressStyle::automatic, "",
       "http://store.example/crud-test/a%20b%2Bc/%C3%BC"},
      {"store.example", "crud-test", "", "", AddressStyle::automatic, "",
       "http://store.example/crud-test/"},
      {"[::1]:9000", "crud-test", "", "", AddressStyle::automatic, "",
       "http://[::1]:9000/crud-test/"},
      {"[::1]:80", "crud-test", "", "", AddressStyle::automatic, "", "http://[::1]/crud-test/"},
      {"Store.EXAMPLE:9000", "crud-test", "demo/1.txt", "", AddressStyle::automatic, "",
       "http://Store.EXAMPLE:9000/crud-test/demo/1.txt"},
      // The cloud providers' hosts take the bucket into the host name, Amazon's its dual-stack
      // host for the region; creation and the lookup stay in path style.
      {"s3.eu-west-1.amazonaws.com", "crud-test", "demo/1.txt", "eu-west-1",
       AddressStyle::automatic, "",
       "http://crud-test.s3.dualstack.eu-west-1.amazonaws.com/demo/1.txt"},
      {"s3.amazonaws.com", "crud-test", "", "cn-north-1", AddressStyle::automatic, "",
       "http://crud-test.s3.dualstack.cn-north-1.amazonaws.com.cn/"},
      {"s3.amazonaws.com", "crud-test", "", "us-east-1", AddressStyle::path, "",
       "http://s3.amazonaws.com/crud-test/"},
      {"storage.googleapis.com", "crud-test", "k", "", AddressStyle::automatic, "",
       "http://crud-test.storage.googleapis.com/k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Endpoint endpoint = parseEndpoint(c.endpoint).value();
    Address address = addressFor(endpoint, c.bucket, c.key, c.region, c.style);
    EXPECT_EQ(requestUrl(address, c.query), c.url);
  }
}

}  // namespace
}  // namespace objectstore
