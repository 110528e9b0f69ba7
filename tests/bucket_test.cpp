// The bucket operations: exact requests against the scripted fake store, the region lookup's
// answers and the answers to the bucket check over the in-process transport, bucket creation and
// its region correction, retries and the transport's texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/user_agent.h"
#include "tests/support/fake_store.h"
#include "tests/support/recording_transport.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using smoketest::answer;
using smoketest::RecordingStore;
using smoketest::StoreClient;

// The endpoint of the tests over the in-process transport, which opens no connection.
constexpr const char* kEndpoint = "store.example:9000";

// The region is inserted as it is, without XML escaping. An empty one gives an element without
// text, which is a different answer from a response without a document.
std::string locationBody(const std::string& region) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
         region + "</LocationConstraint>";
}

// extra is raw XML placed beside Code inside Error, for example "<Region>eu-west-1</Region>".
std::string errorBody(const std::string& code, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code>" + extra +
         "</Error>";
}

// The form of the Authorization of a request signed at the fixture's time for region, with these
// signed header names: over loopback the port is signed too, so the signature itself is pinned
// by SignaturesAreTheIndependentlyComputedOnes over the in-process transport.
::testing::Matcher<std::string> signedFor(const std::string& region, const std::string& names) {
  // MatchesRegex has to match the whole header, so an extra signed name or trailing text fails.
  // The arguments become part of the pattern unescaped; region names and header names hold no
  // character that is special there. The 64 hex digits are the 32 bytes of an HMAC-SHA256.
  return ::testing::MatchesRegex("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/" + region +
                                 "/s3/aws4_request, SignedHeaders=" + names +
                                 ", Signature=[0-9a-f]{64}");
}

// The bucket's region is unknown until the lookup answers, so the lookup is signed for us-east-1
// and only the HEAD for the region it returned, here eu-central-1.
TEST(BucketExists, LookupThenHeadAreExactAndSignedForTheirRegions) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {}, locationBody("eu-central-1")));
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  EXPECT_TRUE(*exists);

  auto requests = store.requests();
  // Asserted, not expected, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = store.endpoint();
  const std::string names = "host;x-amz-content-sha256;x-amz-date";
  EXPECT_THAT(requests[0].header("Authorization"), signedFor("us-east-1", names));
  EXPECT_THAT(requests[1].header("Authorization"), signedFor("eu-central-1", names));
  // Exactly the request line, the headers of every request in their order, and nothing else.
  auto raw = [&](const std::string& line, const RecordedRequest& request) {
    // Authorization is copied from the request itself because its signature changes with the
    // store's port; the patterns above have already checked its form. The comparison therefore
    // pins all the other bytes, header order and the final blank line included.
    return line + "\r\nHost: " + host + "\r\nUser-Agent: " + std::string(objectstore::kUserAgent) +
           "\r\nX-Amz-Content-Sha256: " + std::string(objectstore::kEmptyPayloadSha256) +
           "\r\nX-Amz-Date: 20261220T050000Z\r\nAuthorization: " + request.header("Authorization") +
           "\r\n\r\n";
  };
  EXPECT_EQ(requests[0].raw, raw("GET /crud-test/?location= HTTP/1.1", requests[0]));
  EXPECT_EQ(requests[1].raw, raw("HEAD /crud-test/ HTTP/1.1", requests[1]));
  EXPECT_EQ(requests[1].connection, 1) << "the kept-alive connection is reused";
  // The region from the lookup must stay cached, since later requests for the bucket are signed
  // with it.
  EXPECT_EQ(fixture.client->cachedRegion("crud-test"), "eu-central-1");
}

// A row either names the region that must be cached or the error that must come out. A refused
// lookup can still count as success: 403 gives the region of its header, or us-east-1 when it
// names none.
TEST(BucketExists, LookupAnswersGiveTheRegionOrTheFailure) {
  struct Case {
    const char* name;
    smoketest::ScriptedAnswer lookup;
    const char* region;  // cached afterwards; nullptr when the lookup fails
    const char* error;   // the bucket-exists error, when the lookup fails otherwise than missing
  };
  // "EU" is the old name of eu-west-1 and has to be translated, as no request can be signed for a
  // region called "EU". For 501 the Server header decides which region is meant. EmptyConstraint
  // and EmptyDocument are both 200, but only the first holds a document to read, so the second
  // ends in "EOF".
  const Case cases[] = {
      {"EmptyConstraint", answer(200, "OK", {}, locationBody("")), "us-east-1", nullptr},
      {"EU", answer(200, "OK", {}, locationBody("EU")), "eu-west-1", nullptr},
      {"AccessDeniedWithRegionHeader",
       answer(403, "Forbidden", {{"x-amz-bucket-region", "ap-south-1"}}, errorBody("AccessDenied")),
       "ap-south-1", nullptr},
      {"AccessDeniedNamingNoRegion", answer(403, "Forbidden"), "us-east-1", nullptr},
      {"NotImplementedFromTheDefaultRegionServer",
       answer(501, "Not Implemented", {{"Server", "cloudflare"}}, errorBody("NotImplemented")),
       "us-east-1", nullptr},
      {"SnowballNotImplemented",
       answer(501, "Not Implemented", {{"Server", "AmazonSnowball"}}, errorBody("NotImplemented")),
       "snowball", nullptr},
      // Only those two servers' NotImplemented names a region.
      {"OtherServerNotImplemented",
       answer(501, "Not Implemented", {{"Server", "ExampleStore/1.0"}},
              errorBody("NotImplemented")),
       nullptr, "A header you provided implies functionality that is not implemented"},
      {"RedirectNotFollowed",
       answer(301, "Moved Permanently", {{"Location", "http://127.0.0.1:1/elsewhere"}}), nullptr,
       "301 Moved Permanently"},
      {"EmptyDocument", answer(200, "OK"), nullptr, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    store.enqueue(c.lookup);
    // Queued for the failing rows as well: a HEAD sent by mistake would then get an answer, and
    // the request count below would show it.
    store.enqueue(answer(200, "OK"));
    StoreClient fixture;
    auto exists = fixture.connect(kEndpoint, store.transport()).bucketExists("crud-test");
    if (c.region != nullptr) {
      ASSERT_TRUE(exists) << exists.error().text();
      EXPECT_EQ(fixture.client->cachedRegion("crud-test"), c.region);
      EXPECT_EQ(store.requests().size(), 2u);
    } else {
      ASSERT_FALSE(exists);
      EXPECT_EQ(exists.error().text(), c.error);
      // A failed lookup must leave nothing behind, or the next operation would skip the lookup and
      // sign for a guessed region.
      EXPECT_EQ(fixture.client->cachedRegion("crud-test"), std::nullopt);
      EXPECT_EQ(store.requests().size(), 1u) << "a failed lookup is sent once; no HEAD follows";
    }
  }
}

// NoSuchBucket is a successful answer of "no", not an error, so the caller can go on to create the
// bucket with the same client.
TEST(EnsureBucket, MissingBucketFromTheLookupIsCreatedWithoutBody) {
  FakeStore store;
  store.enqueue(respond(404, "Not Found", {}, errorBody("NoSuchBucket")));
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  objectstore::Client& client = fixture.connect(store.endpoint());
  auto exists = client.bucketExists("crud-test");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  // The empty region stands for the default one, us-east-1, which needs no configuration document;
  // hence the empty body checked below.
  ASSERT_TRUE(client.makeBucket("crud-test", ""));

  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 2u) << "no HEAD after a lookup that found no bucket";
  EXPECT_EQ(requests[1].requestLine, "PUT /crud-test/ HTTP/1.1");
  EXPECT_EQ(requests[1].header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  // A PUT without a body still has to state its length, or the receiver could not tell that
  // nothing follows.
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].hasHeader("Content-MD5"));
  EXPECT_THAT(requests[1].header("Authorization"),
              signedFor("us-east-1", "host;x-amz-content-sha256;x-amz-date"));
  // Creation caches the region too, so requests that follow it need no lookup.
  EXPECT_EQ(client.cachedRegion("crud-test"), "us-east-1");
}

// Separates three outcomes of the HEAD: the bucket exists, it does not, or the store did not say.
// Only a 404 means missing; 204 is a success status, yet it is reported as an error.
TEST(EnsureBucket, HeadAnswersDecideExistence) {
  struct Case {
    const char* name;
    smoketest::ScriptedAnswer head;
    // No value means that the call itself must fail, with the text in error.
    std::optional<bool> exists;
    const char* error;
  };
  const Case cases[] = {
      {"NotFoundWithoutBody", answer(404, "Not Found"), false, nullptr},
      {"NoContentIsNoConfirmation", answer(204, "No Content"), std::nullopt, "204 No Content"},
      {"Forbidden", answer(403, "Forbidden"), std::nullopt, "Access Denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    // The lookup comes first and must succeed, so that the answer under test reaches the HEAD.
    store.enqueue(answer(200, "OK", {}, locationBody("")));
    store.enqueue(c.head);
    StoreClient fixture;
    auto exists = fixture.connect(kEndpoint, store.transport()).bucketExists("crud-test");
    // Asks whether an answer is expected at all, not whether it is true: the NotFound row holds
    // false and still takes this branch.
    if (c.exists) {
      ASSERT_TRUE(exists) << exists.error().text();
      EXPECT_EQ(*exists, *c.exists);
    } else {
      ASSERT_FALSE(exists);
      EXPECT_EQ(exists.error().text(), c.error);
    }
  }
}

// The body carries a code but no message, so the expected text has to come from the client's own
// text for that code. makeBucket does not turn this answer into success.
TEST(MakeBucket, AlreadyOwnedIsAFailure) {
  RecordingStore store;
  store.enqueue(answer(409, "Conflict", {}, errorBody("BucketAlreadyOwnedByYou")));
  StoreClient fixture;
  auto made = fixture.connect(kEndpoint, store.transport()).makeBucket("crud-test", "");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(),
            "Your previous request to create the named bucket succeeded and you already own it.");
}

// The first PUT goes out for the default region. The store's error names eu-west-1, and the second
// PUT is signed for that region and says so in its body as well.
TEST(MakeBucket, WrongRegionIsCorrectedOnceWithTheConfiguration) {
  FakeStore store;
  store.enqueue(respond(400, "Bad Request", {},
                        errorBody("AuthorizationHeaderMalformed", "<Region>eu-west-1</Region>")));
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  objectstore::Client& client = fixture.connect(store.endpoint());
  ASSERT_TRUE(client.makeBucket("crud-test", ""));

  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Written out in full so that the exact bytes are pinned; the length and both digests below are
  // computed from this text. It has no XML declaration.
  const std::string body =
      "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<LocationConstraint>eu-west-1</LocationConstraint></CreateBucketConfiguration>";
  const RecordedRequest& second = requests[1];
  EXPECT_EQ(second.requestLine, "PUT /crud-test/ HTTP/1.1");
  EXPECT_EQ(second.body, body);
  EXPECT_EQ(second.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(second.header("Content-MD5"), objectstore::md5Base64(body));
  EXPECT_EQ(second.header("X-Amz-Content-Sha256"), objectstore::sha256Hex(body));
  // content-md5 joins the signed names only when there is a body. The names are in alphabetical
  // order, as Signature Version 4 requires.
  EXPECT_THAT(second.header("Authorization"),
              signedFor("eu-west-1", "content-md5;host;x-amz-content-sha256;x-amz-date"));
  EXPECT_EQ(client.cachedRegion("crud-test"), "eu-west-1");
}

// Every kind of bucket request, signed at the fixture's time for store.example:9000. The
// expected values were computed apart from this code, with Python's hashlib and hmac.
TEST(Signing, SignaturesAreTheIndependentlyComputedOnes) {
  const std::string scope = "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/";
  const std::string plain = "/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date";
  // Shared by two of the stores below: the lookup is the same request at the same fixed time, so
  // its signature must be the same whatever the store answers.
  const std::string lookup =
      scope + "us-east-1" + plain +
      ", Signature=7abb78b443b748f35537b1100f04dd78b99af377ae1c3ffa7e0b1b6dfdc75616";

  RecordingStore found;  // the lookup, then HEAD for the region it gave
  found.enqueue(answer(200, "OK", {}, locationBody("eu-central-1")));
  found.enqueue(answer(200, "OK"));
  StoreClient finding;
  ASSERT_TRUE(finding.connect(kEndpoint, found.transport()).bucketExists("crud-test"));

  RecordingStore missing;  // the lookup finds no bucket: it is created without a body
  missing.enqueue(answer(404, "Not Found", {}, errorBody("NoSuchBucket")));
  missing.enqueue(answer(200, "OK"));
  StoreClient creating;
  objectstore::Client& creator = creating.connect(kEndpoint, missing.transport());
  ASSERT_TRUE(creator.bucketExists("crud-test"));
  ASSERT_TRUE(creator.makeBucket("crud-test", ""));

  RecordingStore elsewhere;  // the store names another region: created with its configuration
  elsewhere.enqueue(
      answer(400, "Bad Request", {},
             errorBody("AuthorizationHeaderMalformed", "<Region>eu-west-1</Region>")));
  elsewhere.enqueue(answer(200, "OK"));
  StoreClient correcting;
  ASSERT_TRUE(correcting.connect(kEndpoint, elsewhere.transport()).makeBucket("crud-test", ""));

  RecordingStore moved;  // HEAD is told the bucket's region and signed again for it
  moved.enqueue(answer(200, "OK", {}, locationBody("")));
  moved.enqueue(answer(400, "Bad Request",
                       {{"x-minio-error-code", "AuthorizationHeaderMalformed"},
                        {"x-amz-bucket-region", "eu-west-2"}}));
  moved.enqueue(answer(200, "OK"));
  StoreClient following;
  ASSERT_TRUE(following.connect(kEndpoint, moved.transport()).bucketExists("crud-test"));

  // The indices follow from the scripts above: request 0 is the lookup where there is one, and 1
  // is the HEAD or PUT after it. For elsewhere, which starts with a PUT, 1 is the repeated PUT.
  // For moved, 2 is the HEAD sent again after the refused one.
  const struct {
    const char* name;
    const smoketest::SentRequest& request;
    std::string authorization;
  } cases[] = {
      {"lookup", found.requests().at(0), lookup},
      {"head", found.requests().at(1),
       scope + "eu-central-1" + plain +
           ", Signature=0f5926b23fa73e98cbfdc1b4537152797ae5bf281040a27f7b4cb39ed73c7a99"},
      {"create", missing.requests().at(1),
       scope + "us-east-1" + plain +
           ", Signature=df4f45702b6a26941231a8f57f8cfc4e61cdb28b7becc63146df3fa135aa2ea2"},
      {"create with configuration", elsewhere.requests().at(1),
       scope + "eu-west-1/s3/aws4_request, SignedHeaders=content-md5;host;x-amz-content-sha256;"
               "x-amz-date, "
               "Signature=95f741aa53d97c1c41f2bd586675652374ee3687179b3604068d4028f1efb908"},
      {"head for the corrected region", moved.requests().at(2),
       scope + "eu-west-2" + plain +
           ", Signature=ebe08f848636017f8bea51e403dee1baa55e4f177bc9a8c86ad6296a357fbea2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is a signed header, so the expected signatures hold only for this exact value, port
    // included.
    EXPECT_EQ(c.request.headers.get("Host"), "store.example:9000");
    EXPECT_EQ(c.request.headers.get("Authorization"), c.authorization);
  }
  EXPECT_EQ(missing.requests().at(0).headers.get("Authorization"), lookup);
}

// The empty constraint caches us-east-1, and the first HEAD is signed for it. The 400 names
// eu-west-2, which replaces the cached region before the HEAD is sent again: three requests in
// all.
TEST(Retries, RegionNamedByTheStoreReplacesTheCachedOne) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {}, locationBody("")));
  // An answer to HEAD has no body: the code and the region come in headers.
  store.enqueue(respond(400, "Bad Request",
                        {{"x-minio-error-code", "AuthorizationHeaderMalformed"},
                         {"x-amz-bucket-region", "eu-west-2"}}));
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[2].header("Authorization"),
              signedFor("eu-west-2", "host;x-amz-content-sha256;x-amz-date"));
  EXPECT_EQ(fixture.client->cachedRegion("crud-test"), "eu-west-2");

  // A region error that names no region ends the operation at once.
  FakeStore silent;
  silent.enqueue(respond(200, "OK", {}, locationBody("")));
  silent.enqueue(
      respond(400, "Bad Request", {{"x-minio-error-code", "AuthorizationHeaderMalformed"}}));
  StoreClient other;
  auto failed = other.connect(silent.endpoint()).bucketExists("crud-test");
  ASSERT_FALSE(failed);
  // Without a region to switch to, a repeat would be refused in the same way, so the lookup and
  // one HEAD are all that is sent. The error text is the status line.
  EXPECT_EQ(failed.error().text(), "400 Bad Request");
  EXPECT_EQ(silent.requests().size(), 2u);
}

TEST(Retries, RefusedLookupFailsAtOnceWithTheDialledAddress) {
  FakeStore store;
  const std::string endpoint = store.endpoint();
  // The endpoint is read while the store still runs. Stopping it afterwards leaves a port that
  // nobody listens on, so the connection is refused at once instead of timing out.
  store.stop();
  StoreClient fixture;
  auto exists = fixture.connect(endpoint).bucketExists("crud-test");
  ASSERT_FALSE(exists);
  // The text must name the method, the full URL and the address that was dialled, so that a user
  // can see which endpoint was wrong.
  EXPECT_EQ(exists.error().text(), "Get \"http://" + endpoint +
                                       "/crud-test/?location=\": dial tcp " + endpoint +
                                       ": connect: connection refused");
  EXPECT_EQ(exists.error().kind(), objectstore::ErrorKind::exchange);
  EXPECT_TRUE(fixture.clock.sleeps.empty()) << "a failed lookup exchange is not retried";
}

// Three requests reach the store: the lookup, the HEAD that gets no answer and the HEAD sent
// again. The one recorded sleep is the wait between the two HEADs.
TEST(Retries, ConnectionClosedBeforeTheAnswerIsRetried) {
  FakeStore store;
  Answer lookup = respond(200, "OK", {}, locationBody(""));
  lookup.closeAfterAnswer = true;  // so the HEAD opens a fresh connection
  store.enqueue(lookup);
  Answer closed;
  closed.closeWithoutAnswer = true;
  store.enqueue(closed);
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  EXPECT_TRUE(*exists);
  EXPECT_EQ(store.requests().size(), 3u);
  EXPECT_EQ(fixture.clock.sleeps.size(), 1u);
}

TEST(Retries, ServiceUnavailableStormTakesTenAttempts) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {}, locationBody("")));
  // Exactly as many answers as attempts are allowed: with the lookup that makes 11 requests.
  for (int i = 0; i < 10; ++i) store.enqueue(respond(503, "Service Unavailable"));
  StoreClient fixture;
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(), "503 Service Unavailable");
  EXPECT_EQ(store.requests().size(), 11u);
  // One wait for each failed attempt, the tenth included, although no request follows that one.
  EXPECT_EQ(fixture.clock.sleeps.size(), 10u);
}

// The cookie set by the lookup's answer must come back with the HEAD, reduced to its name and
// value: the Path attribute only tells the client where to send it.
TEST(Transport, CookiesFromTheStoreGoBackUnsigned) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {{"Set-Cookie", "session=abc; Path=/"}}, locationBody("")));
  store.enqueue(respond(200, "OK"));
  StoreClient fixture;
  ASSERT_TRUE(fixture.connect(store.endpoint()).bucketExists("crud-test"));
  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Cookie"), "session=abc");
  EXPECT_THAT(requests[1].header("Authorization"),
              signedFor("us-east-1", "host;x-amz-content-sha256;x-amz-date"))
      << "the cookie is not signed";
}

TEST(Transport, ProxyCarriesRequestsForOtherHostsButNeverLoopback) {
  FakeStore proxy;
  proxy.enqueue(respond(200, "OK", {}, locationBody("")));
  proxy.enqueue(respond(200, "OK"));
  StoreClient throughProxy;
  throughProxy.environment["HTTP_PROXY"] = "http://" + proxy.endpoint();
  // The .invalid domain is reserved and does not resolve, so this call can only succeed if the
  // client leaves the connection, and the name, to the proxy.
  ASSERT_TRUE(throughProxy.connect("store.invalid:9000").bucketExists("crud-test"));
  auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 2u);
  // A request to a proxy carries the absolute URL in its request line, while Host still names the
  // store and not the proxy.
  EXPECT_EQ(proxied[0].requestLine, "GET http://store.invalid:9000/crud-test/?location= HTTP/1.1");
  EXPECT_EQ(proxied[0].header("Host"), "store.invalid:9000");

  FakeStore store;
  store.enqueue(respond(200, "OK", {}, locationBody("")));
  store.enqueue(respond(200, "OK"));
  StoreClient direct;
  // The same proxy is set again, and its two answers are already used up. Its count must therefore
  // stay at 2 while the store receives both requests itself.
  direct.environment["HTTP_PROXY"] = "http://" + proxy.endpoint();
  ASSERT_TRUE(direct.connect(store.endpoint()).bucketExists("crud-test"));
  EXPECT_EQ(store.requests().size(), 2u);
  EXPECT_EQ(proxy.requests().size(), 2u) << "loopback never goes through the proxy";
}

TEST(Transport, ProxyRefusedInACgiEnvironment) {
  FakeStore store;
  StoreClient fixture;
  fixture.environment["HTTP_PROXY"] = "http://127.0.0.1:1";
  // This variable marks a CGI process, in which a request's own Proxy header arrives as
  // HTTP_PROXY. The client has to refuse such a setting before it sends anything, even to a
  // loopback store.
  fixture.environment["REQUEST_METHOD"] = "GET";
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_FALSE(exists);
  EXPECT_NE(exists.error().text().find("CGI"), std::string::npos) << exists.error().text();
  EXPECT_TRUE(store.requests().empty());
}

}  // namespace

// A client on the system's clock signs its first request with a key made at its creation: that
// key must be the one of the request's own date and region, recomputed here from the request.
TEST(Signing, FirstRequestOnTheSystemClockIsSignedWithItsDatesKey) {
  RecordingStore store;
  store.enqueue(answer(200, "OK", {}, locationBody("")));
  store.enqueue(answer(200, "OK"));
  // Only the transport is replaced. The clock keeps its default, unlike in the tests that use the
  // StoreClient fixture, so the date differs from run to run and no signature can be written down
  // in advance.
  objectstore::ClientOptions options;
  options.transport = store.transport();
  auto created = objectstore::Client::create(
      kEndpoint, {smoketest::kAccessKey, smoketest::kSecretKey}, std::move(options));
  ASSERT_TRUE(created);
  ASSERT_TRUE(created.value()->bucketExists("crud-test"));

  const smoketest::SentRequest& lookup = store.requests().at(0);
  // Makes sure that the recomputation below is about the lookup, whose path and query it repeats
  // by hand.
  ASSERT_EQ(lookup.line(), "GET /crud-test/?location=");
  // The headers are taken from the recorded request, so the values are the ones that were sent. A
  // GET has no body, hence the hash of the empty text.
  objectstore::CanonicalParts parts{.method = "GET",
                                    .path = "/crud-test/",
                                    .query = "location=",
                                    .headers = lookup.headers.fields(),
                                    .payloadHash = objectstore::sha256Hex("")};
  // Taken from the request and not from the clock, which may have passed midnight since. The first
  // eight characters are the day: "20261220" from "20261220T050000Z". Scope and key must both use
  // that day.
  const std::string date(lookup.headers.get("X-Amz-Date"));
  const std::string scope = objectstore::credentialScope(date.substr(0, 8), "us-east-1", "s3");
  // The lookup is signed for us-east-1, so the key is derived for that region. A key left over
  // from another day or region would give a different signature.
  const std::string expected = objectstore::signature(
      objectstore::signingKey(smoketest::kSecretKey, date.substr(0, 8), "us-east-1", "s3"),
      objectstore::stringToSign(date, scope, objectstore::canonicalRequest(parts)));
  // The signature is the last part of the header, so comparing the end is enough.
  EXPECT_THAT(lookup.headers.get("Authorization"), testing::EndsWith("Signature=" + expected));
}
