/*
 * Cleans up by key, best effort: a failed request does not stop the ones after it, and the
 * recorded keys stay until they are cleared.
 */
#include "storage/test/check_leftovers.h"

#include "storage/test/testdata.h"

namespace smoke {

void CheckLeftovers::clear() {
  objects_.clear();
  uploadKeys_.clear();
}

void CheckLeftovers::removeWith(objectstore::Client& client) const {
  for (const std::string& key : uploadKeys_) (void)abortOpenUploads(client, key);
  for (const std::string& key : objects_) (void)client.removeObject(kBucket, key);
}

objectstore::Status abortOpenUploads(objectstore::Client& client, std::string_view key) {
  objectstore::Result<std::vector<std::string>> open = client.listMultipartUploads(kBucket, key);
  if (!open) return open.error();
  objectstore::Status all = objectstore::ok();
  for (const std::string& id : *open) {
    objectstore::Status aborted = client.abortMultipartUpload(kBucket, key, id);
    // Only the first failure is kept and the loop goes on: if the second and third of three aborts
    // fail, the second's error is returned.
    if (!aborted && all) all = aborted;
  }
  return all;
}

}  // namespace smoke
