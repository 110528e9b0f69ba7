// The object checksums against published check values, fed whole and piece by piece.
#include "storage/test/objectstore/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace objectstore {
namespace {

// Checks the three CRC algorithms behind Checksum: their values for known inputs, their
// independence from how the input is cut, and the header text made from them. This helper feeds
// everything in one update. The table test holds its result against published values, and the test
// in pieces then uses it as the reference for split input.
std::uint64_t checksumOf(ChecksumAlgorithm algorithm, std::string_view bytes) {
  Checksum checksum(algorithm);
  checksum.update(bytes);
  return checksum.value();
}

// Bytes 0x00 to 0x1F in rising order. They are pushed one by one because the first is a NUL, which
// would end a string built from a plain C literal.
std::string incrementing32() {
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The value is 64 bits wide for every algorithm, so a 32-bit CRC must come back with its upper
// half zero to match.
struct CheckValue {
  ChecksumAlgorithm algorithm;
  std::string input;
  std::uint64_t value;
};

TEST(Checksum, PublishedCheckValues) {
  const CheckValue rows[] = {
      // The catalogue's check input "123456789" for each algorithm.
      {ChecksumAlgorithm::crc32, "123456789", 0xCBF43926},
      {ChecksumAlgorithm::crc32c, "123456789", 0xE3069283},
      {ChecksumAlgorithm::crc64nvme, "123456789", 0xAE8B14860A799888},
      // CRC32C's test patterns of RFC 3720 (iSCSI), appendix B.4.
      {ChecksumAlgorithm::crc32c, std::string(32, '\0'), 0x8A9136AA},
      {ChecksumAlgorithm::crc32c, std::string(32, '\xff'), 0x62A8AB43},
      {ChecksumAlgorithm::crc32c, incrementing32(), 0x46DD794E},
      // Nothing fed: each algorithm's register, inverted back.
      {ChecksumAlgorithm::crc32, "", 0},
      {ChecksumAlgorithm::crc32c, "", 0},
      {ChecksumAlgorithm::crc64nvme, "", 0},
  };
  for (const CheckValue& row : rows) {
    EXPECT_EQ(checksumOf(row.algorithm, row.input), row.value)
        << checksumHeaderName(row.algorithm) << " of " << row.input.size() << " bytes";
  }
}

TEST(Checksum, PiecesGiveTheChecksumOfTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog, again and again.";
  for (ChecksumAlgorithm algorithm :
       {ChecksumAlgorithm::crc32, ChecksumAlgorithm::crc32c, ChecksumAlgorithm::crc64nvme}) {
    const std::uint64_t whole = checksumOf(algorithm, text);
    // Cuts at 0 and at the full size make one piece empty, and an empty update must leave the
    // state alone. Cuts at 1 and 17 split the text at uneven places.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}, text.size()}) {
      Checksum pieces(algorithm);
      pieces.update(std::string_view(text).substr(0, cut));
      pieces.update(std::string_view(text).substr(cut));
      EXPECT_EQ(pieces.value(), whole) << checksumHeaderName(algorithm) << " cut at " << cut;
    }
  }
}

// Byte order decides the text: 0xCBF43926 is encoded as CB F4 39 26, giving "y/Q5Jg==". Four bytes
// make 8 characters with two pads; the eight of crc64nvme make 12 with one.
TEST(Checksum, HeaderValueIsBase64OfTheBigEndianBytes) {
  // Values worked out apart from the code: base64.b64encode(struct.pack(">I", 0xCBF43926)).
  const std::pair<ChecksumAlgorithm, std::string> rows[] = {
      {ChecksumAlgorithm::crc32, "y/Q5Jg=="},
      {ChecksumAlgorithm::crc32c, "4waSgw=="},
      {ChecksumAlgorithm::crc64nvme, "rosUhgp5mIg="},
  };
  for (const auto& [algorithm, expected] : rows) {
    Checksum checksum(algorithm);
    checksum.update("123456789");
    EXPECT_EQ(checksum.headerValue(), expected) << checksumHeaderName(algorithm);
  }
  EXPECT_EQ(checksumHeaderName(ChecksumAlgorithm::crc64nvme), "x-amz-checksum-crc64nvme");
}

}  // namespace
}  // namespace objectstore
