// The checksums check: one upload with each whole-object checksum, each read back with the
// checksum mode on, so that the store must return both the bytes and the checksum it took.
#include <array>
#include <string>

#include "storage/test/check_steps.h"
#include "storage/test/checksum_read_back.h"
#include "storage/test/objectstore/checksum.h"
#include "storage/test/testdata.h"

namespace smoke {

namespace {

using objectstore::ChecksumAlgorithm;

constexpr std::size_t kChecksumPayloadSize = 256;
constexpr std::array<ChecksumAlgorithm, 3> kAlgorithms = {
    ChecksumAlgorithm::crc32, ChecksumAlgorithm::crc32c, ChecksumAlgorithm::crc64nvme};

// "crc32", "crc32c", "crc64nvme": the header's name without its prefix.
std::string shortName(ChecksumAlgorithm algorithm) {
  std::string_view header = objectstore::checksumHeaderName(algorithm);
  return std::string(header.substr(header.rfind('-') + 1));
}

objectstore::Status checkOne(objectstore::Client& client, std::string_view key,
                             ChecksumAlgorithm algorithm, std::string_view payload) {
  const std::string what = shortName(algorithm);
  objectstore::Checksum checksum(algorithm);
  checksum.update(payload);
  objectstore::Headers upload;
  upload.add("X-Amz-Sdk-Checksum-Algorithm",
             std::string(objectstore::checksumAlgorithmName(algorithm)));
  upload.add(std::string(objectstore::checksumHeaderName(algorithm)), checksum.headerValue());
  if (auto stored = client.putObject(kBucket, key, payload, "text/plain", upload); !stored) {
    return withContext(stored.error(), what + " upload");
  }
  return readBackWithChecksum(client, key, payload, algorithm, what);
}

}  // namespace

objectstore::Status checksumsCheck(const CheckContext& context) {
  TextGenerator generator(context.seed);
  for (ChecksumAlgorithm algorithm : kAlgorithms) {
    const std::string key = checkObjectKey(context.runKey, shortName(algorithm));
    mayLeaveObject(context, key);
    objectstore::Status checked = removeAfterCheck(
        context.client, key,
        checkOne(context.client, key, algorithm, generator.randomText(kChecksumPayloadSize)));
    if (!checked) return checked;
  }
  return objectstore::ok();
}

}  // namespace smoke
