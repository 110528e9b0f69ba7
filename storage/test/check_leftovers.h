// What a check may leave in the store. A check removes its objects and aborts its upload itself,
// but when the run's deadline cuts it, its own removals fail at once: it tells of each object and
// upload before the request that may make it, and the run's way out removes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"

namespace smoke {

class CheckLeftovers {
 public:
  // The object may exist from the next request on.
  void mayLeaveObject(std::string key) { objects_.push_back(std::move(key)); }
  // An upload under the key may be open from the next request on, whether its id comes back or not.
  void mayLeaveUpload(std::string key) { uploadKeys_.push_back(std::move(key)); }
  // The check that told of these has passed, and removed them itself.
  void clear();

  // Aborts every upload open under the told keys, then removes the told objects. Nothing is
  // reported: what stays behind is listed by the next run, as after any failure.
  void removeWith(objectstore::Client& client) const;

 private:
  std::vector<std::string> objects_;
  std::vector<std::string> uploadKeys_;
};

// Aborts every multipart upload open under exactly the key (the store's list of them, then an
// abort for each). Each run's keys are fresh, so such an upload is the run's own, even one whose
// creation answer was lost and whose id the run never learned.
objectstore::Status abortOpenUploads(objectstore::Client& client, std::string_view key);

}  // namespace smoke
