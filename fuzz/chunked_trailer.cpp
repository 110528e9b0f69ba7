// ChunkedBody framing an arbitrary payload with its checksum in a trailer after the final chunk,
// in both forms: unsigned chunks (hex length, CR LF, the bytes, CR LF) and signed chunks with a
// signed trailer. The body is read through read sizes taken from the input, then taken apart by
// a de-framer of this file that knows nothing of the framer: the chunks, the final chunk "0",
// the field "x-amz-checksum-<name>:<Base64>" CR LF, when signed "x-amz-trailer-signature:" and 64
// hex digits CR LF, and CR LF at the end.
//
// The input: byte 0 picks the framing, bit 0 the form (set: signed) and the rest, modulo 3, the
// checksum (CRC32, CRC32C, CRC64/NVME); the bytes after it are an input of fuzz_chunked (the
// mode, the padding, the read sizes, the payload), as chunked_body.h describes.
//
// Properties: de-framing gives back the payload exactly; every data chunk but the last holds
// 65536 bytes, the lengths are lower-case hex without leading zeros; the trailer's checksum is
// that of the whole payload, by the checksum library fed it at once (CRC32 by zlib, too), as
// Base64 of its big-endian bytes; when signed, each chunk signature chains from the seed and the
// trailer's signature from the final chunk's, all computed with OpenSSL alone
// (signature_chain.h) and checked at start-up against AWS's published trailer example; the
// framed length is length() and chunkedBodyLength(payload size, framing). A read gives at most
// its buffer's size, and 0 only at the end. The modes that fail fail as in fuzz_chunked.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/chunked_body.h"
#include "fuzz/signature_chain.h"
#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/signer.h"

using fuzz::require;
using objectstore::ChecksumAlgorithm;

namespace {

// The seed signature of AWS's trailer example (66560 bytes of "a", CRC32C in the trailer).
constexpr std::string_view kSeedSignature =
    "106e2a8a18243abcf37539882f36619c00e2dfc72633413f02d3b74544bfeb8e";

struct Algorithm {
  ChecksumAlgorithm id;
  std::string_view header;
  int bytes;
};
constexpr Algorithm kAlgorithms[] = {{ChecksumAlgorithm::crc32, "x-amz-checksum-crc32", 4},
                                     {ChecksumAlgorithm::crc32c, "x-amz-checksum-crc32c", 4},
                                     {ChecksumAlgorithm::crc64nvme, "x-amz-checksum-crc64nvme", 8}};

// The trailer's field for the payload: the header name, ":", Base64 of the checksum's bytes,
// most significant first. The framer feeds the checksum chunk by chunk; here it has it whole.
std::string checksumField(const Algorithm& algorithm, std::string_view payload) {
  objectstore::Checksum checksum(algorithm.id);
  checksum.update(payload);
  const std::uint64_t value = checksum.value();
  if (algorithm.id == ChecksumAlgorithm::crc32) {
    const uLong zlib =
        crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    require(value == zlib, "the library's CRC32 is zlib's");
  }
  unsigned char bigEndian[8];
  for (int i = 0; i < algorithm.bytes; ++i) {
    bigEndian[i] = static_cast<unsigned char>(value >> (8 * (algorithm.bytes - 1 - i)));
  }
  unsigned char base64[13];
  const int length = EVP_EncodeBlock(base64, bigEndian, algorithm.bytes);
  return std::string(algorithm.header) + ":" +
         std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length));
}

// The published trailer example, by the chain and the field of this file.
void checkPublishedExample(const fuzz::Digest& key) {
  const std::string payload(66560, 'a');
  const std::string first = fuzz::chunkSignature(key, kSeedSignature, payload.substr(0, 65536));
  const std::string second = fuzz::chunkSignature(key, first, payload.substr(65536));
  const std::string final = fuzz::chunkSignature(key, second, "");
  const std::string field = checksumField(kAlgorithms[1], payload);
  require(first == "b474d8862b1487a5145d686f57f013e54db672cee1c953b3010fb58501ef5aa2" &&
              second == "1c1344b170168f8e65b41376b44b20fe354e373826ccbbe2c1d40a8cae51e5c7" &&
              final == "2ca2aba2005185cf7159c6277faf83795951dd77a3a99e6e65d5c9f85863f992",
          "the de-framer's chunk signatures match the published example");
  require(field == "x-amz-checksum-crc32c:sOO8/Q==",
          "the de-framer's trailer field matches the published example");
  require(fuzz::trailerSignature(key, final, field + "\n") ==
              "d81f82fc3505edab99d459891051a732e8730629a2e4a59689829ca17fe2e435",
          "the de-framer's trailer signature matches the published example");
}

const fuzz::ExampleSigning& signing() {
  static const fuzz::ExampleSigning fixed = [] {
    fuzz::ExampleSigning s = fuzz::exampleSigning(kSeedSignature);
    checkPublishedExample(s.key);
    return s;
  }();
  return fixed;
}

// Takes a framed body apart; aborts on anything that is not the framing. signing: the key when
// the chunks and the trailer are signed.
std::string deframe(std::string_view framed, const Algorithm& algorithm,
                    const fuzz::Digest* signing) {
  fuzz::Chain chain{signing ? *signing : fuzz::Digest{}, std::string(kSeedSignature)};
  std::string payload = fuzz::takeChunks(framed, signing ? &chain : nullptr);

  const std::size_t fieldEnd = framed.find("\r\n");
  require(fieldEnd != std::string_view::npos, "the trailer's field ends with CR LF");
  const std::string_view field = framed.substr(0, fieldEnd);
  require(field == checksumField(algorithm, payload), "the trailer carries the payload's checksum");
  framed.remove_prefix(fieldEnd + 2);

  if (signing) {
    constexpr std::string_view kName = "x-amz-trailer-signature:";
    require(framed.starts_with(kName), "the signed trailer's second field is its signature");
    framed.remove_prefix(kName.size());
    const std::string_view signature = framed.substr(0, 64);
    // The trailer's canonical text ends each field with a bare LF.
    require(
        signature == fuzz::trailerSignature(*signing, chain.previous, std::string(field) + "\n"),
        "the trailer signature chains to the final chunk's");
    framed.remove_prefix(signature.size());
    require(framed.starts_with("\r\n"), "the trailer signature ends with CR LF");
    framed.remove_prefix(2);
  }
  require(framed == "\r\n", "CR LF after the trailer ends the body");
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const fuzz::ExampleSigning& fixed = signing();
  const bool signedForm = (data[0] & 1) != 0;
  const Algorithm& algorithm = kAlgorithms[(data[0] >> 1) % 3];
  const objectstore::ChunkFraming framing{
      .signing = signedForm ? std::optional(fixed.context) : std::nullopt,
      .trailerChecksum = algorithm.id};
  const fuzz::Plan plan = fuzz::planOf(data + 1, size - 1);
  fuzz::checkBody(framing, plan, objectstore::chunkedBodyLength(plan.payload.size(), framing),
                  [&](std::string_view framed) {
                    return deframe(framed, algorithm, signedForm ? &fixed.key : nullptr);
                  });
  return 0;
}
