#include "storage/test/objectstore/chunked.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

constexpr std::string_view kChunkSignatureField = ";chunk-signature=";
constexpr std::string_view kCrlf = "\r\n";

}  // namespace

ChunkedBody::ChunkedBody(ChunkSigningContext context, std::uint64_t payloadLength, Source source)
    : context_(std::move(context)),
      payloadLength_(payloadLength),
      remaining_(payloadLength),
      source_(std::move(source)),
      previousSignature_(context_.seedSignature) {}

ChunkedBody::ChunkedBody(ChunkSigningContext context, std::string_view payload)
    : ChunkedBody(std::move(context), payload.size(),
                  [payload, offset = std::size_t{0}](char* buffer, std::size_t size) mutable
                  -> Result<std::size_t> { return readHeld(payload, offset, buffer, size); }) {}

Status ChunkedBody::rewind() {
  return Error::plain("aws-chunked body cannot rewind: a new attempt is signed afresh");
}

Status ChunkedBody::frameNextChunk() {
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kStreamingChunkSize));
  chunk_.resize(size);
  for (std::size_t filled = 0; filled < size;) {
    auto n = source_(chunk_.data() + filled, size - filled);
    if (!n) return n.error();
    if (*n == 0) {
      return Error::plain("payload ended after " +
                          std::to_string(payloadLength_ - remaining_ + filled) + " of " +
                          std::to_string(payloadLength_) + " bytes");
    }
    filled += *n;
  }
  remaining_ -= size;
  finalFramed_ = size == 0;

  std::string signature =
      chunkSignature(context_.key, context_.amzDate, context_.scope, previousSignature_, chunk_);
  pending_.clear();
  appendHex(pending_, size);
  pending_ += kChunkSignatureField;
  pending_ += signature;
  pending_ += kCrlf;
  pending_ += chunk_;
  pending_ += kCrlf;
  pendingOffset_ = 0;
  previousSignature_ = std::move(signature);
  return ok();
}

Result<std::size_t> ChunkedBody::read(char* buffer, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    if (pendingOffset_ == pending_.size()) {
      if (finalFramed_) break;
      if (Status framed = frameNextChunk(); !framed) return framed.error();
    }
    const std::size_t n = std::min(size - written, pending_.size() - pendingOffset_);
    std::memcpy(buffer + written, pending_.data() + pendingOffset_, n);
    pendingOffset_ += n;
    written += n;
  }
  return written;
}

}  // namespace objectstore
