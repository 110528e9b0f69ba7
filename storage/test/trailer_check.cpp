// The trailer check: one upload in each aws-chunked form that carries the payload's checksum in a
// trailer after the final chunk, as current SDKs send every upload by default, each read back
// with the checksum mode on.
#include <string>
#include <string_view>

#include "storage/test/check_steps.h"
#include "storage/test/checksum_read_back.h"
#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/testdata.h"

namespace smoke {

namespace {

using objectstore::TrailerSigning;

constexpr std::size_t kTrailerPayloadSize = 256;
// The SDKs' default algorithm.
constexpr objectstore::ChecksumAlgorithm kTrailerAlgorithm = objectstore::ChecksumAlgorithm::crc32;

struct TrailerUpload {
  std::string_view name;  // of its object, and of what failed
  TrailerSigning signing;
  std::string_view form;  // what its x-amz-content-sha256 says
};
constexpr TrailerUpload kUploads[] = {
    {"trailer-unsigned", TrailerSigning::unsignedChunks, "STREAMING-UNSIGNED-PAYLOAD-TRAILER"},
    {"trailer-signed", TrailerSigning::signedChunks, "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"},
};

// A store that does not know the form takes its name in x-amz-content-sha256 for the payload's
// SHA-256, which the body never matches: a missing feature, as NotImplemented is.
objectstore::Error uploadFailure(const objectstore::Error& error, const TrailerUpload& upload) {
  const std::string what = std::string(upload.name) + " upload";
  const objectstore::ErrorResponse* response = error.s3Response();
  if (response == nullptr || response->code != "XAmzContentSHA256Mismatch") {
    return withContext(error, what);
  }
  return objectstore::Error::plain(what + ": the store answered XAmzContentSHA256Mismatch (" +
                                       response->text() + ") to x-amz-content-sha256: " +
                                       std::string(upload.form) + ", so it does not know that form",
                                   objectstore::ErrorKind::notImplemented);
}

objectstore::Status checkOne(objectstore::Client& client, std::string_view key,
                             const TrailerUpload& upload, const std::string& payload) {
  objectstore::BytesPayload body{payload};
  if (objectstore::Status stored = client.putObjectWithTrailer(kBucket, key, body, "text/plain",
                                                               kTrailerAlgorithm, upload.signing);
      !stored) {
    return uploadFailure(stored.error(), upload);
  }
  return readBackWithChecksum(client, key, payload, kTrailerAlgorithm, upload.name);
}

}  // namespace

objectstore::Status trailerCheck(const CheckContext& context) {
  TextGenerator generator(context.seed);
  for (const TrailerUpload& upload : kUploads) {
    const std::string key = checkObjectKey(context.runKey, upload.name);
    mayLeaveObject(context, key);
    objectstore::Status checked = removeAfterCheck(
        context.client, key,
        checkOne(context.client, key, upload, generator.randomText(kTrailerPayloadSize)));
    if (!checked) return checked;
  }
  return objectstore::ok();
}

}  // namespace smoke
