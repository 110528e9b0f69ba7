// Upload and download against the scripted fake store: the exact streaming upload, its chunk
// signatures recomputed here with libcrypto alone, retries, and every way a download can fail.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <set>
#include <string>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/signer.h"
#include "tests/support/fake_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using smoketest::StoreClient;

// Downloads need a date that parses: an answer without Last-Modified fails the first read, as the
// NoLastModified case shows.
const std::string kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";

// Lower-case digits, high half of the byte first, so 0x8c becomes "8c". Signatures are compared as
// text, so the case matters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

// Returns the 32 raw bytes, not hex, because one result is the key of the next step. They may
// contain zero bytes, so the length is passed on explicitly.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Walks an aws-chunked body: checks every chunk signature against a chain recomputed from the
// seed signature, and returns the payload it carries.
std::string verifyChunks(const RecordedRequest& request, const std::string& region) {
  const std::string authorization = request.header("Authorization");
  // The 10 skips "Signature=" itself. Taking the rest of the header as the seed relies on the
  // signature being its last field. The seed is read from the request and not recomputed, so this
  // function proves the chain that starts from it.
  const std::string seed = authorization.substr(authorization.find("Signature=") + 10);
  const std::string date = request.header("X-Amz-Date");
  const std::string scope = date.substr(0, 8) + "/" + region + "/s3/aws4_request";
  // The signing key is derived in a fixed order: date, region, service, then the terminator, with
  // each result keying the next HMAC. The same day and region must appear in the scope above, or
  // no chunk would match.
  std::string key = hmac("AWS4" + std::string(smoketest::kSecretKey), date.substr(0, 8));
  key = hmac(hmac(hmac(key, region), "s3"), "aws4_request");

  std::string payload;
  std::string previous = seed;
  std::size_t at = 0;
  const std::string& body = request.body;
  for (;;) {
    std::size_t headEnd = body.find("\r\n", at);
    EXPECT_NE(headEnd, std::string::npos);
    // EXPECT_NE lets the function go on, and ASSERT cannot be used where a value is returned.
    // Leaving here keeps the npos out of the arithmetic below.
    if (headEnd == std::string::npos) return payload;
    const std::string head = body.substr(at, headEnd - at);
    const std::size_t semicolon = head.find(";chunk-signature=");
    // The size is hexadecimal and counts only the payload bytes, so "100" means 256 bytes after
    // the line break.
    const std::size_t size = std::stoul(head.substr(0, semicolon), nullptr, 16);
    const std::string data = body.substr(headEnd + 2, size);
    // Each chunk signs the signature before it, so chunks cannot be reordered or dropped without
    // breaking the chain. The hash of the empty string is a fixed part of the format; the last
    // hash covers this chunk's data alone, not its size line.
    const std::string stringToSign = "AWS4-HMAC-SHA256-PAYLOAD\n" + date + "\n" + scope + "\n" +
                                     previous + "\n" + sha256("") + "\n" + sha256(data);
    const std::string mac = hmac(key, stringToSign);
    const std::string expected =
        hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
    // The 17 is the length of ";chunk-signature=".
    EXPECT_EQ(head.substr(semicolon + 17), expected) << "chunk at " << at;
    EXPECT_EQ(body.substr(headEnd + 2 + size, 2), "\r\n");
    // The chain goes on from the recomputed signature, not the received one, so a wrong signature
    // in the body never becomes the base for the next check.
    previous = expected;
    payload += data;
    // Steps over the head, its line break, the data and the line break after it. For a first chunk
    // of 256 bytes that is 84 + 2 + 256 + 2, so the next head starts at 344.
    at = headEnd + 2 + size + 2;
    // The test for the empty chunk comes last, so its signature and closing line break are checked
    // like those of the others.
    if (size == 0) break;
  }
  EXPECT_EQ(at, body.size()) << "nothing follows the final chunk";
  return payload;
}

std::string payloadOf(char fill, std::size_t size) { return std::string(size, fill); }

// A client that already knows the bucket's region, as after "ensure_bucket": the bucket creation
// is the store's first request, so the operation under test starts at request 1.
objectstore::Client& connectWithKnownRegion(StoreClient& fixture, FakeStore& store) {
  // The answer must be queued before the client sends anything. It takes the first place in the
  // store's list, which is why the request counts in these tests are one higher than the requests
  // under test.
  store.enqueue(respond(200, "OK"));
  objectstore::Client& client = fixture.connect(store.endpoint());
  EXPECT_TRUE(client.makeBucket("crud-test", ""));
  return client;
}

// What the store holds for a download: a 200 answer with the headers a store sends.
Answer objectAnswer(const std::string& body, int status = 200, const char* reason = "OK") {
  return respond(status, reason, {{"Last-Modified", kLastModified}, {"ETag", "\"e\""}}, body);
}

// Reads the whole object the way the "get" step does.
objectstore::Result<std::string> readAll(objectstore::ObjectReader& reader) {
  std::string bytes;
  char buffer[100];
  for (;;) {
    auto n = reader.read(buffer, sizeof buffer);
    // An error discards the bytes collected so far, so a cut body shows up as a failure and never
    // as a shorter object.
    if (!n) return n.error();
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

TEST(PutObject, SendsOneExactStreamingSignedRequest) {
  struct Case {
    std::size_t size;
    const char* contentLength;
    const char* chunkHead;
  };
  // The lengths count the chunk framing. For 256 bytes the first chunk is a head of 3 + 17 + 64, a
  // line break, the data and a line break, 344 in all; the empty chunk adds 1 + 17 + 64 + 2 + 2 =
  // 86, giving 430. For 140 bytes the size "8c" is one digit shorter: 227 + 86 = 313.
  const Case cases[] = {{256, "430", "100;chunk-signature="}, {140, "313", "8c;chunk-signature="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FakeStore store;
    StoreClient fixture;
    objectstore::Client& client = connectWithKnownRegion(fixture, store);
    // The first five bytes include a space and a line feed, which must arrive unchanged; the fill
    // makes up the rest of the size.
    std::string payload = "a b\nc" + payloadOf('z', c.size - 5);
    objectstore::BytesPayload source{payload};
    store.enqueue(respond(200, "OK", {{"ETag", "\"x\""}}));
    auto put = client.putObject("crud-test", "demo/1797742800.txt", source, "text/plain");
    ASSERT_TRUE(put) << put.error().text();

    auto requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& upload = requests[1];
    EXPECT_EQ(upload.requestLine, "PUT /crud-test/demo/1797742800.txt HTTP/1.1");
    EXPECT_EQ(upload.header("Content-Type"), "text/plain");
    EXPECT_EQ(upload.header("Content-Length"), c.contentLength);
    EXPECT_EQ(upload.header("X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
    EXPECT_EQ(upload.header("X-Amz-Decoded-Content-Length"), std::to_string(c.size));
    const std::string authorization = upload.header("Authorization");
    // The part before the signature is compared as exact text, including the commas without a
    // space after them. The ListMultipartUploads request, which is not streamed, has a space after
    // each comma.
    EXPECT_EQ(authorization.substr(0, authorization.find("Signature=")),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length,");
    for (const char* absent : {"Content-MD5", "Transfer-Encoding", "Content-Encoding", "Expect",
                               "X-Amz-Trailer", "X-Amz-Security-Token", "Accept-Encoding"}) {
      EXPECT_FALSE(upload.hasHeader(absent)) << absent;
    }
    // Content-Length covers the framed body, while X-Amz-Decoded-Content-Length above gives the
    // bare payload size. Mixing up the two would make a store read too little or wait for more.
    EXPECT_EQ(upload.body.size(), std::stoul(c.contentLength));
    EXPECT_EQ(upload.body.substr(0, std::string(c.chunkHead).size()), c.chunkHead);
    EXPECT_EQ(upload.body.substr(upload.body.find("\r\n") + 2, c.size), payload)
        << "the payload follows the first chunk head unchanged";
    // The last 68 bytes are the 64 signature digits and two line breaks: one ends the head of the
    // empty chunk, the other its absent data. The leading line break belongs to the data chunk
    // before it. The signature is copied from the body here and checked by verifyChunks below.
    EXPECT_TRUE(upload.body.ends_with(
        "\r\n0;chunk-signature=" + upload.body.substr(upload.body.size() - 68, 64) + "\r\n\r\n"));
    EXPECT_EQ(verifyChunks(upload, "us-east-1"), payload);
  }
}

TEST(PutObject, RetryResendsTheWholePayloadWithFreshSignatures) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  // X-Amz-Date has whole seconds, so attempts made within one second would carry the same date and
  // the sets below would hold fewer than three entries. Set after the bucket creation, the tick
  // affects the upload.
  fixture.wallTick = std::chrono::seconds(1);
  Answer closed;
  // The three attempts meet a connection closed without an answer, a 500 and a 200, so both a
  // transport failure and a server error must lead to a retry.
  closed.closeWithoutAnswer = true;
  store.enqueue(closed);
  store.enqueue(
      respond(500, "Internal Server Error", {}, "<Error><Code>InternalError</Code></Error>"));
  store.enqueue(respond(200, "OK"));
  const std::string payload = payloadOf('q', 256);
  objectstore::BytesPayload source{payload};
  ASSERT_TRUE(client.putObject("crud-test", "demo/1.txt", source, "text/plain"));

  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Sets drop duplicates, so a size of three proves that no two attempts shared a date or an
  // Authorization header.
  std::set<std::string> dates;
  std::set<std::string> signatures;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // Every attempt is checked against its own date and seed. A payload that was not rewound would
    // come out short here, even if its signatures were valid.
    EXPECT_EQ(verifyChunks(requests[i], "us-east-1"), payload) << "attempt " << i;
    dates.insert(requests[i].header("X-Amz-Date"));
    signatures.insert(requests[i].header("Authorization"));
  }
  EXPECT_EQ(dates.size(), 3u);
  EXPECT_EQ(signatures.size(), 3u);
  // Two waits for three attempts: one after each failure and none after the success.
  EXPECT_EQ(fixture.clock.sleeps.size(), 2u);
}

TEST(PutObject, ASmallSuccessBodyIsReadSoTheConnectionServesTheNextRequest) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  store.enqueue(respond(200, "OK", {}, "<PutObjectResult><ETag>e</ETag></PutObjectResult>"));
  store.enqueue(respond(204, "No Content"));
  objectstore::BytesPayload source{payloadOf('a', 256)};
  ASSERT_TRUE(client.putObject("crud-test", "demo/1.txt", source, "text/plain"));
  ASSERT_TRUE(client.removeObject("crud-test", "demo/1.txt"));
  // The bucket creation, the upload and the removal must all arrive on the first connection. An
  // answer body left unread would sit in front of the next answer, and the connection could not be
  // used again.
  for (const RecordedRequest& request : store.requests()) EXPECT_EQ(request.connection, 1);
}

TEST(PutObject, RejectedSignatureFails) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  // The message is left empty, so the text expected below has to come from the client, chosen by
  // the error code.
  store.enqueue(respond(403, "Forbidden", {},
                        "<Error><Code>SignatureDoesNotMatch</Code><Message></Message></Error>"));
  objectstore::BytesPayload source{payloadOf('a', 256)};
  auto put = client.putObject("crud-test", "demo/1.txt", source, "text/plain");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(),
            "The request signature we calculated does not match the signature you provided. Check "
            "your key and signing method.");
  EXPECT_EQ(store.requests().size(), 2u) << "a 403 is final";
}

TEST(PutObject, RefusesWhatNeedsMoreThanOneRequest) {
  // Claims a length without holding any bytes, so sizes in the terabytes can be tested without
  // memory for them. The reads give nothing, which does not matter as long as the length is
  // refused before the upload starts.
  class HugePayload final : public objectstore::Payload {
   public:
    explicit HugePayload(std::uint64_t length) : length_(length) {}
    std::uint64_t length() const override { return length_; }
    objectstore::Result<std::size_t> read(char*, std::size_t) override { return std::size_t{0}; }
    bool canRewind() const override { return true; }
    objectstore::Status rewind() override { return objectstore::ok(); }

   private:
    std::uint64_t length_;
  };
  struct Case {
    std::uint64_t length;
    std::string text;
  };
  // The first row is one byte above the part size of 16777216. The second is exactly the largest
  // object size and still gets the part size message; one byte more gets the other text, so the
  // object limit takes precedence over the part limit.
  const Case cases[] = {
      {16 * 1024 * 1024 + 1,
       "upload of 16777217 bytes exceeds the part size of 16777216 bytes; multipart uploads are "
       "not supported"},
      {5ULL << 40,
       "upload of 5497558138880 bytes exceeds the part size of 16777216 bytes; multipart uploads "
       "are not supported"},
      {(5ULL << 40) + 1,
       "upload of 5497558138881 bytes exceeds the largest object size of 5497558138880 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeStore store;
    StoreClient fixture;
    objectstore::Client& client = connectWithKnownRegion(fixture, store);
    HugePayload huge(c.length);
    auto put = client.putObject("crud-test", "demo/1.txt", huge, "text/plain");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text(), c.text);
    EXPECT_EQ(store.requests().size(), 1u) << "nothing is sent";
  }
}

TEST(GetObject, SendsNothingUntilTheFirstReadThenOneExactGet) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  store.enqueue(objectAnswer("hello"));
  auto reader = client.getObject("crud-test", "demo/1.txt");
  ASSERT_TRUE(reader);
  // Only the bucket creation has been sent so far. Errors of the download therefore appear at the
  // first read, not at getObject.
  EXPECT_EQ(store.requests().size(), 1u);
  auto bytes = readAll(**reader);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, "hello");
  (*reader)->close();

  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /crud-test/demo/1.txt HTTP/1.1");
  EXPECT_FALSE(requests[1].hasHeader("Range"));
  EXPECT_FALSE(requests[1].hasHeader("Content-Length"));
  EXPECT_EQ(requests[1].header("X-Amz-Content-Sha256"), objectstore::kEmptyPayloadSha256);
}

TEST(GetObject, AnswersThatFailTheFirstRead) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
  };
  // Apart from the missing object, these are 200 answers with a single header missing or
  // unreadable, so success by status is not enough for a read to succeed. The double space in the
  // NoLastModified text is where the absent, empty value stands.
  const Case cases[] = {
      {"MissingObject", respond(404, "Not Found", {}, "<Error><Code>NoSuchKey</Code></Error>"),
       "The specified key does not exist."},
      {"NoLastModified", respond(200, "OK", {}, "x"),
       "Last-Modified time format is invalid, failed with unable to parse  in any of the input "
       "formats: "},
      {"BadExpiry",
       respond(200, "OK", {{"Last-Modified", kLastModified}, {"Expires", "soon"}}, "x"),
       "'Expiry' is not in supported format: unable to parse soon in any of the input formats: "},
      {"BadTaggingCount",
       respond(200, "OK", {{"Last-Modified", kLastModified}, {"X-Amz-Tagging-Count", "x"}}, "x"),
       "x-amz-tagging-count is not an integer, failed with \"x\" is not a decimal integer"},
      {"BadRestore",
       respond(200, "OK", {{"Last-Modified", kLastModified}, {"X-Amz-Restore", "later"}}, "x"),
       "unexpected restore header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    StoreClient fixture;
    objectstore::Client& client = connectWithKnownRegion(fixture, store);
    store.enqueue(c.answer);
    auto reader = client.getObject("crud-test", "demo/1.txt");
    ASSERT_TRUE(reader) << "the call itself never fails for valid names";
    auto bytes = readAll(**reader);
    ASSERT_FALSE(bytes);
    // Only the start is compared, because some of these messages go on with the list of accepted
    // formats.
    EXPECT_EQ(bytes.error().text().substr(0, c.error.size()), c.error);
    (*reader)->close();
  }
}

// An answer for the object whose headers cannot be read is an S3 error for that object.
TEST(StatObject, UnreadableHeadersAreAnInternalErrorNamingTheObject) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  store.enqueue(
      respond(200, "OK", {{"Last-Modified", kLastModified}, {"X-Amz-Tagging-Count", "x"}}));
  objectstore::Status status = client.statObject("crud-test", "demo/1.txt");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(),
            "x-amz-tagging-count is not an integer, failed with \"x\" is not a decimal integer");
  const objectstore::ErrorResponse* response = status.error().s3Response();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->code, "InternalError");
  EXPECT_EQ(response->bucketName, "crud-test");
  EXPECT_EQ(response->key, "demo/1.txt");
  // The store answered 200, yet the error carries status 0: the failure arose while reading the
  // headers and not from a status the store sent.
  EXPECT_EQ(response->statusCode, 0);
}

TEST(GetObject, PartialContentIsAcceptedAndACutBodyIsAnError) {
  {
    FakeStore store;
    StoreClient fixture;
    objectstore::Client& client = connectWithKnownRegion(fixture, store);
    store.enqueue(objectAnswer("partial", 206, "Partial Content"));
    auto reader = client.getObject("crud-test", "demo/1.txt");
    auto bytes = readAll(**reader);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, "partial");
  }
  {
    FakeStore store;
    StoreClient fixture;
    objectstore::Client& client = connectWithKnownRegion(fixture, store);
    Answer cut;
    // Written out raw because the headers must promise more than is sent: 256 bytes are announced,
    // 9 follow, and the connection closes. The reader has to notice the difference rather than
    // take the close for the end of the object.
    cut.raw = "HTTP/1.1 200 OK\r\nLast-Modified: " + kLastModified +
              "\r\nContent-Length: 256\r\n\r\nonly this";
    cut.closeAfterAnswer = true;
    store.enqueue(cut);
    auto reader = client.getObject("crud-test", "demo/1.txt");
    auto bytes = readAll(**reader);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text(), "unexpected EOF");
  }
}

TEST(GetObject, ClosingMidBodyLeavesTheClientUsable) {
  FakeStore store;
  StoreClient fixture;
  objectstore::Client& client = connectWithKnownRegion(fixture, store);
  // With a body of 1 MiB and a buffer of 10 bytes, nearly all of the object is still unread when
  // the reader is closed.
  store.enqueue(objectAnswer(std::string(1 << 20, 'x')));
  store.enqueue(respond(200, "OK"));
  auto reader = client.getObject("crud-test", "demo/1.txt");
  char buffer[10];
  ASSERT_TRUE((*reader)->read(buffer, sizeof buffer));
  (*reader)->close();
  // Had the rest of that body stayed in the way, this request would read object bytes as its
  // answer instead of the queued 200.
  auto exists = client.bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  EXPECT_TRUE(*exists);
}

}  // namespace
