// An error answer read once: what its body holds, up to the limit, formed into the S3 error
// response that the retry loop and the operations judge.
#pragma once

#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/http.h"

namespace objectstore {

// Reads at most kErrorBodyLimit bytes of the answer's body (none when it has none) and forms its
// error response; a body read that fails is the result instead.
Result<ErrorResponse> readErrorResponse(Response& answer, std::string_view bucket,
                                        std::string_view key);

}  // namespace objectstore
