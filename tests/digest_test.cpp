// The digests over libcrypto, against published values.
#include "storage/test/objectstore/digest.h"

#include <gtest/gtest.h>

#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

// MD5 yields 16 bytes, so each Base64 text has 24 characters and ends in "==".
TEST(Digest, KnownValues) {
  // Ties the constant to the digest function, so that neither can change alone.
  EXPECT_EQ(sha256Hex(""), kEmptyPayloadSha256);
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(md5Base64("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
}

TEST(Digest, HmacSha256OfTheRfc4231SecondCase) {
  // The MAC comes back as raw bytes; lowerHex turns its 32 bytes into the 64 digits compared.
  const Sha256Mac mac = hmacSha256("Jefe", "what do ya want for nothing?");
  EXPECT_EQ(lowerHex(mac.data(), mac.size()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace objectstore
