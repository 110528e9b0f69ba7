// Presigned URLs: the published example of query-string signing, as a literal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "storage/test/objectstore/signer.h"

namespace objectstore {
namespace {

// The example of query-string authentication in the S3 documentation: a GET of
// examplebucket/test.txt, valid for a day from 2013-05-24T00:00:00Z.
TEST(PresignedQuery, PublishedGetExample) {
  const SigningCredential credential{
      .accessKey = "AKIAIOSFODNN7EXAMPLE",
      .region = "us-east-1",
      .time = std::chrono::system_clock::time_point(std::chrono::seconds(1369353600))};
  const SigningKey key =
      signingKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1", "s3");
  const Address address{
      .scheme = Scheme::https, .host = "examplebucket.s3.amazonaws.com", .path = "/test.txt"};
  EXPECT_EQ(presignedQuery("GET", address, {}, credential, key, std::chrono::seconds(86400)),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2F"
            "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
            "X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

}  // namespace
}  // namespace objectstore
