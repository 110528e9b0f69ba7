// The steps of the checks that S3SMOKE_CHECKS adds (checks.h). Like the cycle's steps, each
// returns success or the error its failure line prints, and prints nothing but listing lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/test/checks.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/output.h"

namespace smoke {

// "update" under the consistency check: the overwrite, then the object read back and compared,
// so that a store that still serves the old bytes fails here.
objectstore::Status overwriteAndReadBack(objectstore::Client& client, std::string_view key,
                                         std::string_view updated);

// "list" under the consistency check: the listing printed as "list" prints it, then the run's
// key required among its entries with the size of the overwrite.
objectstore::Status listAfterWrite(objectstore::Client& client, const Output& output,
                                   std::string_view key, std::int64_t size);

}  // namespace smoke
