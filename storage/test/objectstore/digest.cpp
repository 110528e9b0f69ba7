/*
 * Hashes and signs through libcrypto's one-shot calls, each writing to a local buffer, so no
 * digest state carries over from one call to the next.
 */
#include "storage/test/objectstore/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "storage/test/objectstore/text.h"

namespace objectstore {

void prepareCrypto() {
  // One digest and one HMAC, the two algorithms of every signature.
  [[maybe_unused]] const Sha256Mac mac = hmacSha256("", sha256Hex(""));
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return lowerHex(digest, size);
}

Sha256Mac hmacSha256(std::string_view key, std::string_view data) {
  Sha256Mac out{};
  unsigned int size = 0;
  // SHA-256 yields 32 bytes, which fill out exactly; size is not needed afterwards.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
  return out;
}

std::string md5Base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends but
  // leaves out of length: MD5's 16 bytes give 24.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

}  // namespace objectstore
