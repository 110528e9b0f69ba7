// The list of the multipart uploads open under a key (ListMultipartUploads): the exact request,
// over the in-process transport with its signature and against the fake store byte for byte,
// which uploads of the answer count, the answers that fail it, and the bound on its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/user_agent.h"
#include "tests/support/fake_store.h"
#include "tests/support/recording_transport.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::respond;
using smoketest::answer;
using smoketest::RecordingStore;
using smoketest::StoreClient;

constexpr const char* kKey = "demo/1797742800.multipart.txt";
// The slash of the key is escaped as %2F in the query, while the dots stay. The parameters are in
// name order, as the signature's canonical request needs, and "uploads" keeps its equals sign
// although it has no value. A change to kKey has to be repeated here by hand.
const std::string kTarget = "/crud-test/?prefix=demo%2F1797742800.multipart.txt&uploads=";

// Wraps the given upload elements in a complete answer. An empty argument gives a valid listing
// with no uploads, and the result is always marked as not truncated.
std::string listing(const std::string& uploads) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListMultipartUploadsResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>crud-test</Bucket><Prefix>" +
         std::string(kKey) + "</Prefix>" + uploads +
         "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>";
}

// An empty id still writes the UploadId element, only without text; the case of an upload without
// its id uses this.
std::string upload(const std::string& key, const std::string& id) {
  return "<Upload><Key>" + key + "</Key><UploadId>" + id +
         "</UploadId><Initiated>2026-12-20T05:00:00.000Z</Initiated></Upload>";
}

// The list asked of a client that already knows the bucket's region, as the checks' client does.
objectstore::Result<std::vector<std::string>> listThrough(RecordingStore& store,
                                                          StoreClient& fixture,
                                                          smoketest::ScriptedAnswer listed) {
  // Both answers are queued before the client connects and are used in order, so the listing is
  // always request 1.
  store.enqueue(answer(200, "OK"));  // the bucket creation that caches the region
  store.enqueue(std::move(listed));
  objectstore::Client& client = fixture.connect("store.example:9000", store.transport());
  // The function returns a value, so ASSERT is not available; the failure is recorded and the
  // listing is still tried.
  if (!client.makeBucket("crud-test", "")) ADD_FAILURE() << "bucket";
  return client.listMultipartUploads("crud-test", kKey);
}

TEST(ListMultipartUploads, AsksForTheKeyAsPrefixSignedWithoutABody) {
  RecordingStore store;
  StoreClient fixture;
  auto open = listThrough(store, fixture, answer(200, "OK", {}, listing("")));
  ASSERT_TRUE(open) << open.error().text();
  // No open uploads is a successful, empty list and not an error.
  EXPECT_TRUE(open->empty());
  ASSERT_EQ(store.requests().size(), 2u);
  const smoketest::SentRequest& sent = store.requests()[1];
  EXPECT_EQ(sent.line(), "GET " + kTarget);
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.headers.get("X-Amz-Content-Sha256"), objectstore::kEmptyPayloadSha256);
  // Computed apart from the client: HMAC-SHA256 by hand over its canonical request.
  EXPECT_EQ(sent.headers.get("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=3021cff992551b6618960cfbf2dd67c699283525363e2433e8d4a9d8e66c83f5");
}

TEST(ListMultipartUploads, GivesTheIdsOfTheKeyAloneOrTheAnswersFailure) {
  struct Case {
    const char* name;
    smoketest::ScriptedAnswer answer;
    std::vector<std::string> ids;  // when error is empty
    std::string error;
  };
  // The ids "b-2" and "a-1" are deliberately out of alphabetical order, so a client that sorted
  // them would fail. The ".old" key shares the prefix that was asked for, which is why the client
  // has to compare whole keys. A 200 may also carry an error document, and this must fail the call
  // instead of counting as an empty list.
  const Case cases[] = {
      {"the key's uploads in the answer's order; a longer key under the prefix is another's",
       answer(200, "OK", {},
              listing(upload(kKey, "b-2") + upload(std::string(kKey) + ".old", "other") +
                      upload(kKey, "a-1"))),
       {"b-2", "a-1"},
       ""},
      {"namespace prefixes",
       answer(200, "OK", {},
              "<s3:ListMultipartUploadsResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<s3:Upload><s3:Key>" +
                  std::string(kKey) +
                  "</s3:Key><s3:UploadId>x</s3:UploadId></s3:Upload>"
                  "</s3:ListMultipartUploadsResult>"),
       {"x"},
       ""},
      {"an error document with 200",
       answer(200, "OK", {},
              "<Error><Code>InternalError</Code><Message>We encountered an internal "
              "error.</Message></Error>"),
       {},
       "We encountered an internal error."},
      {"an error answer",
       answer(501, "Not Implemented", {},
              "<Error><Code>NotImplemented</Code><Message>no such listing</Message></Error>"),
       {},
       "no such listing"},
      {"an upload of the key without its id",
       answer(200, "OK", {}, listing(upload(kKey, ""))),
       {},
       "the store lists an upload without an UploadId"},
      {"not a document",
       answer(200, "OK", {}, "<ListMultipartUploadsResult>"),
       {},
       "the store's answer is not well-formed XML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    StoreClient fixture;
    auto open = listThrough(store, fixture, c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(open) << open.error().text();
      EXPECT_EQ(*open, c.ids);
    } else {
      ASSERT_FALSE(open);
      // Only the start is compared, since the message about malformed XML continues with the
      // details of the parse error.
      EXPECT_EQ(open.error().text().substr(0, c.error.size()), c.error);
    }
  }
}

// Over a socket: the request byte for byte, and an answer of exactly the bound read while one
// byte more is refused.
TEST(ListMultipartUploads, IsExactOnTheWireAndItsAnswerBounded) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const std::string found = listing(upload(kKey, "a-1"));
  // Spaces after the root element are allowed in XML, so the padding brings the body to exactly
  // 1048576 bytes without changing what it lists. The second case adds one more space, which
  // leaves size as the only reason to refuse it.
  const std::string atLimit = found + std::string(kLimit - found.size(), ' ');
  const struct {
    const char* name;
    std::string body;
    const char* error;  // empty: the list is read
  } cases[] = {
      {"at the bound", atLimit, ""},
      {"one byte over", atLimit + " ", "list of open uploads larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakestore::FakeStore store;
    store.enqueue(respond(200, "OK"));  // the bucket creation, which settles the region
    store.enqueue(respond(200, "OK", {}, c.body));
    StoreClient fixture;
    objectstore::Client& client = fixture.connect(store.endpoint());
    ASSERT_TRUE(client.makeBucket("crud-test", ""));
    auto open = client.listMultipartUploads("crud-test", kKey);
    // An empty error text marks the case that must succeed.
    if (*c.error == '\0') {
      ASSERT_TRUE(open) << open.error().text();
      EXPECT_EQ(*open, std::vector<std::string>{"a-1"});
    } else {
      ASSERT_FALSE(open);
      EXPECT_EQ(open.error().text(), c.error);
    }
    const std::vector<fakestore::RecordedRequest> requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Comparing the raw text fixes the order and spelling of the headers and shows that nothing
    // else is sent. The signature covers the host, here the fake store's own endpoint, so
    // Authorization is copied from the request; its value is checked in the first test, where the
    // host is fixed.
    EXPECT_EQ(requests[1].raw,
              "GET " + kTarget + " HTTP/1.1\r\nHost: " + store.endpoint() +
                  "\r\nUser-Agent: " + std::string(objectstore::kUserAgent) +
                  "\r\nX-Amz-Content-Sha256: " + std::string(objectstore::kEmptyPayloadSha256) +
                  "\r\nX-Amz-Date: 20261220T050000Z\r\nAuthorization: " +
                  requests[1].header("Authorization") + "\r\n\r\n");
  }
}

}  // namespace
