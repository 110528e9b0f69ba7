/*
 * Produces an aws-chunked body while it is being read, holding one framed chunk at a time. read
 * hands out pending_ and, once that is used up, has frameNextChunk draw payload from the source,
 * add it to the checksum, sign it and frame it. Each signature is computed from the one before,
 * beginning with the seed, so chunks have to be framed once and in order. An empty chunk, with the
 * trailer behind it, ends the body. chunkedBodyLength works out the same layout by arithmetic, so
 * a change to the framing has to be made in both places.
 */
#include "storage/test/objectstore/chunked.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

constexpr std::string_view kChunkSignatureField = ";chunk-signature=";
constexpr std::string_view kTrailerSignatureField = "x-amz-trailer-signature:";
constexpr std::string_view kCrlf = "\r\n";
// Has to equal the length of the signatures that go into the body, or length() would announce a
// wrong size.
constexpr std::uint64_t kSignatureDigits = 64;

// Zero still takes one digit, which the final chunk's size needs; 15 takes one, 16 takes two.
int hexDigitCount(std::uint64_t n) {
  int digits = 1;
  while (n >>= 4) ++digits;
  return digits;
}

// The trailer's checksum field, "x-amz-checksum-crc32:<Base64>", without its line end.
std::string checksumField(const Checksum& checksum, ChecksumAlgorithm algorithm) {
  return std::string(checksumHeaderName(algorithm)) + ":" + checksum.headerValue();
}

}  // namespace

ChunkedBody::ChunkedBody(ChunkFraming framing, std::uint64_t payloadLength, Source source)
    : framing_(std::move(framing)),
      payloadLength_(payloadLength),
      remaining_(payloadLength),
      source_(std::move(source)) {
  // Reads the member, since the parameter framing has been moved from by now.
  if (framing_.signing) previousSignature_ = framing_.signing->seedSignature;
  if (framing_.trailerChecksum) checksum_.emplace(*framing_.trailerChecksum);
}

// The lambda captures the view, not the bytes, so the payload must outlive this body. Its offset
// is its own and moves on from call to call.
ChunkedBody::ChunkedBody(ChunkFraming framing, std::string_view payload)
    : ChunkedBody(std::move(framing), payload.size(),
                  [payload, offset = std::size_t{0}](char* buffer, std::size_t size) mutable
                  -> Result<std::size_t> { return readHeld(payload, offset, buffer, size); }) {}

ChunkedBody::ChunkedBody(ChunkSigningContext context, std::uint64_t payloadLength, Source source)
    : ChunkedBody(ChunkFraming{.signing = std::move(context)}, payloadLength, std::move(source)) {}

ChunkedBody::ChunkedBody(ChunkSigningContext context, std::string_view payload)
    : ChunkedBody(ChunkFraming{.signing = std::move(context)}, payload) {}

std::uint64_t ChunkedBody::length() const { return chunkedBodyLength(payloadLength_, framing_); }

Status ChunkedBody::rewind() {
  return Error::plain("aws-chunked body cannot rewind: a new attempt is signed afresh");
}

// With nothing remaining the size is 0, the fill loop is skipped and the final chunk is framed. An
// empty payload therefore still yields that one chunk.
Status ChunkedBody::frameNextChunk() {
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kStreamingChunkSize));
  chunk_.resize(size);
  // The source may give fewer bytes than asked for. The chunk is filled up regardless, because
  // chunkedBodyLength counts on full chunks before the last piece.
  for (std::size_t filled = 0; filled < size;) {
    auto n = source_(chunk_.data() + filled, size - filled);
    if (!n) return n.error();
    if (*n == 0) {
      // remaining_ still includes this chunk here: if 100 bytes were promised and the source ends
      // after 40 in the first chunk, the message says 100 - 100 + 40 = 40.
      return Error::plain("payload ended after " +
                          std::to_string(payloadLength_ - remaining_ + filled) + " of " +
                          std::to_string(payloadLength_) + " bytes");
    }
    filled += *n;
  }
  remaining_ -= size;
  finalFramed_ = size == 0;
  // The checksum covers the bare payload, without sizes, signatures or line ends.
  if (checksum_) checksum_->update(chunk_);

  pending_.clear();
  appendHex(pending_, size);
  if (const auto& signing = framing_.signing) {
    std::string signature =
        chunkSignature(signing->key, signing->amzDate, signing->scope, previousSignature_, chunk_);
    pending_ += kChunkSignatureField;
    pending_ += signature;
    previousSignature_ = std::move(signature);
  }
  pending_ += kCrlf;
  pending_ += chunk_;
  // The final chunk has no bytes, so the trailer stands where they would, and the CR LF below
  // closes the body.
  if (finalFramed_) appendTrailer();
  pending_ += kCrlf;
  pendingOffset_ = 0;
  return ok();
}

void ChunkedBody::appendTrailer() {
  if (!checksum_) return;
  const std::string field = checksumField(*checksum_, *framing_.trailerChecksum);
  pending_ += field;
  pending_ += kCrlf;
  // previousSignature_ is the final chunk's by now, as frameNextChunk stores it before calling
  // here; the trailer's signature thus closes the chain.
  if (const auto& signing = framing_.signing) {
    pending_ += kTrailerSignatureField;
    // The trailer's canonical text ends each field with a bare LF.
    pending_ += trailerSignature(signing->key, signing->amzDate, signing->scope, previousSignature_,
                                 field + "\n");
    pending_ += kCrlf;
  }
}

// Fills the buffer across chunk borders, so a count below size means that the body has ended. When
// framing fails, the error replaces the count of bytes already copied in this call.
Result<std::size_t> ChunkedBody::read(char* buffer, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    // Both are zero at the start, so the first read frames the first chunk. The end is tested
    // after pending_ has run out, which lets the final chunk and trailer go out first.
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

// Without signing or trailer, 5 bytes take 1 + 2 + 5 + 2 = 10 and the final chunk 1 + 2 + 2 = 5,
// together 15. Signing adds 17 + 64 = 81 to each of the two chunks: 177.
std::uint64_t chunkedBodyLength(std::uint64_t payloadLength, const ChunkFraming& framing) {
  const std::uint64_t signature =
      framing.signing ? kChunkSignatureField.size() + kSignatureDigits : 0;
  // A chunk of s bytes: its hex length, its signature, CR LF, the bytes, CR LF.
  auto chunk = [&](std::uint64_t s) { return hexDigitCount(s) + signature + 2 + s + 2; };
  const std::uint64_t full = payloadLength / kStreamingChunkSize;
  const std::uint64_t rest = payloadLength % kStreamingChunkSize;
  // A payload that fills its chunks exactly has no rest; counting an empty one would add a second
  // final chunk.
  std::uint64_t length = full * chunk(kStreamingChunkSize) + (rest != 0 ? chunk(rest) : 0);
  length += chunk(0);  // the final chunk; its last CR LF is the one that ends the body
  if (framing.trailerChecksum) {
    // The Base64 text of a checksum has one length per algorithm.
    const Checksum none(*framing.trailerChecksum);
    // For CRC32 this is a name of 20, a colon, 8 Base64 characters and CR LF: 31.
    length += checksumField(none, *framing.trailerChecksum).size() + 2;
    if (framing.signing) length += kTrailerSignatureField.size() + kSignatureDigits + 2;
  }
  return length;
}

std::uint64_t streamingBodyLength(std::uint64_t payloadLength) {
  // An empty context will do, since the length depends on whether signing is set and not on its
  // contents.
  return chunkedBodyLength(payloadLength, {.signing = ChunkSigningContext{}});
}

}  // namespace objectstore
