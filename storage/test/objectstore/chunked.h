// The aws-chunked body of a streaming upload, framed chunk by chunk as it is sent, so that a large
// payload is never framed whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/signer.h"

namespace objectstore {

// How the chunks are framed, and what follows the final one.
struct ChunkFraming {
  // Set: each chunk carries its signature, chained to the one before (the seed signature first),
  // and a trailer its own, chained to the final chunk's. None: a chunk carries its length only.
  std::optional<ChunkSigningContext> signing;
  // Set: a trailer after the final chunk carries the payload's checksum, computed as the chunks
  // pass.
  std::optional<ChecksumAlgorithm> trailerChecksum;
};

// Each data chunk (65536 bytes, the last one the rest) is written as hex length, when signed
// ";chunk-signature=" and its signature, CR LF, the bytes, CR LF; then the final chunk "0" (signed
// the same way) and CR LF. Without a trailer, CR LF ends the body. With one, its field follows,
// "x-amz-checksum-crc32:<Base64>" CR LF, when signed "x-amz-trailer-signature:<signature>" CR LF,
// and CR LF ends the body.
//
// One attempt only: a new attempt has a new signing time, so it is signed afresh and gets a new
// ChunkedBody; canRewind() is false.
class ChunkedBody final : public Payload {
 public:
  // Reads up to size payload bytes into buffer; 0 means the payload has ended.
  using Source = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

  // The source is read for exactly payloadLength bytes; ending early is an error.
  ChunkedBody(ChunkFraming framing, std::uint64_t payloadLength, Source source);
  // The payload held by the caller, who keeps it alive while the body is read.
  ChunkedBody(ChunkFraming framing, std::string_view payload);
  // Signed chunks and no trailer.
  ChunkedBody(ChunkSigningContext context, std::uint64_t payloadLength, Source source);
  ChunkedBody(ChunkSigningContext context, std::string_view payload);

  std::uint64_t length() const override;
  // Fills up to size bytes of the framed body; 0 once it has all been read.
  Result<std::size_t> read(char* buffer, std::size_t size) override;
  bool canRewind() const override { return false; }
  Status rewind() override;

 private:
  // Reads the next data chunk (or takes the final one) into pending_, framed.
  Status frameNextChunk();
  // The trailer after the final chunk, when the framing has one.
  void appendTrailer();

  ChunkFraming framing_;
  std::uint64_t payloadLength_;
  std::uint64_t remaining_;  // payload bytes not yet read from the source
  Source source_;
  std::optional<Checksum> checksum_;  // of the payload read so far, for the trailer
  std::string previousSignature_;
  std::string chunk_;    // the payload bytes of the chunk being framed
  std::string pending_;  // framed bytes not yet handed out, from pendingOffset_
  std::size_t pendingOffset_ = 0;
  bool finalFramed_ = false;
};

// Length of the aws-chunked body for a payload of that many bytes, framed that way.
std::uint64_t chunkedBodyLength(std::uint64_t payloadLength, const ChunkFraming& framing);
// The same for signed chunks and no trailer: per data chunk of s bytes, hex digits of s + 85 + s;
// the final chunk 86. 256 -> 430, 140 -> 313.
std::uint64_t streamingBodyLength(std::uint64_t payloadLength);

}  // namespace objectstore
