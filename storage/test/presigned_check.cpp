// The presigned check: an object written through a presigned PUT and read back through a presigned
// GET (query-string signatures valid for 60 s, no Authorization header), as an application hands
// such URLs to a browser or another program.
#include <chrono>
#include <string>
#include <utility>

#include "storage/test/check_steps.h"
#include "storage/test/compare_read.h"
#include "storage/test/testdata.h"

namespace smoke {

namespace {

constexpr std::size_t kPresignedPayloadSize = 256;
constexpr std::chrono::seconds kValidFor{60};

// Reads the object back with an ordinary signed GET, or through a presigned one.
objectstore::Status compareStored(objectstore::Client& client, const std::string& key,
                                  const std::string& payload, bool presigned) {
  auto opened = presigned ? client.getObjectPresigned(kBucket, key, kValidFor)
                          : client.getObject(kBucket, key);
  if (!opened) return opened.error();
  objectstore::BytesPayload expected{payload};
  objectstore::Status compared = compareRead(**opened, expected);
  (*opened)->close();
  if (!compared) return withContext(compared.error(), presigned ? "presigned GET" : "after PUT");
  return objectstore::ok();
}

}  // namespace

objectstore::Status presignedCheck(const CheckContext& context) {
  objectstore::Client& client = context.client;
  const std::string key = checkObjectKey(context.runKey, "presigned");
  mayLeaveObject(context, key);
  const std::string payload = TextGenerator(context.seed).randomText(kPresignedPayloadSize);
  objectstore::Status checked =
      client.putObjectPresigned(kBucket, key, payload, "text/plain", kValidFor);
  if (!checked) {
    checked = withContext(checked.error(), "presigned PUT");
  } else if (checked = compareStored(client, key, payload, false); checked) {
    checked = compareStored(client, key, payload, true);
  }
  return removeAfterCheck(client, key, std::move(checked));
}

}  // namespace smoke
