// ChunkedBody framing an arbitrary payload with a fixed signing context, read through read sizes
// taken from the input, then taken apart by a de-framer of this file that knows nothing of the
// framer: hex length, ";chunk-signature=", 64 hex digits, CR LF, the bytes, CR LF, until the final
// chunk "0". Each signature is checked against an HMAC-SHA256 chain computed here with OpenSSL,
// from the streaming string to sign of Signature Version 4.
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
//
// Properties: de-framing gives back the payload exactly, every data chunk but the last holds
// 65536 bytes, the lengths are lower-case hex without leading zeros, the signatures chain from
// the seed, and the framed length is length() and streamingBodyLength(payload size). A read
// gives at most its buffer's size, and 0 only at the end (and again after it).
#include "storage/test/objectstore/chunked.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "storage/test/objectstore/signer.h"

using fuzz::require;
using objectstore::ChunkSigningContext;
using objectstore::Result;

namespace {

// The AWS streaming-upload example: secret key, date, scope and seed signature.
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kDate = "20130524";
constexpr std::string_view kAmzDate = "20130524T000000Z";
constexpr std::string_view kScope = "20130524/us-east-1/s3/aws4_request";
constexpr std::string_view kSeedSignature =
    "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9";
constexpr std::size_t kChunkSize = 65536;

using Digest = std::array<unsigned char, 32>;

Digest hmac(const Digest& key, std::size_t keySize, std::string_view message) {
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(keySize),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  require(length == out.size(), "HMAC-SHA256 gives 32 bytes");
  return out;
}

Digest hmac(std::string_view key, std::string_view message) {
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  require(length == out.size(), "HMAC-SHA256 gives 32 bytes");
  return out;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  require(length == out.size(), "SHA-256 gives 32 bytes");
  return hex(out.data(), out.size());
}

// "AWS4" + secret → date → region → service → "aws4_request".
Digest signingKey() {
  const Digest date = hmac("AWS4" + std::string(kSecretKey), kDate);
  const Digest region = hmac(date, date.size(), "us-east-1");
  const Digest service = hmac(region, region.size(), "s3");
  return hmac(service, service.size(), "aws4_request");
}

std::string expectedSignature(const Digest& key, std::string_view previous,
                              std::string_view chunk) {
  static const std::string emptyHash = sha256("");
  const std::string toSign = "AWS4-HMAC-SHA256-PAYLOAD\n" + std::string(kAmzDate) + "\n" +
                             std::string(kScope) + "\n" + std::string(previous) + "\n" + emptyHash +
                             "\n" + sha256(chunk);
  const Digest signature = hmac(key, key.size(), toSign);
  return hex(signature.data(), signature.size());
}

struct Fixture {
  Digest key;
  ChunkSigningContext context;
};

// The context, and a check of this file's own HMAC chain against the published example's first
// chunk signature (65536 bytes of "a").
const Fixture& fixture() {
  static const Fixture fixed = [] {
    Fixture f;
    f.key = signingKey();
    std::copy(f.key.begin(), f.key.end(), f.context.key.begin());
    f.context.amzDate = std::string(kAmzDate);
    f.context.scope = std::string(kScope);
    f.context.seedSignature = std::string(kSeedSignature);
    require(expectedSignature(f.key, kSeedSignature, std::string(kChunkSize, 'a')) ==
                "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648",
            "the de-framer's signatures match the published example");
    return f;
  }();
  return fixed;
}

// Takes a framed body apart; aborts on anything that is not the framing.
std::string deframe(std::string_view framed, const Digest& key) {
  std::string payload;
  std::string previous(kSeedSignature);
  bool shortChunkSeen = false;
  for (;;) {
    std::size_t digits = 0;
    std::uint64_t length = 0;
    while (digits < framed.size() && ((framed[digits] >= '0' && framed[digits] <= '9') ||
                                      (framed[digits] >= 'a' && framed[digits] <= 'f'))) {
      const char c = framed[digits];
      length = length * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
      require(digits <= 8, "a chunk length has few hex digits");
    }
    require(digits > 0, "a chunk starts with its length in lower-case hex");
    require(framed[0] != '0' || digits == 1, "a chunk length has no leading zeros");
    framed.remove_prefix(digits);

    constexpr std::string_view kField = ";chunk-signature=";
    require(framed.starts_with(kField), "the length is followed by \";chunk-signature=\"");
    framed.remove_prefix(kField.size());
    require(framed.size() >= 64, "a chunk signature has 64 digits");
    const std::string_view signature = framed.substr(0, 64);
    for (char c : signature) {
      require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'),
              "a chunk signature is lower-case hex");
    }
    framed.remove_prefix(64);
    require(framed.starts_with("\r\n"), "the signature is followed by CR LF");
    framed.remove_prefix(2);

    require(length <= kChunkSize, "a data chunk holds at most 65536 bytes");
    require(framed.size() >= length + 2, "a chunk's bytes and CR LF are there");
    const std::string_view chunk = framed.substr(0, static_cast<std::size_t>(length));
    framed.remove_prefix(chunk.size());
    require(framed.starts_with("\r\n"), "a chunk's bytes are followed by CR LF");
    framed.remove_prefix(2);

    require(signature == expectedSignature(key, previous, chunk),
            "the chunk signature chains to the one before");
    previous = std::string(signature);

    if (length == 0) {
      require(framed.empty(), "nothing follows the final chunk");
      return payload;
    }
    require(!shortChunkSeen, "only the last data chunk is shorter than 65536 bytes");
    shortChunkSeen = length < kChunkSize;
    payload.append(chunk);
  }
}

struct Plan {
  int mode = 0;
  std::vector<std::size_t> readSizes;
  std::string payload;
};

std::size_t sizeOf(std::uint8_t b) {
  return b < 0xF0 ? std::size_t{b} + 1 : (std::size_t{b} - 0xEF) * 8192;
}

Plan planOf(const std::uint8_t* data, std::size_t size) {
  Plan plan;
  plan.mode = data[0] & 3;
  const std::size_t count = std::min<std::size_t>(data[0] >> 2, size - 2);
  for (std::size_t i = 0; i < count; ++i) plan.readSizes.push_back(sizeOf(data[2 + i]));
  const std::string_view rest = fuzz::text(data + 2 + count, size - 2 - count);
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

// Reads the whole body through the plan's read sizes, in turn. A read may fill less than its
// buffer; 0 means the end.
Result<std::string> readAll(objectstore::ChunkedBody& body, const std::vector<std::size_t>& sizes) {
  const std::uint64_t length = body.length();
  // A step beyond the whole body asks for nothing more than one byte past it does.
  const std::size_t most = static_cast<std::size_t>(length) + 1;
  std::string framed;
  std::vector<char> buffer(std::min(most, *std::max_element(sizes.begin(), sizes.end())));
  for (std::size_t turn = 0;; ++turn) {
    require(turn <= length + 1, "every read but the last gives bytes");
    const std::size_t want = std::min(most, sizes[turn % sizes.size()]);
    Result<std::size_t> n = body.read(buffer.data(), want);
    if (!n) return n.error();
    require(*n <= want, "a read fills at most its buffer");
    if (*n == 0) {
      require(framed.size() == length, "a read gives 0 only at the end of the body");
      Result<std::size_t> after = body.read(buffer.data(), want);
      require(after.ok() && *after == 0, "a read after the end gives 0 again");
      return framed;
    }
    framed.append(buffer.data(), *n);
    require(framed.size() <= length, "the body is no longer than its length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Fixture& fixed = fixture();
  const Plan plan = planOf(data, size);
  const std::string& payload = plan.payload;

  // Pieces the source hands out: the read sizes again, shifted by one turn.
  std::size_t offset = 0;
  std::size_t piece = 1;
  const auto pieceSize = [&] { return plan.readSizes[piece++ % plan.readSizes.size()]; };

  switch (plan.mode) {
    case 0:
    case 1: {
      objectstore::ChunkedBody body =
          plan.mode == 0
              ? objectstore::ChunkedBody(fixed.context, payload)
              : objectstore::ChunkedBody(
                    fixed.context, payload.size(),
                    [&](char* out, std::size_t want) -> Result<std::size_t> {
                      const std::size_t n = std::min({want, pieceSize(), payload.size() - offset});
                      payload.copy(out, n, offset);
                      offset += n;
                      return n;
                    });
      require(body.length() == objectstore::streamingBodyLength(payload.size()),
              "length() is streamingBodyLength of the payload");
      require(!body.canRewind(), "an aws-chunked body cannot rewind");
      Result<std::string> framed = readAll(body, plan.readSizes);
      require(framed.ok(), "a whole payload frames without error");
      require(framed->size() == objectstore::streamingBodyLength(payload.size()),
              "the framed length is streamingBodyLength of the payload");
      require(deframe(*framed, fixed.key) == payload, "de-framing gives back the payload");
      break;
    }
    case 2: {
      const std::uint64_t declared = payload.size() + 1 + data[1] % 7;
      objectstore::ChunkedBody body(
          fixed.context, declared, [&](char* out, std::size_t want) -> Result<std::size_t> {
            const std::size_t n = std::min({want, pieceSize(), payload.size() - offset});
            payload.copy(out, n, offset);
            offset += n;
            return n;
          });
      Result<std::string> framed = readAll(body, plan.readSizes);
      require(!framed.ok(), "a payload that ends early fails the body");
      require(framed.error().text() == "payload ended after " + std::to_string(payload.size()) +
                                           " of " + std::to_string(declared) + " bytes",
              "the failure says where the payload ended");
      break;
    }
    case 3: {
      const std::size_t failAt = payload.empty() ? 0 : data[1] % (payload.size() + 1);
      objectstore::ChunkedBody body(
          fixed.context, payload.size() + 1,
          [&](char* out, std::size_t want) -> Result<std::size_t> {
            if (offset >= failAt) return objectstore::Error::plain("source failed");
            const std::size_t n = std::min({want, pieceSize(), failAt - offset});
            payload.copy(out, n, offset);
            offset += n;
            return n;
          });
      Result<std::string> framed = readAll(body, plan.readSizes);
      require(!framed.ok() && framed.error().text() == "source failed",
              "a failing source fails the body with its error");
      break;
    }
  }
  return 0;
}
