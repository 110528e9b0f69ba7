// The checks an object's answer headers must pass before its body or its status is trusted.
#pragma once

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"

namespace objectstore {

// "Last-Modified" must be an HTTP date; "Content-Length", "Expires", "X-Amz-Tagging-Count" and
// "X-Amz-Restore" must be well formed when present. The error names the header at fault.
Status checkObjectHeaders(const Headers& headers);

}  // namespace objectstore
