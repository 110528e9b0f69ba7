#include "storage/test/objectstore/checksum.h"

#include <isa-l/crc.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <climits>

namespace objectstore {
namespace {

// CRC64/NVME: reflected, polynomial 0xAD93D23594C93659, register and result inverted. Neither
// zlib nor this ISA-L has it (ISA-L's "jones" variant has another polynomial), so it is a table
// here, one byte a step.
constexpr std::uint64_t kNvmePolynomialReflected = 0x9A6C9329AC4BC9B5;

constexpr std::array<std::uint64_t, 256> nvmeTable() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t byte = 0; byte < 256; ++byte) {
    std::uint64_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kNvmePolynomialReflected : 0);
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kNvmeTable = nvmeTable();

std::uint64_t crc64NvmeUpdate(std::uint64_t crc, std::string_view bytes) {
  crc = ~crc;
  for (unsigned char byte : bytes) crc = kNvmeTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// The libraries take int and unsigned int lengths: a longer piece is fed in parts.
constexpr std::size_t kLargestPiece = INT_MAX;

}  // namespace

std::string_view checksumHeaderName(ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case ChecksumAlgorithm::crc32:
      return "x-amz-checksum-crc32";
    case ChecksumAlgorithm::crc32c:
      return "x-amz-checksum-crc32c";
    case ChecksumAlgorithm::crc64nvme:
      return "x-amz-checksum-crc64nvme";
  }
  return {};
}

std::string_view checksumAlgorithmName(ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case ChecksumAlgorithm::crc32:
      return "CRC32";
    case ChecksumAlgorithm::crc32c:
      return "CRC32C";
    case ChecksumAlgorithm::crc64nvme:
      return "CRC64NVME";
  }
  return {};
}

void Checksum::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kLargestPiece);
    bytes.remove_prefix(piece.size());
    auto* data = reinterpret_cast<const unsigned char*>(piece.data());
    switch (algorithm_) {
      case ChecksumAlgorithm::crc32:
        state_ = crc32(static_cast<uLong>(state_), data, static_cast<uInt>(piece.size()));
        break;
      case ChecksumAlgorithm::crc32c:
        // ISA-L leaves the inversion to its caller, before and after.
        state_ = ~crc32_iscsi(const_cast<unsigned char*>(data), static_cast<int>(piece.size()),
                              ~static_cast<unsigned int>(state_)) &
                 0xffffffffU;
        break;
      case ChecksumAlgorithm::crc64nvme:
        state_ = crc64NvmeUpdate(state_, piece);
        break;
    }
  }
}

std::uint64_t Checksum::value() const { return state_; }

std::string Checksum::headerValue() const {
  const int size = algorithm_ == ChecksumAlgorithm::crc64nvme ? 8 : 4;
  unsigned char bigEndian[8];
  for (int i = 0; i < size; ++i) bigEndian[i] = (state_ >> (8 * (size - 1 - i))) & 0xff;
  unsigned char encoded[13];
  const int length = EVP_EncodeBlock(encoded, bigEndian, size);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

}  // namespace objectstore
