// The object operations: upload, download, removal and status.
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_core.h"
#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/names.h"
#include "storage/test/objectstore/object_headers.h"
#include "storage/test/objectstore/signer.h"

namespace objectstore {

namespace {

// 16 MiB, or 16,777,216 bytes. Both forms of putObject and putObjectWithTrailer refuse anything
// longer.
constexpr std::uint64_t kPartSize = 16 * 1024 * 1024;
// 5 TiB, or 5,497,558,138,880 bytes. The ULL suffix keeps the product in 64 bits; as plain int it
// would overflow.
constexpr std::uint64_t kMaxObjectSize = 5ULL * 1024 * 1024 * 1024 * 1024;

// The relaxed bucket rule applies, since these operations work on buckets that exist already and
// may have older names.
Status checkNames(std::string_view bucket, std::string_view key) {
  if (Status valid = checkBucketName(bucket, false); !valid) return valid;
  return checkObjectKey(key);
}

// The download handle: the GetObject goes out at the first read.
class ObjectDownload final : public ObjectReader {
 public:
  // The handle keeps a reference to the core, so the core must outlive it.
  ObjectDownload(ClientCore& core, std::string bucket, std::string key, Headers extra,
                 std::optional<std::chrono::seconds> presignedFor = std::nullopt);

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  void close() override;
  const Headers& headers() const override { return headers_; }

 private:
  // Sends the request and fills headers_ and response_. Only read() calls it, and only while there
  // is neither a response nor a stored failure.
  Status open();

  ClientCore& core_;
  std::string bucket_;
  std::string key_;
  Headers extra_;
  std::optional<std::chrono::seconds> presignedFor_;
  // Empty until the first read has opened the object; a caller that wants the headers has to read
  // first.
  Headers headers_;
  // Holds a value from a successful open() until close(), and so doubles as the mark that the
  // object is open.
  std::optional<Response> response_;
  std::optional<Error> failure_;  // a failed read keeps failing the same way
  bool closed_ = false;
};

// A streaming upload's payload, for the one PutObject that carries it.
Status checkStreamingLength(std::uint64_t length) {
  // The larger bound is tested first so that it keeps its own message: 6 TiB is reported against
  // the object size, 17 MiB against the part size. Exactly 16 MiB passes both.
  if (length > kMaxObjectSize) {
    return Error::plain("upload of " + std::to_string(length) +
                        " bytes exceeds the largest object size of " +
                        std::to_string(kMaxObjectSize) + " bytes");
  }
  // Larger payloads would need a multipart upload, which this client never sends.
  if (length > kPartSize) {
    return Error::plain("upload of " + std::to_string(length) + " bytes exceeds the part size of " +
                        std::to_string(kPartSize) + " bytes; multipart uploads are not supported");
  }
  return ok();
}

// Sends an aws-chunked PutObject: only 200 stores the object; 204 and 206 are errors like any
// other answer.
Status sendStreaming(ClientCore& core, const OperationRequest& request) {
  Result<Response> answer = core.execute(request);
  if (!answer) return answer.error();
  // The answer's body holds nothing the caller is given, so success is reported without looking
  // into it.
  discardBody(*answer);
  return ok();
}

}  // namespace

// Uploads from a Payload in signed chunks. The payload hash field holds a fixed marker instead of
// a hash of the content, so the data need not be hashed as a whole before the request goes out.
Status Client::putObject(std::string_view bucket, std::string_view key, Payload& payload,
                         std::string_view contentType) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  if (Status fits = checkStreamingLength(payload.length()); !fits) return fits;
  OperationRequest request{.method = "PUT",
                           .bucket = std::string(bucket),
                           .key = std::string(key),
                           .payloadHash = std::string(kStreamingPayload),
                           .body = &payload,
                           .form = SignatureForm::signedChunks};
  request.headers.add("Content-Type", std::string(contentType));
  // This is the length of the data alone; the framed body on the wire is longer.
  request.headers.add("X-Amz-Decoded-Content-Length", std::to_string(payload.length()));
  return sendStreaming(*core_, request);
}

// Like the streaming putObject, but with a checksum sent in a trailer after the data. The caller
// chooses the algorithm and whether the chunks are signed as well.
Status Client::putObjectWithTrailer(std::string_view bucket, std::string_view key, Payload& payload,
                                    std::string_view contentType, ChecksumAlgorithm algorithm,
                                    TrailerSigning signing) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  if (Status fits = checkStreamingLength(payload.length()); !fits) return fits;
  // One flag picks both the payload marker and the signature form. The two must agree, because the
  // marker tells the store which framing to expect.
  const bool chunksSigned = signing == TrailerSigning::signedChunks;
  OperationRequest request{
      .method = "PUT",
      .bucket = std::string(bucket),
      .key = std::string(key),
      .payloadHash = std::string(chunksSigned ? kStreamingTrailerPayload : kUnsignedTrailerPayload),
      .body = &payload,
      .form = chunksSigned ? SignatureForm::signedChunksWithTrailer
                           : SignatureForm::unsignedChunksWithTrailer,
      .trailerChecksum = algorithm};
  request.headers.add("Content-Type", std::string(contentType));
  request.headers.add("Content-Encoding", "aws-chunked");
  request.headers.add("X-Amz-Decoded-Content-Length", std::to_string(payload.length()));
  // The algorithm is named here and the trailer's header name just below. Both derive from the
  // same argument, so the announcement matches the checksum in the request.
  request.headers.add("X-Amz-Sdk-Checksum-Algorithm",
                      std::string(checksumAlgorithmName(algorithm)));
  request.headers.add("X-Amz-Trailer", std::string(checksumHeaderName(algorithm)));
  return sendStreaming(*core_, request);
}

// Uploads bytes already in memory as one plain body, so their real SHA-256 is sent and no chunk
// framing is needed. On success the store's answer headers are handed back.
Result<Headers> Client::putObject(std::string_view bucket, std::string_view key,
                                  std::string_view bytes, std::string_view contentType,
                                  const Headers& extra) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  // The test comes before the bytes are copied and hashed, so an oversized upload costs neither.
  if (bytes.size() > kPartSize) {
    return Error::plain("upload of " + std::to_string(bytes.size()) +
                        " bytes exceeds the part size of " + std::to_string(kPartSize) + " bytes");
  }
  BytesPayload body{std::string(bytes)};
  OperationRequest request{.method = "PUT",
                           .bucket = std::string(bucket),
                           .key = std::string(key),
                           .headers = extra,
                           .payloadHash = sha256Hex(bytes),
                           .body = &body};
  request.headers.add("Content-Type", std::string(contentType));
  Result<Response> answer = core_->execute(request);
  if (!answer) return answer.error();
  discardBody(*answer);
  // The headers are moved out last, after the body has been dealt with, as the answer is not used
  // again.
  return std::move(answer->headers);
}

// Only the names are checked here; nothing is sent. The expiry is stored in the handle and used
// when the first read makes the request, so errors from the store show up there.
Result<std::unique_ptr<ObjectReader>> Client::getObjectPresigned(std::string_view bucket,
                                                                 std::string_view key,
                                                                 std::chrono::seconds expires) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  return std::unique_ptr<ObjectReader>(std::make_unique<ObjectDownload>(
      *core_, std::string(bucket), std::string(key), Headers{}, expires));
}

// The expiry takes the place of the payload hash that the other uploads set: the signature travels
// in the URL, and no hash of the bytes is given.
Status Client::putObjectPresigned(std::string_view bucket, std::string_view key,
                                  std::string_view bytes, std::string_view contentType,
                                  std::chrono::seconds expires) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  BytesPayload body{std::string(bytes)};
  OperationRequest request{.method = "PUT",
                           .bucket = std::string(bucket),
                           .key = std::string(key),
                           .body = &body,
                           .presignedFor = expires};
  request.headers.add("Content-Type", std::string(contentType));
  Result<Response> answer = core_->execute(request);
  if (!answer) return answer.error();
  discardBody(*answer);
  return ok();
}

// S3 also answers 204 when the key does not exist, so success means the object is absent now, not
// that it was there before.
Status Client::removeObject(std::string_view bucket, std::string_view key) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  Result<Response> answer = core_->execute({.method = "DELETE",
                                            .bucket = std::string(bucket),
                                            .key = std::string(key),
                                            .payloadHash = std::string(kEmptyPayloadSha256),
                                            .accepted = {204}});
  if (!answer) return answer.error();
  discardBody(*answer);
  return ok();
}

// Uses HEAD, so the answer has no body to discard. Success means that the object exists and that
// its headers pass checkObjectHeaders; the headers themselves are not returned.
Status Client::statObject(std::string_view bucket, std::string_view key) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  Result<Response> answer = core_->execute({.method = "HEAD",
                                            .bucket = std::string(bucket),
                                            .key = std::string(key),
                                            .payloadHash = std::string(kEmptyPayloadSha256),
                                            .accepted = {200, 206}});
  if (!answer) return answer.error();
  // The store answered for the object but with headers that cannot be read.
  if (Status valid = checkObjectHeaders(answer->headers); !valid) {
    // The reason is wrapped as an S3 error with bucket and key, so that the caller sees one kind
    // of error whether the store refused or its headers were bad.
    return s3Error({.code = "InternalError",
                    .message = valid.error().text(),
                    .bucket = std::string(bucket),
                    .key = std::string(key)});
  }
  return ok();
}

// Returns a handle without contacting the store. A missing object or refused access is therefore
// reported by the first read, not here.
Result<std::unique_ptr<ObjectReader>> Client::getObject(std::string_view bucket,
                                                        std::string_view key, Headers extra) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  return std::unique_ptr<ObjectReader>(std::make_unique<ObjectDownload>(
      *core_, std::string(bucket), std::string(key), std::move(extra)));
}

ObjectDownload::ObjectDownload(ClientCore& core, std::string bucket, std::string key, Headers extra,
                               std::optional<std::chrono::seconds> presignedFor)
    : core_(core),
      bucket_(std::move(bucket)),
      key_(std::move(key)),
      extra_(std::move(extra)),
      presignedFor_(presignedFor) {}

// The order matters: response_ is set last, after the headers have passed, so a failed open leaves
// the handle without a response and with headers_ still empty.
Status ObjectDownload::open() {
  Result<Response> answer = core_.execute({.method = "GET",
                                           .bucket = bucket_,
                                           .key = key_,
                                           .headers = extra_,
                                           .payloadHash = std::string(kEmptyPayloadSha256),
                                           .accepted = {200, 206},
                                           .presignedFor = presignedFor_});
  if (!answer) return answer.error();
  if (Status valid = checkObjectHeaders(answer->headers); !valid) return valid;
  // Copied, not moved or referenced, so that headers() still works after close() has dropped the
  // response.
  headers_ = answer->headers;
  response_ = std::move(answer).value();
  return ok();
}

Result<std::size_t> ObjectDownload::read(char* buffer, std::size_t size) {
  // A stored failure comes before everything else, so reading again after an error sends no second
  // request, and even after close() the first error is the one returned.
  if (failure_) return *failure_;
  if (!response_) {
    // Testing closed_ only in this branch is enough, because close() clears response_ and so leads
    // every later read here.
    if (closed_) return Error::plain("read on a closed object");
    if (Status opened = open(); !opened) {
      failure_ = opened.error();
      return *failure_;
    }
  }
  Result<std::size_t> n = response_->body->read(buffer, size);
  // An error in the middle of the body is kept too: the bytes already handed out stay with the
  // caller, but the download cannot be resumed through this handle.
  if (!n) failure_ = n.error();
  return n;
}

// Closing before the first read means the request is never sent. A second call changes nothing.
void ObjectDownload::close() {
  closed_ = true;
  response_.reset();  // an unfinished body is abandoned and its connection dropped
}

}  // namespace objectstore
