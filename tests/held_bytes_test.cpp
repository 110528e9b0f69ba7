// Bytes held in memory, read in pieces: the answer body, the request payload and the aws-chunked
// body's view of a payload each hand out every byte once, in order, then 0.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/payload.h"

namespace objectstore {
namespace {

// Distinct bytes, so that a piece read from the wrong place shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

template <typename Readable>
std::string readInPieces(Readable& readable, std::size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    Result<std::size_t> n = readable.read(buffer.data(), buffer.size());
    EXPECT_TRUE(n.ok());
    if (!n.ok() || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

TEST(HeldBytes, AreReadInOrderThroughASmallBuffer) {
  const std::string bytes = patterned(100);
  HeldBody body(bytes);
  EXPECT_EQ(readInPieces(body, 7), bytes);
  BytesPayload payload(bytes);
  EXPECT_EQ(readInPieces(payload, 7), bytes);
  ASSERT_TRUE(payload.rewind().ok());
  EXPECT_EQ(readInPieces(payload, 64), bytes) << "after a rewind, from the first byte again";
}

// The framer's view of a payload in memory gives the same body as a source of the same bytes.
TEST(HeldBytes, TheFramersViewOfAPayloadMatchesItsSource) {
  const std::string payload = patterned(kStreamingChunkSize + 1000);
  const ChunkSigningContext context{SigningKey{}, "20261220T050000Z",
                                    "20261220/us-east-1/s3/aws4_request", "seed"};
  ChunkedBody viewed(context, payload);
  std::size_t offset = 0;
  ChunkedBody sourced(context, payload.size(), [&](char* buffer, std::size_t size) {
    const std::size_t n = payload.copy(buffer, size, offset);
    offset += n;
    return Result<std::size_t>(n);
  });
  const std::string framed = readInPieces(sourced, 65536);
  EXPECT_EQ(framed.size(), streamingBodyLength(payload.size()));
  EXPECT_EQ(readInPieces(viewed, 65536), framed);
}

}  // namespace
}  // namespace objectstore
