// ChunkedBody framing an arbitrary payload with a fixed signing context, read through read sizes
// taken from the input, then taken apart by a de-framer of this file that knows nothing of the
// framer: hex length, ";chunk-signature=", 64 hex digits, CR LF, the bytes, CR LF, until the final
// chunk "0". Each signature is checked against an HMAC-SHA256 chain computed with OpenSSL alone
// (signature_chain.h), from the streaming string to sign of Signature Version 4.
//
// The input (byte 0: the mode and the number of read sizes; byte 1: padding; the read sizes; the
// payload) and the four modes are described in chunked_body.h, which fuzz_chunked_trailer shares.
//
// Properties: de-framing gives back the payload exactly, every data chunk but the last holds
// 65536 bytes, the lengths are lower-case hex without leading zeros, the signatures chain from
// the seed, and the framed length is length() and streamingBodyLength(payload size). A read
// gives at most its buffer's size, and 0 only at the end (and again after it).
#include "storage/test/objectstore/chunked.h"

#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/chunked_body.h"
#include "fuzz/signature_chain.h"
#include "storage/test/objectstore/signer.h"

using fuzz::require;

namespace {

// The seed signature of AWS's streaming-upload example.
constexpr std::string_view kSeedSignature =
    "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9";

// The context, and a check of the HMAC chain of signature_chain.h against the published
// example's first chunk signature (65536 bytes of "a").
const fuzz::ExampleSigning& signing() {
  static const fuzz::ExampleSigning fixed = [] {
    fuzz::ExampleSigning s = fuzz::exampleSigning(kSeedSignature);
    require(fuzz::chunkSignature(s.key, kSeedSignature, std::string(fuzz::kChunkSize, 'a')) ==
                "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648",
            "the de-framer's signatures match the published example");
    return s;
  }();
  return fixed;
}

// Takes a framed body apart; aborts on anything that is not the framing.
std::string deframe(std::string_view framed, const fuzz::Digest& key) {
  fuzz::Chain chain{key, std::string(kSeedSignature)};
  std::string payload = fuzz::takeChunks(framed, &chain);
  require(framed == "\r\n", "CR LF after the final chunk ends the body");
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const fuzz::ExampleSigning& fixed = signing();
  const fuzz::Plan plan = fuzz::planOf(data, size);
  fuzz::checkBody(fixed.context, plan, objectstore::streamingBodyLength(plan.payload.size()),
                  [&](std::string_view framed) { return deframe(framed, fixed.key); });
  return 0;
}
