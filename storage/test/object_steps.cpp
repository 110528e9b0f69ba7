/*
 * Stores a text held in memory under a key of kBucket and reads it back to compare it with the
 * original.
 */
#include <string>

#include "storage/test/compare_read.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace smoke {

objectstore::Status upload(objectstore::Client& client, std::string_view key,
                           std::string_view payload) {
  objectstore::BytesPayload source{std::string(payload)};
  return client.putObject(kBucket, key, source, "text/plain");
}

objectstore::Status readBack(objectstore::Client& client, std::string_view key,
                             std::string_view original) {
  auto opened = client.getObject(kBucket, key);
  if (!opened) return opened.error();
  objectstore::BytesPayload expected{std::string(original)};
  // The outcome is kept rather than returned at once, so that the opened body is closed after a
  // mismatch as well.
  objectstore::Status compared = compareRead(**opened, expected);
  (*opened)->close();
  return compared;
}

}  // namespace smoke
