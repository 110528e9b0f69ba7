// The aws-chunked forms with a trailer after the final chunk: the signer and the framed body on
// AWS's published trailer example (typed in below as literals), on this system's own uploads
// (values computed apart from this code, with HMAC-SHA256 in another language), and the framed
// length of every framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/uri_encoding.h"

namespace objectstore {
namespace {

std::chrono::system_clock::time_point unixTime(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The framed body read to its end through a buffer of bufferSize bytes.
std::string readAll(ChunkedBody& body, std::size_t bufferSize) {
  std::string out;
  std::vector<char> buffer(bufferSize);
  for (;;) {
    auto n = body.read(buffer.data(), buffer.size());
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (!n.ok() || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// AWS S3 API reference, "Signature Calculations for the Authorization Header: Including Trailing
// Headers": 66560 bytes of "a" in 64 KiB chunks, path style, x-amz-checksum-crc32c in the trailer,
// 20130524T000000Z. Its request carries no Content-Length among the signed headers.
TEST(TrailerSigning, PublishedExample) {
  const CanonicalParts parts{
      .method = "PUT",
      .path = encodePath("/examplebucket/chunkObject.txt"),
      .headers = {{"Host", "s3.amazonaws.com"},
                  {"x-amz-date", "20130524T000000Z"},
                  {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                  {"x-amz-content-sha256", std::string(kStreamingTrailerPayload)},
                  {"Content-Encoding", "aws-chunked"},
                  {"x-amz-decoded-content-length", "66560"},
                  {"x-amz-trailer", "x-amz-checksum-crc32c"}},
      .payloadHash = std::string(kStreamingTrailerPayload),
      .form = SignatureForm::signedChunksWithTrailer};
  EXPECT_EQ(canonicalRequest(parts),
            R"v(PUT
/examplebucket/chunkObject.txt

content-encoding:aws-chunked
host:s3.amazonaws.com
x-amz-content-sha256:STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER
x-amz-date:20130524T000000Z
x-amz-decoded-content-length:66560
x-amz-storage-class:REDUCED_REDUNDANCY
x-amz-trailer:x-amz-checksum-crc32c

content-encoding;host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length;x-amz-storage-class;x-amz-trailer
STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER)v");
  EXPECT_EQ(stringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request",
                         canonicalRequest(parts)),
            R"v(AWS4-HMAC-SHA256
20130524T000000Z
20130524/us-east-1/s3/aws4_request
44d48b8c2f70eae815a0198cc73d7a546a73a93359c070abbaa5e6c7de112559)v");

  UnsignedRequest request{.method = "PUT",
                          .payloadHash = std::string(kStreamingTrailerPayload),
                          .form = SignatureForm::signedChunksWithTrailer};
  request.headers.add("x-amz-storage-class", "REDUCED_REDUNDANCY");
  request.headers.add("Content-Encoding", "aws-chunked");
  request.headers.add("x-amz-decoded-content-length", "66560");
  request.headers.add("x-amz-trailer", "x-amz-checksum-crc32c");
  const SigningKey key =
      signingKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1", "s3");
  Result<SignedRequest> signed_ = sign(
      request, {.host = "s3.amazonaws.com", .path = encodePath("/examplebucket/chunkObject.txt")},
      {.accessKey = "AKIAIOSFODNN7EXAMPLE", .region = "us-east-1", .time = unixTime(1369353600)},
      key);
  ASSERT_TRUE(signed_.ok()) << signed_.error().text();
  const std::string seed = "106e2a8a18243abcf37539882f36619c00e2dfc72633413f02d3b74544bfeb8e";
  EXPECT_EQ(signed_->headers.get("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=content-encoding;host;x-amz-content-sha256;x-amz-date;"
            "x-amz-decoded-content-length;x-amz-storage-class;x-amz-trailer,"
            "Signature=" +
                seed);
  EXPECT_EQ(signed_->headers.get("X-Amz-Content-Sha256"),
            "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER");
  ASSERT_TRUE(signed_->chunks.has_value());
  const ChunkSigningContext& c = *signed_->chunks;
  EXPECT_EQ(c.seedSignature, seed);

  const std::string payload(66560, 'a');
  const std::string sig1 = "b474d8862b1487a5145d686f57f013e54db672cee1c953b3010fb58501ef5aa2";
  const std::string sig2 = "1c1344b170168f8e65b41376b44b20fe354e373826ccbbe2c1d40a8cae51e5c7";
  const std::string sig3 = "2ca2aba2005185cf7159c6277faf83795951dd77a3a99e6e65d5c9f85863f992";
  const std::string trailerSig = "d81f82fc3505edab99d459891051a732e8730629a2e4a59689829ca17fe2e435";
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, seed, payload.substr(0, 65536)), sig1);
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, sig1, payload.substr(65536)), sig2);
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, sig2, ""), sig3);
  EXPECT_EQ(trailerSignature(c.key, c.amzDate, c.scope, sig3, "x-amz-checksum-crc32c:sOO8/Q==\n"),
            trailerSig);

  const std::string expectedBody =
      "10000;chunk-signature=" + sig1 + "\r\n" + payload.substr(0, 65536) + "\r\n" +
      "400;chunk-signature=" + sig2 + "\r\n" + payload.substr(65536) + "\r\n" +
      "0;chunk-signature=" + sig3 + "\r\n" + "x-amz-checksum-crc32c:sOO8/Q==\r\n" +
      "x-amz-trailer-signature:" + trailerSig + "\r\n\r\n";
  ASSERT_EQ(expectedBody.size(), 66946U);
  const ChunkFraming framing{.signing = c, .trailerChecksum = ChecksumAlgorithm::crc32c};
  EXPECT_EQ(chunkedBodyLength(payload.size(), framing), 66946U);

  // Whole payload in view, read through a 64 KiB buffer as the transport does.
  ChunkedBody framed(framing, payload);
  EXPECT_EQ(framed.length(), 66946U);
  EXPECT_EQ(readAll(framed, 65536), expectedBody);

  // A source that hands out 1000 bytes at a time, read through an odd-sized buffer: the checksum
  // is fed piece by piece.
  std::size_t offset = 0;
  ChunkedBody streamed(framing, payload.size(), [&](char* out, std::size_t size) {
    const std::size_t n = std::min({size, std::size_t{1000}, payload.size() - offset});
    payload.copy(out, n, offset);
    offset += n;
    return Result<std::size_t>(n);
  });
  EXPECT_EQ(readAll(streamed, 777), expectedBody);
}

// This system's trailer uploads of 256 bytes, in both forms: what is signed and sent, and every
// byte of the body.
TEST(TrailerSigning, UploadFramingOfBothForms) {
  const std::string payload(256, 'x');
  const std::string trailer = "x-amz-checksum-crc32:c+4aEA==\r\n";
  const struct {
    const char* name;
    SignatureForm form;
    std::string_view payloadHash;
    const char* seed;
    std::string body;
  } uploads[] = {
      {"unsigned chunks", SignatureForm::unsignedChunksWithTrailer, kUnsignedTrailerPayload,
       "4fb243f38ac206ceeba73b4409073c0bd41d5f7b6d2de90fe1af0016fb61bc28",
       "100\r\n" + payload + "\r\n0\r\n" + trailer + "\r\n"},
      {"signed chunks", SignatureForm::signedChunksWithTrailer, kStreamingTrailerPayload,
       "40733138dceac56217effa603aeea3de552d1a4444e764b1d975df928fcf2ba3",
       "100;chunk-signature=de3179420c3c47c74e20724f1e062e1da6f16dfce8c0950c9c718a206602b563\r\n" +
           payload +
           "\r\n0;chunk-signature="
           "07d49310f7f859c87ee9bf2fbb7c3d8f3397b4f77f2034dda62461f449075d33\r\n" +
           trailer +
           "x-amz-trailer-signature:"
           "c62ef219d701d7059fd7f3c6c2d4b537b6db4287f453af6197631a1f4c9dc35b\r\n\r\n"},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.name);
    UnsignedRequest request{
        .method = "PUT", .payloadHash = std::string(u.payloadHash), .form = u.form};
    request.headers.add("Content-Type", "text/plain");
    request.headers.add("Content-Encoding", "aws-chunked");
    request.headers.add("X-Amz-Decoded-Content-Length", "256");
    request.headers.add("X-Amz-Sdk-Checksum-Algorithm", "CRC32");
    request.headers.add("X-Amz-Trailer", "x-amz-checksum-crc32");
    request.headers.add("User-Agent", "ExampleClient/1.0");
    Result<SignedRequest> signed_ =
        sign(request,
             {.host = "store.example:9000", .path = encodePath("/crud-test/demo/1797742800.txt")},
             {.accessKey = "AKIDEXAMPLE", .region = "us-east-1", .time = unixTime(1797742800)},
             signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20261220", "us-east-1", "s3"));
    ASSERT_TRUE(signed_.ok()) << signed_.error().text();
    const HeaderFields sent = {
        {"Host", "store.example:9000"},
        {"User-Agent", "ExampleClient/1.0"},
        {"X-Amz-Content-Sha256", std::string(u.payloadHash)},
        {"X-Amz-Date", "20261220T050000Z"},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/us-east-1/s3/aws4_request,"
         "SignedHeaders=content-encoding;host;x-amz-content-sha256;x-amz-date;"
         "x-amz-decoded-content-length;x-amz-sdk-checksum-algorithm;x-amz-trailer,"
         "Signature=" +
             std::string(u.seed)},
        {"Content-Type", "text/plain"},
        {"Content-Encoding", "aws-chunked"},
        {"X-Amz-Decoded-Content-Length", "256"},
        {"X-Amz-Sdk-Checksum-Algorithm", "CRC32"},
        {"X-Amz-Trailer", "x-amz-checksum-crc32"}};
    EXPECT_EQ(signed_->headers.fields(), sent);
    // The unsigned form has no chain to carry on; the signed one chains from the seed.
    EXPECT_EQ(signed_->chunks.has_value(), u.form == SignatureForm::signedChunksWithTrailer);

    ChunkedBody framed(
        ChunkFraming{.signing = signed_->chunks, .trailerChecksum = ChecksumAlgorithm::crc32},
        payload);
    EXPECT_EQ(framed.length(), u.body.size());
    EXPECT_EQ(readAll(framed, 512), u.body);
  }
}

// length() is what the Content-Length header says: it must be the framed body's size, for every
// framing and for payloads about the chunk size.
TEST(TrailerSigning, LengthIsTheFramedSizeOfEveryFraming) {
  const ChunkSigningContext signing{SigningKey{}, "20261220T050000Z", "scope", "seed"};
  const struct {
    const char* name;
    ChunkFraming framing;
  } framings[] = {
      {"signed", {.signing = signing}},
      {"unsigned, crc32", {.trailerChecksum = ChecksumAlgorithm::crc32}},
      {"unsigned, crc64nvme", {.trailerChecksum = ChecksumAlgorithm::crc64nvme}},
      {"signed, crc32c", {.signing = signing, .trailerChecksum = ChecksumAlgorithm::crc32c}},
      {"signed, crc64nvme", {.signing = signing, .trailerChecksum = ChecksumAlgorithm::crc64nvme}},
  };
  for (const auto& f : framings) {
    for (std::size_t size : {0, 1, 15, 16, 256, 65535, 65536, 65537, 200000}) {
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(size) + " bytes");
      const std::string payload(size, 'p');
      ChunkedBody framed(f.framing, payload);
      const std::uint64_t length = framed.length();
      EXPECT_EQ(readAll(framed, 4096).size(), length);
    }
  }
}

}  // namespace
}  // namespace objectstore
