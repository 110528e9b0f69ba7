/*
 * Downloads an object with the checksum mode on and judges first its bytes, then its checksum
 * header. The checksum to expect is computed here from the payload, so no value has to be passed
 * from the upload. The reader is closed on the single path after a successful open, before any
 * result is judged.
 */
#include "storage/test/checksum_read_back.h"

#include <optional>
#include <string>

#include "storage/test/checks.h"
#include "storage/test/compare_read.h"
#include "storage/test/testdata.h"

namespace smoke {

objectstore::Status readBackWithChecksum(objectstore::Client& client, std::string_view key,
                                         std::string_view payload,
                                         objectstore::ChecksumAlgorithm algorithm,
                                         std::string_view what) {
  const std::string name(objectstore::checksumHeaderName(algorithm));
  const std::string subject(what);
  objectstore::Checksum checksum(algorithm);
  checksum.update(payload);
  const std::string sent = checksum.headerValue();

  objectstore::Headers download;
  download.add("X-Amz-Checksum-Mode", "ENABLED");
  auto opened = client.getObject(kBucket, key, std::move(download));
  if (!opened) return opened.error();
  objectstore::ObjectReader& object = **opened;
  objectstore::BytesPayload expected{std::string(payload)};
  objectstore::Status compared = compareRead(object, expected);
  const std::optional<std::string_view> returned = object.headers().find(name);
  // Copied before close(), so that the comparison below does not rely on a view into the reader's
  // headers.
  const std::string got(returned.value_or(""));
  object.close();
  // Bytes come first: wrong contents are reported as such even when the header is missing or
  // differs too.
  if (!compared) return withContext(compared.error(), subject);
  if (!returned) {
    return objectstore::Error::plain(subject + ": the store returned no " + name +
                                         " with x-amz-checksum-mode: ENABLED, so it did not "
                                         "keep the checksum",
                                     objectstore::ErrorKind::notImplemented);
  }
  if (got != sent) {
    return objectstore::Error::plain(
        subject + ": the store returned " + name + ": " + got + ", the upload sent " + sent,
        objectstore::ErrorKind::readBackMismatch);
  }
  return objectstore::ok();
}

}  // namespace smoke
