// What the aws-chunked fuzz targets share: the input's read sizes and payload, the reading of a
// ChunkedBody through those read sizes in each mode, and the de-framers' reading of the chunks.
//
// The input: byte 0 gives the mode (bits 0-1) and the number of read-size bytes (bits 2-7);
// byte 1 from 0xF8 up pads the payload with 16384 × (byte − 0xF7) − 2048 more bytes (so that
// up to three 65536-byte chunks occur, while most inputs stay small and fast); then the
// read-size bytes; the rest is the payload, repeated cyclically when padded. Modes:
//   0: the payload held by the caller (the string_view constructor);
//   1: a source that hands the payload out in pieces whose sizes come from the read sizes;
//   2: a source that ends one or more bytes before the declared length (the read must fail
//      with "payload ended after N of M bytes");
//   3: a source that fails partway (the read must fail with the source's error).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/signature_chain.h"
#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/signer.h"

namespace fuzz {

inline constexpr std::size_t kChunkSize = 65536;

struct Plan {
  int mode = 0;
  std::uint8_t byte1 = 0;  // pads the payload; in modes 2 and 3 also where the source stops
  std::vector<std::size_t> readSizes;
  std::string payload;
};

// 1 to 240 bytes, or a multiple of 8 KiB.
inline std::size_t readSizeOf(std::uint8_t b) {
  return b < 0xF0 ? std::size_t{b} + 1 : (std::size_t{b} - 0xEF) * 8192;
}

// The plan of an input of at least 2 bytes.
inline Plan planOf(const std::uint8_t* data, std::size_t size) {
  Plan plan;
  plan.mode = data[0] & 3;
  plan.byte1 = data[1];
  const std::size_t count = std::min<std::size_t>(data[0] >> 2, size - 2);
  for (std::size_t i = 0; i < count; ++i) plan.readSizes.push_back(readSizeOf(data[2 + i]));
  const std::string_view rest = text(data + 2 + count, size - 2 - count);
  plan.payload = std::string(rest);
  if (data[1] >= 0xF8) {
    // 14 KiB to 126 KiB more: with up to 4 KiB of input around them, the first two chunk
    // boundaries (65536 and 131072) can be met exactly.
    const std::size_t padding = (std::size_t{data[1]} - 0xF7) * 16384 - 2048;
    const std::size_t target = rest.size() + padding;
    if (plan.payload.empty()) plan.payload = "pad";
    plan.payload.reserve(target);
    while (plan.payload.size() < target) {  // doubling keeps the repetition of the input
      plan.payload.append(plan.payload, 0,
                          std::min(plan.payload.size(), target - plan.payload.size()));
    }
  }
  if (plan.readSizes.empty()) plan.readSizes.push_back(kChunkSize);
  // A large payload is read in larger steps (97 times, so that they still fall across the chunk
  // boundaries unevenly), or one input would take a second; small ones cover the small steps.
  if (plan.payload.size() > kChunkSize) {
    for (std::size_t& step : plan.readSizes) step *= 97;
  }
  return plan;
}

// Reads the whole body through the read sizes, in turn. A read may fill less than its buffer;
// 0 means the end.
inline objectstore::Result<std::string> readAll(objectstore::ChunkedBody& body,
                                                const std::vector<std::size_t>& sizes) {
  const std::uint64_t length = body.length();
  // A step beyond the whole body asks for nothing more than one byte past it does.
  const std::size_t most = static_cast<std::size_t>(length) + 1;
  std::string framed;
  std::vector<char> buffer(std::min(most, *std::max_element(sizes.begin(), sizes.end())));
  for (std::size_t turn = 0;; ++turn) {
    require(turn <= length + 1, "every read but the last gives bytes");
    const std::size_t want = std::min(most, sizes[turn % sizes.size()]);
    objectstore::Result<std::size_t> n = body.read(buffer.data(), want);
    if (!n) return n.error();
    require(*n <= want, "a read fills at most its buffer");
    if (*n == 0) {
      require(framed.size() == length, "a read gives 0 only at the end of the body");
      objectstore::Result<std::size_t> after = body.read(buffer.data(), want);
      require(after.ok() && *after == 0, "a read after the end gives 0 again");
      return framed;
    }
    framed.append(buffer.data(), *n);
    require(framed.size() <= length, "the body is no longer than its length");
  }
}

// Frames the plan's payload in the plan's mode (Framing is what a ChunkedBody is made with).
// Modes 0 and 1: the body is bodyLength long, by length() and as read, and deframe(framed) gives
// back the payload. Modes 2 and 3: reading the body fails as the source did.
template <typename Framing, typename Deframe>
void checkBody(const Framing& framing, const Plan& plan, std::uint64_t bodyLength,
               Deframe deframe) {
  const std::string& payload = plan.payload;
  // Pieces the source hands out: the read sizes again, shifted by one turn.
  std::size_t offset = 0;
  std::size_t piece = 1;
  const auto pieceSize = [&] { return plan.readSizes[piece++ % plan.readSizes.size()]; };
  // Hands out the payload up to end, then nothing more.
  const auto sourceUpTo = [&](std::size_t end) {
    return [&, end](char* out, std::size_t want) -> objectstore::Result<std::size_t> {
      const std::size_t n = std::min({want, pieceSize(), end - offset});
      payload.copy(out, n, offset);
      offset += n;
      return n;
    };
  };

  switch (plan.mode) {
    case 0:
    case 1: {
      objectstore::ChunkedBody body =
          plan.mode == 0
              ? objectstore::ChunkedBody(framing, payload)
              : objectstore::ChunkedBody(framing, payload.size(), sourceUpTo(payload.size()));
      require(body.length() == bodyLength, "length() is the framed length of the payload");
      require(!body.canRewind(), "an aws-chunked body cannot rewind");
      objectstore::Result<std::string> framed = readAll(body, plan.readSizes);
      require(framed.ok(), "a whole payload frames without error");
      require(framed->size() == bodyLength, "the body read is the framed length of the payload");
      require(deframe(*framed) == payload, "de-framing gives back the payload");
      break;
    }
    case 2: {
      const std::uint64_t declared = payload.size() + 1 + plan.byte1 % 7;
      objectstore::ChunkedBody body(framing, declared, sourceUpTo(payload.size()));
      objectstore::Result<std::string> framed = readAll(body, plan.readSizes);
      require(!framed.ok(), "a payload that ends early fails the body");
      require(framed.error().text() == "payload ended after " + std::to_string(payload.size()) +
                                           " of " + std::to_string(declared) + " bytes",
              "the failure says where the payload ended");
      break;
    }
    case 3: {
      const std::size_t failAt = payload.empty() ? 0 : plan.byte1 % (payload.size() + 1);
      const auto upToFailure = sourceUpTo(failAt);
      objectstore::ChunkedBody body(
          framing, payload.size() + 1,
          [&](char* out, std::size_t want) -> objectstore::Result<std::size_t> {
            if (offset >= failAt) return objectstore::Error::plain("source failed");
            return upToFailure(out, want);
          });
      objectstore::Result<std::string> framed = readAll(body, plan.readSizes);
      require(!framed.ok() && framed.error().text() == "source failed",
              "a failing source fails the body with its error");
      break;
    }
  }
}

// One chunk of a framed body, as a de-framer reads it.
struct Chunk {
  std::uint64_t length = 0;
  std::string_view signature;  // empty when the chunks are not signed
  std::string_view bytes;
};

// Takes one chunk off the front of framed; aborts on anything that is not the framing: the
// length in lower-case hex without leading zeros, when signed ";chunk-signature=" and 64
// lower-case hex digits, CR LF, then for a data chunk its bytes (at most 65536) and CR LF. The
// final chunk ("0") is taken up to its CR LF: what follows it differs between the framings.
inline Chunk takeChunk(std::string_view& framed, bool signedChunks) {
  Chunk chunk;
  std::size_t digits = 0;
  while (digits < framed.size() && ((framed[digits] >= '0' && framed[digits] <= '9') ||
                                    (framed[digits] >= 'a' && framed[digits] <= 'f'))) {
    const char c = framed[digits];
    chunk.length =
        chunk.length * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
    require(digits <= 8, "a chunk length has few hex digits");
  }
  require(digits > 0, "a chunk starts with its length in lower-case hex");
  require(framed[0] != '0' || digits == 1, "a chunk length has no leading zeros");
  framed.remove_prefix(digits);

  if (signedChunks) {
    constexpr std::string_view kField = ";chunk-signature=";
    require(framed.starts_with(kField), "the length is followed by \";chunk-signature=\"");
    framed.remove_prefix(kField.size());
    require(framed.size() >= 64, "a chunk signature has 64 digits");
    chunk.signature = framed.substr(0, 64);
    for (char c : chunk.signature) {
      require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'),
              "a chunk signature is lower-case hex");
    }
    framed.remove_prefix(64);
  }
  require(framed.starts_with("\r\n"), "the chunk's head ends with CR LF");
  framed.remove_prefix(2);
  if (chunk.length == 0) return chunk;

  require(chunk.length <= kChunkSize, "a data chunk holds at most 65536 bytes");
  require(framed.size() >= chunk.length + 2, "a chunk's bytes and CR LF are there");
  chunk.bytes = framed.substr(0, static_cast<std::size_t>(chunk.length));
  framed.remove_prefix(chunk.bytes.size());
  require(framed.starts_with("\r\n"), "a chunk's bytes are followed by CR LF");
  framed.remove_prefix(2);
  return chunk;
}

// The examples' signing context with a seed signature, for the framer, and its key, for the
// de-framer.
struct ExampleSigning {
  Digest key;
  objectstore::ChunkSigningContext context;
};

inline ExampleSigning exampleSigning(std::string_view seedSignature) {
  ExampleSigning signing;
  signing.key = exampleSigningKey();
  std::copy(signing.key.begin(), signing.key.end(), signing.context.key.begin());
  signing.context.amzDate = std::string(kExampleAmzDate);
  signing.context.scope = std::string(kExampleScope);
  signing.context.seedSignature = std::string(seedSignature);
  return signing;
}

// The signature chain as a de-framer follows it: the key, and the last signature seen.
struct Chain {
  Digest key;
  std::string previous;
};

// Takes the data chunks and the final chunk off the front of framed and gives back the payload
// they carry. Every data chunk but the last holds 65536 bytes. With a chain the chunks are
// signed, each signature chained to the one before, and the chain is left at the final chunk's.
inline std::string takeChunks(std::string_view& framed, Chain* chain) {
  std::string payload;
  bool shortChunkSeen = false;
  for (;;) {
    const Chunk chunk = takeChunk(framed, chain != nullptr);
    if (chain) {
      require(chunk.signature == chunkSignature(chain->key, chain->previous, chunk.bytes),
              "the chunk signature chains to the one before");
      chain->previous = std::string(chunk.signature);
    }
    if (chunk.length == 0) return payload;
    require(!shortChunkSeen, "only the last data chunk is shorter than 65536 bytes");
    shortChunkSeen = chunk.length < kChunkSize;
    payload.append(chunk.bytes);
  }
}

}  // namespace fuzz
