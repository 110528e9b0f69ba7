#include "storage/test/runner.h"
#include "storage/test/steps.h"

namespace smoke {

objectstore::Status ensureBucket(objectstore::Client& client) {
  objectstore::Result<bool> exists = client.bucketExists(kBucket);
  if (!exists) return exists.error();
  if (*exists) return objectstore::ok();
  return client.makeBucket(kBucket, "");
}

}  // namespace smoke
