// The steps of the cycle: over the in-process recording transport where only the client's rules
// matter, against the scripted fake store where the transport takes part.
#include "storage/test/steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_store.h"
#include "tests/support/recording_transport.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::FakeStore;
using fakestore::respond;
using smoketest::answer;
using smoketest::RecordingStore;
using smoketest::ScriptedAnswer;
using smoketest::StoreClient;

const std::string kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";

// A client that already knows the bucket's region: the bucket creation is the first request.
objectstore::Client& connectWithKnownRegion(StoreClient& fixture, FakeStore& store) {
  store.enqueue(respond(200, "OK"));
  objectstore::Client& client = fixture.connect(store.endpoint());
  EXPECT_TRUE(client.makeBucket("crud-test", ""));
  return client;
}

// Only the store's own "no such key" after the delete proves the object gone.
TEST(RemoveAndVerify, TheHeadAfterTheDeleteDecides) {
  const struct {
    const char* name;
    std::vector<ScriptedAnswer> answers;  // the delete's, then the HEAD's
    const char* error;                    // nullptr: the step passes
    objectstore::ErrorKind kind;
  } cases[] = {
      {"GoneWithNoSuchKey",
       {answer(204, "No Content"), answer(404, "Not Found")},
       nullptr,
       objectstore::ErrorKind::check},
      {"StillThere",
       {answer(204, "No Content"), answer(200, "OK", {{"Last-Modified", kLastModified}})},
       "object demo/1.txt still exists after delete",
       objectstore::ErrorKind::stillExists},
      {"ForbiddenIsNoProof",
       {answer(204, "No Content"), answer(403, "Forbidden")},
       "Access Denied.",
       objectstore::ErrorKind::storeAnswer},
      {"AnotherCodeOn404IsNoProof",
       {answer(204, "No Content"),
        answer(404, "Not Found", {{"x-minio-error-code", "NoSuchBucket"}})},
       "The specified key does not exist.",  // the status's message; the code is not NoSuchKey
       objectstore::ErrorKind::storeAnswer},
      {"TheDeleteFails",
       {answer(403, "Forbidden", {}, "<Error><Code>AccessDenied</Code></Error>")},
       "Access Denied.",
       objectstore::ErrorKind::storeAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    store.enqueue(answer(200, "OK"));  // the bucket creation that caches the region
    for (const ScriptedAnswer& a : c.answers) store.enqueue(a);
    StoreClient fixture;
    objectstore::Client& client = fixture.connect("store.example:9000", store.transport());
    ASSERT_TRUE(client.makeBucket("crud-test", ""));

    objectstore::Status status = smoke::removeAndVerify(client, "demo/1.txt");
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), c.error);
      EXPECT_EQ(status.error().kind(), c.kind);
    }
    ASSERT_EQ(store.requests().size(), 1 + c.answers.size()) << "no request beyond the script";
    EXPECT_EQ(store.requests()[1].line(), "DELETE /crud-test/demo/1.txt");
    if (c.answers.size() > 1) {
      EXPECT_EQ(store.requests()[2].line(), "HEAD /crud-test/demo/1.txt");
    }
  }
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
