// What a check may leave in the store, and its removal.
#pragma once

#include <string_view>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"

namespace smoke {

// Aborts every multipart upload open under exactly the key (the store's list of them, then an
// abort for each). Each run's keys are fresh, so such an upload is the run's own, even one whose
// creation answer was lost and whose id the run never learned.
objectstore::Status abortOpenUploads(objectstore::Client& client, std::string_view key);

}  // namespace smoke
