/*
 * Tightens two steps of the cycle: an overwrite must be readable at once with its new bytes, and a
 * listing must show the object at its written size. Both build on the plain steps and return a
 * failed request's own error first.
 */
#include <optional>
#include <string>

#include "storage/test/check_steps.h"
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace smoke {

objectstore::Status overwriteAndReadBack(objectstore::Client& client, std::string_view key,
                                         std::string_view updated) {
  if (objectstore::Status written = upload(client, key, updated); !written) return written;
  return readBack(client, key, updated);
}

objectstore::Status listAfterWrite(
    objectstore::Client& client, const std::function<void(const objectstore::ListEntry&)>& onEntry,
    std::string_view key, std::int64_t size) {
  // Optional, so that a key missing from the listing differs from one listed with 0 bytes.
  std::optional<std::int64_t> listedSize;
  objectstore::Status listed = listObjects(client, [&](const objectstore::ListEntry& entry) {
    onEntry(entry);
    if (entry.key == key) listedSize = entry.size;
  });
  if (!listed) return listed;
  const std::string what = "list-after-write: " + std::string(key);
  if (!listedSize) return objectstore::Error::plain(what + " not in the listing");
  if (*listedSize != size) {
    return objectstore::Error::plain(what + " listed with " + std::to_string(*listedSize) +
                                     " bytes, want " + std::to_string(size));
  }
  return objectstore::ok();
}

}  // namespace smoke
