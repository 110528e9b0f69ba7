// The checks' steps in-process against the fake store and its in-memory S3: what each sends, what
// each accepts, and that every failure leaves nothing behind: no object, no open upload.
#include "storage/test/check_steps.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "storage/test/checks.h"
#include "storage/test/generated_text.h"
#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/run_record.h"
#include "storage/test/testdata.h"
#include "tests/support/cycle_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::RecordedRequest;
using fakestore::respond;

// The checks derive their own objects from this key by putting a name before the extension:
// "crc32" gives demo/1797742800.crc32.txt. The request lines expected below spell those names out,
// so a change here must be carried into them.
constexpr const char* kRunKey = "demo/1797742800.txt";
// Goes to the check through context() and to the generators in the tests, so a test can make the
// same payloads again and compare the bytes sent with them.
constexpr std::uint64_t kSeed = 7;

// Code and message go into the XML unescaped, so neither may hold a < or an &. The tests look for
// the message in the error's text, after the name of the step that failed.
std::string errorBody(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message></Error>";
}

// A client on a fake store whose in-memory S3 has the bucket, its region already looked up, and
// a fault hook that sees each request of the check first.
struct CheckFixture : ::testing::Test {
  // Declared before connection, so it is destroyed after it: the store outlives the client that
  // talks to it.
  fakestore::CycleStore cycle;
  smoketest::StoreClient connection;
  // Not owned: it points at the client that connection hands out by reference. It is null until
  // SetUp has run, so context() must not be called earlier.
  objectstore::Client* client = nullptr;
  std::size_t before = 0;  // requests before the check's first
  // Guards fault, which a test replaces through setFault while the store's hook may be reading it.
  std::mutex mutex;
  // Empty means no fault. When set, it returns an answer to send in place of the store's own, or
  // nullopt to let the request through.
  std::function<std::optional<Answer>(const RecordedRequest&)> fault;

  void SetUp() override {
    cycle.memory.addBucket("crud-test");
    // The hook is installed once and looks up the current fault at each request, so a test can
    // change faults without touching the store. The mutex stays held while the fault runs, so a
    // fault must not call setFault: that would lock the same mutex twice.
    cycle.fault = [this](const RecordedRequest& request) -> std::optional<Answer> {
      std::lock_guard lock(mutex);
      // Calling an empty std::function throws, hence the test before the call.
      return fault ? fault(request) : std::nullopt;
    };
    client = &connection.connect(cycle.store.endpoint());
    ASSERT_TRUE(client->bucketExists("crud-test"));
    // Taken after bucketExists, so that the requests of the set-up stay out of checkRequests(). A
    // test that runs several checks on one fixture sets it again before each of them.
    before = cycle.store.requests().size();
  }

  smoke::CheckContext context() { return {*client, kRunKey, kSeed}; }

  // Takes effect from the next request on. The lock makes the swap wait for a fault that is just
  // running.
  void setFault(std::function<std::optional<Answer>(const RecordedRequest&)> replaced) {
    std::lock_guard lock(mutex);
    fault = std::move(replaced);
  }

  // Gives the requests from index before to the end. The list is held in one local vector, because
  // both iterators must come from the same one.
  std::vector<RecordedRequest> checkRequests() const {
    std::vector<RecordedRequest> all = cycle.store.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<std::string> checkLines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& request : checkRequests()) lines.push_back(request.requestLine);
    return lines;
  }
  // Nothing of the check's is left: objects beside the run's key, or uploads.
  void expectNothingLeft() {
    // The names the checks give their objects. A check that writes under a new name needs it added
    // here, or what it leaves behind goes unnoticed.
    for (const char* name : {"crc32", "crc32c", "crc64nvme", "trailer-unsigned", "trailer-signed",
                             "multipart", "presigned"}) {
      EXPECT_FALSE(cycle.memory.object("crud-test", smoke::checkObjectKey(kRunKey, name))) << name;
    }
    // Counts the open uploads of the whole store, not just those under the key of one check.
    EXPECT_EQ(cycle.memory.openUploads(), 0U);
  }
};

// The three payloads the checksums check uploads, in order.
std::vector<std::string> checksumPayloads() {
  // The generator moves on with each call, so the three texts are consecutive pieces of one
  // stream. The elements of a braced list are evaluated left to right, which fixes their order;
  // the arguments of an ordinary call would not have that guarantee.
  smoke::TextGenerator generator(kSeed);
  return {generator.randomText(256), generator.randomText(256), generator.randomText(256)};
}

// The multipart payload is made as it is read: the same bytes in any pieces, from any offset, and
// again after a rewind.
TEST(GeneratedText, IsTheGeneratorsTextFromItsOffsetInAnyPieces) {
  // Longer than the tail needs: the tail ends at 70,001 + 100,000 = 170,001, so the substr below
  // is not cut short by the end of the text.
  const std::string whole = smoke::TextGenerator(kSeed).randomText(200'000);
  // The size comes before the offset: 100,000 bytes, starting at byte 70,001 of the text.
  smoke::GeneratedText tail(kSeed, 100'000, 70'001);
  // The second round reads after the rewind, which must lead back to the tail's own offset and not
  // to the start of the whole text.
  for (int round = 0; round < 2; ++round) {
    std::string read;
    char buffer[4099];
    // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1643 and so on. The remainder is at most
    // 4098, so a piece is at most 4099, the size of the buffer. It is at least 1, so a read of 0
    // bytes can only mean the end.
    for (std::size_t piece = 1;; piece = piece * 3 % 4099 + 1) {
      objectstore::Result<std::size_t> n = tail.read(buffer, piece);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      read.append(buffer, *n);
    }
    EXPECT_EQ(read, whole.substr(70'001, 100'000)) << "round " << round;
    ASSERT_TRUE(tail.rewind());
  }
}

using ChecksumsCheck = CheckFixture;

// Expects three requests for each algorithm, PUT, GET and DELETE, with one algorithm finished
// before the next begins. The request lines are compared as a whole list, so an extra request or a
// retry fails the test too.
TEST_F(ChecksumsCheck, UploadsEachChecksumAndReadsItBackInChecksumMode) {
  ASSERT_TRUE(smoke::checksumsCheck(context()));
  const std::string object = " /crud-test/demo/1797742800.";
  std::vector<std::string> expected;
  for (const char* name : {"crc32", "crc32c", "crc64nvme"}) {
    for (const char* method : {"PUT", "GET", "DELETE"}) {
      expected.push_back(method + object + name + ".txt HTTP/1.1");
    }
  }
  EXPECT_EQ(checkLines(), expected);

  const std::vector<RecordedRequest> requests = checkRequests();
  const std::vector<std::string> payloads = checksumPayloads();
  const objectstore::ChecksumAlgorithm algorithms[] = {objectstore::ChecksumAlgorithm::crc32,
                                                       objectstore::ChecksumAlgorithm::crc32c,
                                                       objectstore::ChecksumAlgorithm::crc64nvme};
  const char* names[] = {"CRC32", "CRC32C", "CRC64NVME"};
  for (int i = 0; i < 3; ++i) {
    // Requests come in threes: for i = 1, CRC32C, the PUT is at 3, the GET at 4 and the DELETE at
    // 5.
    const RecordedRequest& put = requests[3 * i];
    const RecordedRequest& get = requests[3 * i + 1];
    // Computed here from the payload the test generated, not from the body received, so the header
    // is held against an independent value.
    objectstore::Checksum checksum(algorithms[i]);
    checksum.update(payloads[i]);
    SCOPED_TRACE(names[i]);
    // The body goes as it is, signed by its SHA-256: no chunk framing.
    EXPECT_EQ(put.body, payloads[i]);
    EXPECT_EQ(put.header("Content-Length"), "256");
    // A SHA-256 in hex has 64 digits. The STREAMING- names that the framed uploads send in this
    // header are shorter, so the length tells the two apart.
    EXPECT_EQ(put.header("X-Amz-Content-Sha256").size(), 64U);
    EXPECT_EQ(put.header("X-Amz-Sdk-Checksum-Algorithm"), names[i]);
    EXPECT_EQ(put.header(objectstore::checksumHeaderName(algorithms[i])), checksum.headerValue());
    // The name can only appear in Authorization as part of the list of signed headers, so finding
    // it there shows that the signature covers the checksum header.
    EXPECT_NE(put.header("Authorization").find("x-amz-checksum-"), std::string::npos)
        << "the checksum is signed";
    EXPECT_EQ(get.header("X-Amz-Checksum-Mode"), "ENABLED");
  }
  expectNothingLeft();
}

// Each fault strikes the second of the three algorithms. The first has passed by then, and the
// third must not be started once the second has failed.
TEST_F(ChecksumsCheck, FailsAStoreThatDropsAlterOrRefusesTheChecksum) {
  struct Case {
    const char* name;
    std::function<std::optional<Answer>(const RecordedRequest&)> fault;
    // Compared as a prefix, since the end of some messages varies, such as the checksum that the
    // upload sent.
    std::string text;
    // The expected failureReason. An empty one stands for read_back_mismatch in this test.
    std::string_view reason;
  };
  const std::string crc32c = smoke::checkObjectKey(kRunKey, "crc32c");
  // The target is compared whole, so the reads of the other two algorithms reach the store
  // untouched.
  auto getOf = [](const RecordedRequest& request, const std::string& key) {
    return request.method == "GET" && request.target == "/crud-test/" + key;
  };
  // Index 1, as crc32c is the second upload. The faults that drop or change the checksum send
  // these right bytes, so the checksum alone can make the check fail.
  const std::string payload = checksumPayloads()[1];
  const Case cases[] = {
      {"the checksum not returned",
       [&](const RecordedRequest& request) -> std::optional<Answer> {
         if (!getOf(request, crc32c)) return std::nullopt;
         // A 200 with the right body but without the checksum header. The reason is
         // not_implemented rather than a mismatch, because nothing that was read is wrong.
         return respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}}, payload);
       },
       "crc32c: the store returned no x-amz-checksum-crc32c with x-amz-checksum-mode: ENABLED, so "
       "it did not keep the checksum",
       "not_implemented"},
      {"another checksum returned",
       [&](const RecordedRequest& request) -> std::optional<Answer> {
         if (!getOf(request, crc32c)) return std::nullopt;
         return respond(200, "OK",
                        {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"},
                         {"x-amz-checksum-crc32c", "AAAAAA=="}},
                        payload);
       },
       "crc32c: the store returned x-amz-checksum-crc32c: AAAAAA==, the upload sent ", ""},
      {"a flipped byte in the body",
       [&](const RecordedRequest& request) -> std::optional<Answer> {
         if (!getOf(request, crc32c)) return std::nullopt;
         std::string flipped = payload;
         // Flips the lowest bit of one byte and keeps the length, which is why the message reads
         // "want 256 bytes, got 256". The answer has no checksum header either, yet the mismatch
         // is what gets reported: the bytes are judged before the checksum.
         flipped[100] = static_cast<char>(flipped[100] ^ 1);
         return respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}}, flipped);
       },
       "crc32c: read-back mismatch: want 256 bytes, got 256", "read_back_mismatch"},
      {"the algorithm refused",
       [&](const RecordedRequest& request) -> std::optional<Answer> {
         if (request.method != "PUT" || request.target != "/crud-test/" + crc32c) {
           return std::nullopt;
         }
         return respond(501, "Not Implemented", {},
                        errorBody("NotImplemented", "CRC32C is not supported"));
       },
       "crc32c upload: CRC32C is not supported", "not_implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFault(c.fault);
    // The cases share one store and one list of requests, so the start moves up to make
    // checkLines() cover this case alone.
    before = cycle.store.requests().size();
    objectstore::Status checked = smoke::checksumsCheck(context());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text().substr(0, c.text.size()), c.text);
    if (c.reason.empty()) {
      EXPECT_EQ(smoke::failureReason(checked.error()), "read_back_mismatch");
    } else {
      EXPECT_EQ(smoke::failureReason(checked.error()), c.reason);
    }
    // The failed algorithm's object was removed; the last one was never written.
    EXPECT_EQ(checkLines().back(), "DELETE /crud-test/" + crc32c + " HTTP/1.1");
    expectNothingLeft();
  }
}

using TrailerCheck = CheckFixture;

// The two payloads the trailer check uploads, in order, and the trailer each carries.
std::vector<std::string> trailerPayloads() {
  // Index 0 is the payload of the unsigned form, index 1 that of the signed form.
  smoke::TextGenerator generator(kSeed);
  return {generator.randomText(256), generator.randomText(256)};
}
// The field as it stands in the body: no space after the colon, and a CRLF at the end. The
// signature of the trailer is made over another line ending, so the signed test cuts the CRLF off
// again.
std::string crc32TrailerField(const std::string& payload) {
  objectstore::Checksum checksum(objectstore::ChecksumAlgorithm::crc32);
  checksum.update(payload);
  return "x-amz-checksum-crc32:" + checksum.headerValue() + "\r\n";
}

// Runs PUT, GET and DELETE for the unsigned form, then for the signed one, so the uploads are
// requests 0 and 3. Both bodies are then built up byte by byte and compared whole.
TEST_F(TrailerCheck, UploadsBothTrailerFormsAndReadsTheChecksumBack) {
  objectstore::Status checked = smoke::trailerCheck(context());
  ASSERT_TRUE(checked) << checked.error().text();
  std::vector<std::string> expected;
  for (const char* name : {"trailer-unsigned", "trailer-signed"}) {
    for (const char* method : {"PUT", "GET", "DELETE"}) {
      expected.push_back(std::string(method) + " /crud-test/demo/1797742800." + name +
                         ".txt HTTP/1.1");
    }
  }
  EXPECT_EQ(checkLines(), expected);

  const std::vector<RecordedRequest> requests = checkRequests();
  const std::vector<std::string> payloads = trailerPayloads();
  const RecordedRequest& unsignedPut = requests[0];
  const RecordedRequest& signedPut = requests[3];
  EXPECT_EQ(unsignedPut.header("X-Amz-Content-Sha256"), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
  EXPECT_EQ(signedPut.header("X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER");
  for (const RecordedRequest* put : {&unsignedPut, &signedPut}) {
    SCOPED_TRACE(put->header("X-Amz-Content-Sha256"));
    EXPECT_EQ(put->header("Content-Encoding"), "aws-chunked");
    // The payload's length without framing, while Content-Length counts the body as sent. For the
    // unsigned form that is 5 bytes of chunk head, 256 of data, 5 up to the end of the zero chunk,
    // 31 of trailer field and a last CRLF: 299.
    EXPECT_EQ(put->header("X-Amz-Decoded-Content-Length"), "256");
    EXPECT_EQ(put->header("X-Amz-Trailer"), "x-amz-checksum-crc32");
    EXPECT_EQ(put->header("X-Amz-Sdk-Checksum-Algorithm"), "CRC32");
    EXPECT_EQ(put->header("Content-Length"), std::to_string(put->body.size()));
    EXPECT_FALSE(put->hasHeader("x-amz-checksum-crc32")) << "the checksum goes in the trailer";
    // The chunks are part of the content, not of the HTTP transfer, so the body goes with a plain
    // Content-Length.
    EXPECT_FALSE(put->hasHeader("Transfer-Encoding"));
    // The text searched for runs from ",SignedHeaders=" to the comma after the last name, so it
    // pins the whole list: a header missing, added or out of order fails.
    EXPECT_NE(put->header("Authorization")
                  .find(",SignedHeaders=content-encoding;host;x-amz-content-sha256;x-amz-date;"
                        "x-amz-decoded-content-length;x-amz-sdk-checksum-algorithm;x-amz-trailer,"),
              std::string::npos)
        << put->header("Authorization");
  }
  for (int get : {1, 4}) EXPECT_EQ(requests[get].header("X-Amz-Checksum-Mode"), "ENABLED");

  // Unsigned: each chunk its length only, then the trailer.
  EXPECT_EQ(unsignedPut.body,
            "100\r\n" + payloads[0] + "\r\n0\r\n" + crc32TrailerField(payloads[0]) + "\r\n");
  // Signed: a chain from the seed signature through both chunks to the trailer.
  const std::string authorization = signedPut.header("Authorization");
  // Skips the 10 characters of "Signature=" and takes the rest, which relies on the signature
  // being the last field of the header. This signature of the request head is the seed of the
  // chain.
  const std::string seed = authorization.substr(authorization.find("Signature=") + 10);
  // The day, region and service must agree with the scope below and with the clock the fixture
  // signs by, or no signature in the chain matches.
  const objectstore::SigningKey key =
      objectstore::signingKey(smoketest::kSecretKey, "20261220", "us-east-1", "s3");
  const std::string date = "20261220T050000Z";
  const std::string scope = "20261220/us-east-1/s3/aws4_request";
  // Each link signs its data together with the signature before it: the data chunk takes the seed,
  // the empty last chunk takes this one, and the trailer takes that of the last chunk. The order
  // of these calls is therefore fixed.
  const std::string chunk = objectstore::chunkSignature(key, date, scope, seed, payloads[1]);
  const std::string final = objectstore::chunkSignature(key, date, scope, chunk, "");
  const std::string field = crc32TrailerField(payloads[1]);
  // The trailer is signed with a bare LF at the end of the field, though it is sent with CRLF: the
  // last two characters are cut off and "\n" is put in their place.
  const std::string trailer = objectstore::trailerSignature(
      key, date, scope, final, field.substr(0, field.size() - 2) + "\n");
  // The chunk length is in hex, so 100 stands for the 256 bytes of the payload.
  EXPECT_EQ(signedPut.body, "100;chunk-signature=" + chunk + "\r\n" + payloads[1] +
                                "\r\n0;chunk-signature=" + final + "\r\n" + field +
                                "x-amz-trailer-signature:" + trailer + "\r\n\r\n");
  expectNothingLeft();
}

// All faults strike the signed form, after the unsigned one has passed. They separate a store that
// does not know the form (not_implemented) from one that refuses the upload for another reason
// (store_error) or gives back something else (read_back_mismatch).
TEST_F(TrailerCheck, FailsAStoreThatDoesNotKnowTheFormOrDropsTheChecksum) {
  struct Case {
    const char* name;
    std::function<bool(const RecordedRequest&)> faulted;
    // Makes the answer when the request arrives rather than ahead of time, because one case sends
    // back the body that the check has only just uploaded.
    std::function<Answer(const RecordedRequest&)> answer;
    std::string text;
    std::string_view reason;
  };
  const std::string signedKey = smoke::checkObjectKey(kRunKey, "trailer-signed");
  auto signedPut = [&](const RecordedRequest& request) {
    return request.method == "PUT" && request.target == "/crud-test/" + signedKey;
  };
  auto signedGet = [&](const RecordedRequest& request) {
    return request.method == "GET" && request.target == "/crud-test/" + signedKey;
  };
  const std::string payload = trailerPayloads()[1];
  const std::string lastModified = "Sun, 20 Dec 2026 05:00:00 GMT";
  const Case cases[] = {
      {"the form's name taken for a payload hash", signedPut,
       [](const RecordedRequest&) {
         return respond(400, "Bad Request", {},
                        errorBody("XAmzContentSHA256Mismatch",
                                  "The provided 'x-amz-content-sha256' header does not match what "
                                  "was computed."));
       },
       "trailer-signed upload: the store answered XAmzContentSHA256Mismatch (The provided "
       "'x-amz-content-sha256' header does not match what was computed.) to "
       "x-amz-content-sha256: STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER, so it does not know "
       "that form",
       "not_implemented"},
      {"the form refused", signedPut,
       [](const RecordedRequest&) {
         return respond(501, "Not Implemented", {},
                        errorBody("NotImplemented",
                                  "A header you provided implies functionality "
                                  "that is not implemented"));
       },
       "trailer-signed upload: A header you provided implies functionality that is not "
       "implemented",
       "not_implemented"},
      {"the upload refused otherwise", signedPut,
       [](const RecordedRequest&) {
         // The same status 400 as in the first case but another error code: the code, not the
         // status, decides whether the form counts as unknown.
         return respond(400, "Bad Request", {}, errorBody("InvalidArgument", "Invalid trailer"));
       },
       "trailer-signed upload: Invalid trailer", "store_error"},
      // A store that keeps the framed body as it came, trailer and all.
      {"the body kept framed", signedGet,
       [&](const RecordedRequest&) {
         // Request 3 is the signed PUT, after the three requests of the unsigned form. The index
         // counts from before, so before has to be set anew for each case. Calling checkRequests()
         // here is possible because it does not take the mutex that the hook is holding.
         const std::string framed = checkRequests()[3].body;
         return respond(200, "OK", {{"Last-Modified", lastModified}}, framed);
       },
       "trailer-signed: read-back mismatch: want 256 bytes, got ", "read_back_mismatch"},
      {"the checksum not kept", signedGet,
       [&](const RecordedRequest&) {
         return respond(200, "OK", {{"Last-Modified", lastModified}}, payload);
       },
       "trailer-signed: the store returned no x-amz-checksum-crc32 with x-amz-checksum-mode: "
       "ENABLED, so it did not keep the checksum",
       "not_implemented"},
      {"another checksum returned", signedGet,
       [&](const RecordedRequest&) {
         return respond(200, "OK",
                        {{"Last-Modified", lastModified}, {"x-amz-checksum-crc32", "AAAAAA=="}},
                        payload);
       },
       "trailer-signed: the store returned x-amz-checksum-crc32: AAAAAA==, the upload sent ",
       "read_back_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    before = cycle.store.requests().size();
    // Holds c by reference; it names an element of cases, which lives until the test ends, and the
    // next turn replaces the fault.
    setFault([&](const RecordedRequest& request) -> std::optional<Answer> {
      if (!c.faulted(request)) return std::nullopt;
      return c.answer(request);
    });
    objectstore::Status checked = smoke::trailerCheck(context());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text().substr(0, c.text.size()), c.text);
    EXPECT_EQ(smoke::failureReason(checked.error()), c.reason);
    // The DELETE is expected even where the store refused the upload: the check clears the key
    // whatever the PUT's outcome was.
    EXPECT_EQ(checkLines().back(), "DELETE /crud-test/" + signedKey + " HTTP/1.1");
    expectNothingLeft();
  }
}

using MultipartCheck = CheckFixture;

// Follows the order create, two parts, complete, whole read, range read, delete. The list of open
// uploads comes last, even after a success, and finds nothing to abort here.
TEST_F(MultipartCheck, UploadsTwoPartsCompletesAndReadsAcrossTheBoundary) {
  objectstore::Status checked = smoke::multipartCheck(context());
  ASSERT_TRUE(checked) << checked.error().text();
  const std::string object = " /crud-test/demo/1797742800.multipart.txt";
  EXPECT_EQ(checkLines(), (std::vector<std::string>{
                              "POST" + object + "?uploads= HTTP/1.1",
                              "PUT" + object + "?partNumber=1&uploadId=upload-1 HTTP/1.1",
                              "PUT" + object + "?partNumber=2&uploadId=upload-1 HTTP/1.1",
                              "POST" + object + "?uploadId=upload-1 HTTP/1.1",
                              "GET" + object + " HTTP/1.1",
                              "GET" + object + " HTTP/1.1",
                              "DELETE" + object + " HTTP/1.1",
                              "GET /crud-test/?prefix=demo%2F1797742800.multipart.txt&uploads= "
                              "HTTP/1.1",
                          }));
  const std::vector<RecordedRequest> requests = checkRequests();
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  // 5 MiB, or 5 * 1024 * 1024 bytes. S3 accepts a smaller part only as the last one, which is why
  // the second can be just 1024 bytes.
  EXPECT_EQ(requests[1].header("X-Amz-Decoded-Content-Length"), "5242880");
  EXPECT_EQ(requests[1].header("X-Amz-Content-Sha256"), "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(requests[2].header("X-Amz-Decoded-Content-Length"), "1024");
  // The parts are the generator's text, one after the other.
  smoke::TextGenerator generator(kSeed);
  // One generator serves both comparisons, so the second call continues where the first stopped.
  // Swapping these two lines would compare the wrong bytes.
  EXPECT_EQ(fakestore::decodeAwsChunked(requests[1].body), generator.randomText(5242880));
  EXPECT_EQ(fakestore::decodeAwsChunked(requests[2].body), generator.randomText(1024));
  const std::regex completion(
      "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Part><ETag>\"[0-9a-f]{32}\"</ETag><PartNumber>1</PartNumber></Part>"
      "<Part><ETag>\"[0-9a-f]{32}\"</ETag><PartNumber>2</PartNumber></Part>"
      "</CompleteMultipartUpload>");
  EXPECT_TRUE(std::regex_match(requests[3].body, completion)) << requests[3].body;
  // An empty Range marks the read of the whole object, which comes before the range read.
  EXPECT_EQ(requests[4].header("Range"), "");
  // Both ends are inclusive: 5242880 - 16 to 5242880 + 15, so 32 bytes, 16 from each part. Parts
  // joined in the wrong order or with a gap would show here.
  EXPECT_EQ(requests[5].header("Range"), "bytes=5242864-5242895");
  expectNothingLeft();
}

// The faults strike at different stages, from the second part to the range read. So the check has
// an upload to abort in one case and a finished object to delete in another, and neither may
// remain.
TEST_F(MultipartCheck, AnyFailureAbortsTheUploadAndLeavesNoPartBehind) {
  struct Case {
    const char* name;
    std::function<bool(const RecordedRequest&)> faulted;
    Answer answer;
    std::string text;
    std::string_view reason;
  };
  auto partTwo = [](const RecordedRequest& request) {
    return request.target.find("partNumber=2") != std::string::npos;
  };
  // The create is a POST too, but its target has "?uploads=" and no "uploadId=", so it does not
  // match.
  auto complete = [](const RecordedRequest& request) {
    return request.method == "POST" && request.target.find("uploadId=") != std::string::npos;
  };
  auto rangeRead = [](const RecordedRequest& request) { return !request.header("Range").empty(); };
  auto wholeRead = [](const RecordedRequest& request) {
    return request.method == "GET" && request.header("Range").empty();
  };
  // The size of both parts together, 5242880 + 1024. The bytes are the right ones, so in the case
  // that sends them only the ETag is at fault.
  const std::string wholeObject = smoke::TextGenerator(kSeed).randomText(5243904);
  const std::string lastModified = "Sun, 20 Dec 2026 05:00:00 GMT";
  const Case cases[] = {
      {"a part refused", partTwo,
       respond(501, "Not Implemented", {}, errorBody("NotImplemented", "no parts here")),
       "part 2: no parts here", "not_implemented"},
      {"a completion answered 200 with an error document", complete,
       respond(200, "OK", {}, errorBody("InternalError", "We encountered an internal error.")),
       "complete: We encountered an internal error.", "store_error"},
      // The store completes the upload but names another ETag than the object's.
      {"the completion names another ETag", complete,
       respond(200, "OK", {},
               "<CompleteMultipartUploadResult><ETag>\"0123456789abcdef0123456789abcdef\"</ETag>"
               "</CompleteMultipartUploadResult>"),
       "complete named the ETag \"0123456789abcdef0123456789abcdef\", the object reads with \"",
       "invalid_answer"},
      {"the object read with the ETag of a single upload", wholeRead,
       respond(200, "OK",
               {{"Last-Modified", lastModified}, {"ETag", "\"0123456789abcdef0123456789abcdef\""}},
               wholeObject),
       "the object's ETag \"0123456789abcdef0123456789abcdef\" is not of the multipart form "
       "\"<32 hex digits>-2\"",
       "invalid_answer"},
      {"the range read answered with the whole object", rangeRead,
       respond(200, "OK", {{"Last-Modified", lastModified}}, std::string(5243904, 'a')),
       "range bytes=5242864-5242895: read-back mismatch: want 32 bytes, got 5243904",
       "read_back_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFault([&](const RecordedRequest& request) -> std::optional<Answer> {
      if (!c.faulted(request)) return std::nullopt;
      // When the completion is answered with a 200, the store carries it out before the prepared
      // answer goes back. The object then really exists: the later reads can find it, and the
      // check has to delete it even where the answer holds an error. A part refused with 501 never
      // reaches the store.
      if (c.answer.raw.starts_with("HTTP/1.1 200") && complete(request)) {
        (void)cycle.memory.answer(request);
      }
      return c.answer;
    });
    before = cycle.store.requests().size();
    objectstore::Status checked = smoke::multipartCheck(context());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text().substr(0, c.text.size()), c.text);
    EXPECT_EQ(smoke::failureReason(checked.error()), c.reason);
    expectNothingLeft();
  }
}

// The store opens the upload, but its answer to the create never arrives whole: the check never
// learns that upload's id, finds it among the uploads open under its fresh key, and aborts it,
// whether the create then fails or a later attempt of it opens another upload.
TEST(MultipartCreateAnswer, LostTheUploadIsFoundByItsKeyAndAborted) {
  struct Case {
    const char* name;
    bool cut;             // the answer cut short, else the connection reset before it
    std::string failure;  // the check's failure, empty when it passes
  };
  const Case cases[] = {
      {"the answer cut short", true, "create: unexpected EOF"},
      {"the connection reset, the create tried again", false, ""},
  };
  const std::string object = " /crud-test/demo/1797742800.multipart.txt";
  const std::string openUploads =
      "GET /crud-test/?prefix=demo%2F1797742800.multipart.txt&uploads= HTTP/1.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so the lost upload is upload-1 both times and the abort below can
    // name it.
    fakestore::CycleStore store;
    store.memory.addBucket("crud-test");
    std::mutex lock;
    bool struck = false;
    store.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
      std::lock_guard held(lock);
      // Matches the create alone: the list of open uploads ends in "&uploads=" and is a GET.
      // Through struck just the first attempt is hit, so a second one gets its answer.
      if (struck || request.method != "POST" || !request.target.ends_with("?uploads=")) {
        return std::nullopt;
      }
      struck = true;
      Answer lost = store.memory.answer(request);  // the store has opened the upload
      if (c.cut) {
        // Cuts into the end of the body and closes the connection, so the client meets the end of
        // the stream instead of waiting for the other 20 bytes.
        lost.raw.resize(lost.raw.size() - 20);
        lost.closeAfterAnswer = true;
      } else {
        lost.closeWithoutAnswer = true;
      }
      return lost;
    };
    smoketest::StoreClient connection;
    objectstore::Client& client = connection.connect(store.store.endpoint());
    ASSERT_TRUE(client.bucketExists("crud-test"));
    // Does the work of the fixture's before: the requests of the bucket lookup are erased from
    // lines below.
    const std::size_t first = store.store.requests().size();

    objectstore::Status checked = smoke::multipartCheck({client, kRunKey, kSeed});

    EXPECT_EQ(checked ? "" : checked.error().text().substr(0, c.failure.size()), c.failure);
    std::vector<std::string> lines;
    for (const RecordedRequest& request : store.store.requests()) {
      lines.push_back(request.requestLine);
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
    // The comparison below steps back two from the end, which needs at least two lines.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.front(), "POST" + object + "?uploads= HTTP/1.1");
    // Only the end of the list is compared, since the requests in between differ: after the reset,
    // the check goes on with another upload and completes it. In both cases the list by key comes
    // last but one, followed by the abort of the upload whose id was lost.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 2, lines.end()),
        (std::vector<std::string>{openUploads, "DELETE" + object + "?uploadId=upload-1 HTTP/1.1"}));
    EXPECT_EQ(store.memory.openUploads(), 0U);
    EXPECT_FALSE(store.memory.object("crud-test", smoke::checkObjectKey(kRunKey, "multipart")));
  }
}

// Some stores leave the completion's ETag empty; the object's own, as it is read, counts.
TEST_F(MultipartCheck, AnEmptyETagInTheCompletionIsTakenFromTheObject) {
  // The store completes the upload first, so the object is there to be read; only the answer is
  // replaced. An ETag that is named must match the object's, as the case with another ETag above
  // shows, but an empty one is not held against it.
  setFault([this](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.method != "POST" || request.target.find("uploadId=") == std::string::npos) {
      return std::nullopt;
    }
    (void)cycle.memory.answer(request);
    return respond(200, "OK", {},
                   "<CompleteMultipartUploadResult><ETag></ETag></CompleteMultipartUploadResult>");
  });
  objectstore::Status checked = smoke::multipartCheck(context());
  EXPECT_TRUE(checked) << checked.error().text();
  expectNothingLeft();
}

using PresignedCheck = CheckFixture;

// Expects an upload through a URL, a read signed in the headers, a read through a URL and the
// delete. The plain read in between shows that the upload stored the right object before the
// second URL is tried.
TEST_F(PresignedCheck, WritesAndReadsThroughUrlsThatCarryTheirSignature) {
  objectstore::Status checked = smoke::presignedCheck(context());
  ASSERT_TRUE(checked) << checked.error().text();
  const std::string path = "/crud-test/demo/1797742800.presigned.txt";
  // 2026-12-20T05:00:00Z, the signing clock of the fixture, valid for 60 s.
  const std::string query =
      "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDEXAMPLE%2F20261220%2Fus-east-1%2Fs3%"
      "2Faws4_request&X-Amz-Date=20261220T050000Z&X-Amz-Expires=60&X-Amz-SignedHeaders=host&"
      "X-Amz-Signature=";
  const std::vector<RecordedRequest> requests = checkRequests();
  // Stops the test here on another count, as the lines below index up to 3.
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].method, "PUT");
  // Compares everything up to the signature's value; the value itself is checked below by its
  // length alone.
  EXPECT_EQ(requests[0].target.substr(0, path.size() + query.size()), path + query);
  EXPECT_EQ(requests[1].requestLine, "GET " + path + " HTTP/1.1");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target.substr(0, path.size() + query.size()), path + query);
  EXPECT_EQ(requests[3].requestLine, "DELETE " + path + " HTTP/1.1");
  for (const RecordedRequest* presigned : {&requests[0], &requests[2]}) {
    SCOPED_TRACE(presigned->method);
    EXPECT_EQ(presigned->target.size(), path.size() + query.size() + 64) << "a 64-digit signature";
    // These headers carry the signature, its time and the payload hash in the other requests. Here
    // the query has the first two and only host is signed, so none of them may be sent.
    for (const char* header : {"Authorization", "X-Amz-Date", "X-Amz-Content-Sha256"}) {
      EXPECT_FALSE(presigned->hasHeader(header)) << header;
    }
  }
  EXPECT_EQ(requests[0].body, smoke::TextGenerator(kSeed).randomText(256));
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  expectNothingLeft();
}

// The fault refuses every presigned request, but the check ends at the first, the PUT. The closing
// DELETE is signed in its headers, so it gets past the fault and reaches the store.
TEST_F(PresignedCheck, AStoreThatRefusesTheUrlFailsAndKeepsNothing) {
  setFault([](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.target.find("X-Amz-Signature=") == std::string::npos) return std::nullopt;
    return respond(403, "Forbidden", {}, errorBody("AccessDenied", "Access Denied"));
  });
  objectstore::Status checked = smoke::presignedCheck(context());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), "presigned PUT: Access Denied");
  EXPECT_EQ(smoke::failureReason(checked.error()), "auth");
  EXPECT_EQ(checkLines().back(), "DELETE /crud-test/demo/1797742800.presigned.txt HTTP/1.1");
  expectNothingLeft();
}

}  // namespace
