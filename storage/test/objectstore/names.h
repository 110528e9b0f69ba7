// The client's checks of bucket names and object keys, made before any request is sent.
#pragma once

#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// strict is the rule for creating a bucket: lower-case letters, digits, "." and "-" only. The
// relaxed rule of the other operations also allows upper-case letters, "_" and ":".
Status checkBucketName(std::string_view name, bool strict);

// Not blank, at most 1024 bytes, valid UTF-8.
Status checkObjectKey(std::string_view key);

}  // namespace objectstore
