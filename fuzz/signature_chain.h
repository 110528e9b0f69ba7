// The chained signatures of an aws-chunked body, computed with OpenSSL alone, apart from the
// project's signer, so that a fuzz target can check every signature the framer writes. The key
// is that of AWS's published streaming examples.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/check.h"

namespace fuzz {

// The examples' secret key, date and scope.
inline constexpr std::string_view kExampleSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr std::string_view kExampleDate = "20130524";
inline constexpr std::string_view kExampleAmzDate = "20130524T000000Z";
inline constexpr std::string_view kExampleScope = "20130524/us-east-1/s3/aws4_request";

using Digest = std::array<unsigned char, 32>;

inline Digest hmac(const unsigned char* key, std::size_t keySize, std::string_view message) {
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(keySize),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  require(length == out.size(), "HMAC-SHA256 gives 32 bytes");
  return out;
}

inline Digest hmac(const Digest& key, std::string_view message) {
  return hmac(key.data(), key.size(), message);
}

inline std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

inline std::string sha256(std::string_view bytes) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  require(length == out.size(), "SHA-256 gives 32 bytes");
  return hex(out.data(), out.size());
}

// "AWS4" + secret → date → region → service → "aws4_request".
inline Digest exampleSigningKey() {
  const std::string secret = "AWS4" + std::string(kExampleSecretKey);
  const Digest date =
      hmac(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), kExampleDate);
  return hmac(hmac(hmac(date, "us-east-1"), "s3"), "aws4_request");
}

// One link of the chain: the algorithm, the date, the scope, the signature before, then the
// hashes of what this link signs, one a line.
inline std::string chainedSignature(const Digest& key, std::string_view algorithm,
                                    std::string_view previous, std::string_view hashes) {
  const std::string toSign = std::string(algorithm) + "\n" + std::string(kExampleAmzDate) + "\n" +
                             std::string(kExampleScope) + "\n" + std::string(previous) + "\n" +
                             std::string(hashes);
  const Digest signature = hmac(key, toSign);
  return hex(signature.data(), signature.size());
}

// A chunk signs the empty string's hash (it has no headers of its own) and its bytes' hash.
inline std::string chunkSignature(const Digest& key, std::string_view previous,
                                  std::string_view chunk) {
  static const std::string emptyHash = sha256("");
  return chainedSignature(key, "AWS4-HMAC-SHA256-PAYLOAD", previous,
                          emptyHash + "\n" + sha256(chunk));
}

// The trailer signs the hash of its fields, each ended by a bare LF.
inline std::string trailerSignature(const Digest& key, std::string_view previous,
                                    std::string_view trailerText) {
  return chainedSignature(key, "AWS4-HMAC-SHA256-TRAILER", previous, sha256(trailerText));
}

}  // namespace fuzz
