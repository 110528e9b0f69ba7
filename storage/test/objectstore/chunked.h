// The aws-chunked body of a streaming-signed upload, framed chunk by chunk as it is sent, so
// that a large payload is never framed whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/signer.h"

namespace objectstore {

// Each data chunk (65536 bytes, the last one the rest) is written as hex length,
// ";chunk-signature=", its signature chained to the one before (the seed signature first),
// CR LF, the bytes, CR LF; the final chunk "0" ends the body with CR LF CR LF.
//
// One attempt only: a new attempt has a new signing time, so it is signed afresh and gets a new
// ChunkedBody; canRewind() is false.
class ChunkedBody final : public Payload {
 public:
  // Reads up to size payload bytes into buffer; 0 means the payload has ended.
  using Source = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

  // The source is read for exactly payloadLength bytes; ending early is an error.
  ChunkedBody(ChunkSigningContext context, std::uint64_t payloadLength, Source source);
  // The payload held by the caller, who keeps it alive while the body is read.
  ChunkedBody(ChunkSigningContext context, std::string_view payload);

  std::uint64_t length() const override { return streamingBodyLength(payloadLength_); }
  // Fills up to size bytes of the framed body; 0 once it has all been read.
  Result<std::size_t> read(char* buffer, std::size_t size) override;
  bool canRewind() const override { return false; }
  Status rewind() override;

 private:
  // Reads the next data chunk (or takes the final one) into pending_, signed.
  Status frameNextChunk();

  ChunkSigningContext context_;
  std::uint64_t payloadLength_;
  std::uint64_t remaining_;  // payload bytes not yet read from the source
  Source source_;
  std::string previousSignature_;
  std::string chunk_;    // the payload bytes of the chunk being framed
  std::string pending_;  // framed bytes not yet handed out, from pendingOffset_
  std::size_t pendingOffset_ = 0;
  bool finalFramed_ = false;
};

}  // namespace objectstore
