// The digests the client sends and signs with, over libcrypto: SHA-256 in hex, HMAC-SHA256, and
// the Base64 MD5 of "Content-MD5".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace objectstore {

using Sha256Mac = std::array<unsigned char, 32>;

// Does the crypto library's one-time set-up: OpenSSL 3 activates its provider and builds its
// method tables at the first use of any algorithm, which takes some 0.4 ms once per process. The
// client calls this at creation, so that its first request does not carry it; every digest works
// without it.
void prepareCrypto();

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// HMAC-SHA256 of data under key.
Sha256Mac hmacSha256(std::string_view key, std::string_view data);
// Base64 of the MD5 digest, the form of "Content-MD5".
std::string md5Base64(std::string_view bytes);

}  // namespace objectstore
