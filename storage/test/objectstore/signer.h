// AWS Signature Version 4 for S3 requests: a pure function of the request, the credentials, the
// region and the time. Nothing here does I/O or reads a clock; the caller passes the time in.
//
// Contract with the caller (what "headers as the request holds them at signing time" means):
//   1. Take t from the wall clock once; dateHeader = amzDate(t).
//   2. Add to the request, before signing: "Host" (the host as addressed), "X-Amz-Date"
//      (dateHeader) and "X-Amz-Content-Sha256" (the payload hash), plus the operation's headers.
//      The signer signs what it is given; it adds nothing to the canonical headers itself.
//   3. sign() (or signStreaming()) with the same t and payload hash; add "Authorization" from the
//      result. Headers added later ("Content-Length" by the HTTP client, "Cookie") are not signed.
//   A new attempt of a request is signed afresh, with a new t.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/objectstore/digest.h"

namespace objectstore {

inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kStreamingPayload = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
inline constexpr std::size_t kStreamingChunkSize = 65536;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;
using SigningKey = Sha256Mac;

// "YYYYMMDDTHHMMSSZ" in UTC, for any instant the clock can hold (before 1970 included).
std::string amzDate(std::chrono::system_clock::time_point t);

// "date8/region/service/aws4_request".
std::string credentialScope(std::string_view date8, std::string_view region,
                            std::string_view service);

// Signing keys change only with the date and the region: each is derived once and kept. Safe for
// use from several threads.
class SigningKeyCache {
 public:
  SigningKey get(std::string_view secretKey, std::string_view date8, std::string_view region,
                 std::string_view service);

 private:
  std::mutex mutex_;
  std::string scope_;  // "date8/region/service" of the kept key; empty before the first
  SigningKey key_{};
};

struct SigningRequest {
  std::string method;      // "GET", "PUT", ...
  std::string path = "/";  // canonical path, already encoded (encodePath); "" is taken as "/"
  std::string query;       // canonical query, already canonical (canonicalQuery); "" for none
  HeaderFields headers;    // as the request holds them when signed, see the contract above
  // Lower-case names left out of the signature besides "authorization", "user-agent" and
  // "accept-encoding" (which are always left out).
  std::vector<std::string> unsignedHeaders;
  std::string payloadHash;  // the value of "X-Amz-Content-Sha256" (or the body's SHA-256)
  std::string region;
  std::string service = "s3";
  std::chrono::system_clock::time_point time;  // signing time; "X-Amz-Date" must be amzDate(time)
  std::string accessKey;
  std::string secretKey;
  SigningKeyCache* keys = nullptr;  // when set, the signing key comes from it
};

// The signing stages, each visible to tests.

// Signed header names: lower case, sorted, joined by ";".
std::string signedHeaders(const SigningRequest& request);
std::string canonicalRequest(const SigningRequest& request);
// "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + hex SHA-256 of the canonical request.
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText);
// HMAC chain "AWS4"+secret -> date8 -> region -> service -> "aws4_request".
SigningKey signingKey(std::string_view secretKey, std::string_view date8, std::string_view region,
                      std::string_view service);
// Lower-case hex HMAC-SHA256 of the string to sign: 64 digits.
std::string signature(const SigningKey& key, std::string_view stringToSignText);

// What sign() gives the caller to put on the request.
struct SignedHeaders {
  std::string amzDate;        // "X-Amz-Date" (already on the request, see the contract)
  std::string authorization;  // "Authorization"
};

// Authorization parts joined by ", ": the form of every ordinary request.
SignedHeaders sign(const SigningRequest& request);

// The state the aws-chunked body needs to sign its chunks.
struct ChunkSigningContext {
  SigningKey key{};
  std::string amzDate;
  std::string scope;
  std::string seedSignature;  // the request's signature, which the first chunk chains to
};

struct StreamingSignature {
  std::string amzDate;
  std::string authorization;  // parts joined by a bare ","
  ChunkSigningContext chunks;
};

// The seed signature of a streaming upload. Same stages as sign(); the payload hash should be
// kStreamingPayload, and "content-type" is left out of the signature in addition to
// request.unsignedHeaders (the streaming upload form of this client).
StreamingSignature signStreaming(const SigningRequest& request);

// Signature of one chunk (the final, empty chunk included), chained to the previous signature
// (the seed signature for the first chunk). String to sign: "AWS4-HMAC-SHA256-PAYLOAD\n" +
// amzDate + "\n" + scope + "\n" + previous + "\n" + SHA-256("") + "\n" + SHA-256(chunk).
std::string chunkSignature(const SigningKey& key, std::string_view amzDate, std::string_view scope,
                           std::string_view previousSignature, std::string_view chunkBytes);

// Length of the aws-chunked body for a payload of that many bytes (65536-byte chunks): per data
// chunk of s bytes, hex digits of s + 85 + s; the final chunk 86. 256 -> 430, 140 -> 313.
std::uint64_t streamingBodyLength(std::uint64_t payloadLength);

}  // namespace objectstore
