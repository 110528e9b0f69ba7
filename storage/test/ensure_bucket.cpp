/*
 * Creates the bucket unless it exists; a failed lookup is returned without trying to create it.
 */
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace smoke {

objectstore::Status ensureBucket(objectstore::Client& client) {
  objectstore::Result<bool> exists = client.bucketExists(kBucket);
  if (!exists) return exists.error();
  if (*exists) return objectstore::ok();
  return client.makeBucket(kBucket, "");
}

}  // namespace smoke
