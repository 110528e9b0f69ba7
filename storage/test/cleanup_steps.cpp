/*
 * Lists the objects under the shared prefix and deletes the run's object, then asks the store for
 * it again. Both listings make the same call; the one given an Output formats each entry as a
 * line.
 */
#include "storage/test/objectstore/times.h"
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace smoke {

std::string entryLine(const objectstore::ListEntry& entry) {
  return "  " + entry.key + "  " + std::to_string(entry.size) + " bytes  " +
         objectstore::formatRfc3339Seconds(entry.lastModified) + "\n";
}

objectstore::Status listObjects(objectstore::Client& client, const Output& output) {
  return listObjects(client,
                     [&](const objectstore::ListEntry& entry) { output.write(entryLine(entry)); });
}

objectstore::Status listObjects(objectstore::Client& client,
                                const std::function<void(const objectstore::ListEntry&)>& onEntry) {
  return client.listObjects(kBucket, kObjectPrefix, onEntry);
}

objectstore::Status removeAndVerify(objectstore::Client& client, std::string_view key) {
  if (objectstore::Status removed = client.removeObject(kBucket, key); !removed) return removed;
  objectstore::Status status = client.statObject(kBucket, key);
  // Success is the failure here: a store that answers for the key still has the object.
  if (status) {
    return objectstore::Error::plain("object " + std::string(key) + " still exists after delete",
                                     objectstore::ErrorKind::stillExists);
  }
  // Only the store's own "no such key" proves the object gone; any other error stands.
  const objectstore::ErrorResponse* response = status.error().s3Response();
  // An error without a store response gives null, so the pointer is tested first; a refusal with
  // another code, such as AccessDenied, is returned as it came.
  if (response != nullptr && response->code == "NoSuchKey") return objectstore::ok();
  return status;
}

}  // namespace smoke
