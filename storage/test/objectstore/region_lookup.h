// The bucket-region lookup (GetBucketLocation): how its answer becomes a region.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/region_names.h"

namespace objectstore {

// Whether an error code may mean that the request was signed for another region than the
// bucket's: the store then often names the region it wants.
bool isRegionError(std::string_view code);

// The region an answer gives, or the lookup's failure: the XML reader's error for a 200 answer
// that is not a document, the S3 error response for an answer that names no region.
Result<std::string> regionFromLookupAnswer(Response& answer, std::string_view bucket);

}  // namespace objectstore
