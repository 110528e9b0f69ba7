// The whole-object checksums a store keeps beside an object: CRC32 (the SDKs' default), CRC32C
// and CRC64/NVME. A store names them in "x-amz-checksum-<name>" headers, and in the trailer of an
// aws-chunked body, as the Base64 of the checksum's big-endian bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace objectstore {

enum class ChecksumAlgorithm { crc32, crc32c, crc64nvme };

// The header that carries the checksum, e.g. "x-amz-checksum-crc32c".
std::string_view checksumHeaderName(ChecksumAlgorithm algorithm);
// The algorithm's name where a request names it ("x-amz-sdk-checksum-algorithm", a trailer's
// "x-amz-checksum-algorithm"): "CRC32", "CRC32C", "CRC64NVME".
std::string_view checksumAlgorithmName(ChecksumAlgorithm algorithm);

// A checksum fed piece by piece, as an upload's body passes through.
class Checksum {
 public:
  explicit Checksum(ChecksumAlgorithm algorithm) : algorithm_(algorithm) {}
  void update(std::string_view bytes);
  // The checksum of every byte fed so far (32-bit algorithms in the low bits).
  std::uint64_t value() const;
  // The header value: Base64 of the checksum's 4 or 8 big-endian bytes.
  std::string headerValue() const;

 private:
  ChecksumAlgorithm algorithm_;
  // Kept as the algorithms' libraries carry it between calls: each one's inverted register.
  std::uint64_t state_ = 0;
};

}  // namespace objectstore
