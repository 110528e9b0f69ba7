// The steps of the cycle on a client wired to the scripted fake store.
#include "storage/test/steps.h"

#include <gtest/gtest.h>

#include "tests/support/fake_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::FakeStore;
using fakestore::respond;
using smoketest::StoreClient;

const std::string kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";

// A client that already knows the bucket's region: the bucket creation is the first request.
objectstore::Client& connectWithKnownRegion(StoreClient& fixture, FakeStore& store) {
  store.enqueue(respond(200, "OK"));
  objectstore::Client& client = fixture.connect(store.endpoint());
  EXPECT_TRUE(client.makeBucket("crud-test", ""));
  return client;
}

TEST(RemoveAndVerify, AHeadThatFindsTheObjectWithAnUnreadableLengthFailsTheStep) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  store.enqueue(respond(204, "No Content"));
  store.enqueue(respond(200, "OK", {{"Last-Modified", kLastModified}, {"Content-Length", "abc"}}));
  for (int i = 0; i < 3; ++i) store.enqueue(respond(404, "Not Found"));

  objectstore::Status removed = smoke::removeAndVerify(client, "demo/1.txt");
  ASSERT_FALSE(removed) << "the store said the object is still there";
  EXPECT_TRUE(removed.error().text().starts_with("Content-Length is not an integer, failed with "))
      << removed.error().text();
  ASSERT_NE(removed.error().s3Response(), nullptr);
  EXPECT_EQ(removed.error().s3Response()->code, "InternalError");
  const auto requests = store.requests();
  ASSERT_EQ(requests.size(), 3u) << "one attempt of the HEAD";
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_TRUE(fixture.clock.sleeps.empty());
}

}  // namespace
