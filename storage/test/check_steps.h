// The steps of the checks that S3SMOKE_CHECKS adds (checks.h). Like the cycle's steps, each
// returns success or the error its failure line prints, and prints nothing but listing lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "storage/test/checks.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"

namespace smoke {

// "update" under the consistency check: the overwrite, then the object read back and compared,
// so that a store that still serves the old bytes fails here.
objectstore::Status overwriteAndReadBack(objectstore::Client& client, std::string_view key,
                                         std::string_view updated);

// "list" under the consistency check: the listing as "list" makes it, each entry handed to
// onEntry (the runner's program prints it), then the run's key required among the entries with
// the size of the overwrite.
objectstore::Status listAfterWrite(
    objectstore::Client& client, const std::function<void(const objectstore::ListEntry&)>& onEntry,
    std::string_view key, std::int64_t size);

// An upload with each of x-amz-checksum-crc32, -crc32c and -crc64nvme, each read back with
// x-amz-checksum-mode: ENABLED: the bytes must compare and the store return the checksum sent.
objectstore::Status checksumsCheck(const CheckContext& context);

// An upload in each aws-chunked form with x-amz-checksum-crc32 in a trailer after the final
// chunk (the chunks unsigned, STREAMING-UNSIGNED-PAYLOAD-TRAILER; and signed, with the trailer
// signed last, STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER), each read back with
// x-amz-checksum-mode: ENABLED: the bytes must compare and the store return the checksum sent.
objectstore::Status trailerCheck(const CheckContext& context);

// A multipart upload of two parts (5 MiB and 1 KiB), completed; the object's ETag must be the
// multipart form, and the object read back whole and across the parts' boundary. The upload is
// aborted on any failure before it is complete.
objectstore::Status multipartCheck(const CheckContext& context);

// A PUT and a GET through URLs presigned for 60 s (the signature in the query, no Authorization
// header): the bytes written that way must read back through an ordinary GET and the presigned one.
objectstore::Status presignedCheck(const CheckContext& context);

}  // namespace smoke
