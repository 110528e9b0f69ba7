// An object read back with the checksum mode on: the bytes and the checksum that the store kept
// must both be what was sent.
#pragma once

#include <string_view>

#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"

namespace smoke {

// Reads the object with x-amz-checksum-mode: ENABLED and compares it with payload, and the
// algorithm's x-amz-checksum-* header with the payload's checksum. What is failing is named
// first ("crc32: ..."). A missing header is the reason not_implemented (the store did not keep
// the checksum); another checksum is read_back_mismatch.
objectstore::Status readBackWithChecksum(objectstore::Client& client, std::string_view key,
                                         std::string_view payload,
                                         objectstore::ChecksumAlgorithm algorithm,
                                         std::string_view what);

}  // namespace smoke
