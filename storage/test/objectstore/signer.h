// AWS Signature Version 4 for S3 requests: a pure function of the request, its address, the
// credential and the signing key. Nothing here does I/O or reads a clock: the caller passes the
// time in, and signs every attempt afresh, with a new time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/objectstore/addressing.h"
#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"

namespace objectstore {

inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kStreamingPayload = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
inline constexpr std::string_view kStreamingTrailerPayload =
    "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER";
inline constexpr std::string_view kUnsignedTrailerPayload = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
inline constexpr std::size_t kStreamingChunkSize = 65536;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;
using SigningKey = Sha256Mac;

// What a signature covers and where it goes. Each form is one branch of sign(). A presigned URL
// (the signature in the query, the payload unsigned) is presignedQuery() below.
enum class SignatureForm {
  // One signature over the request and its payload hash, in "Authorization".
  authorizationHeader,
  // aws-chunked: the seed signature in "Authorization" ("content-type" left out of it, parts
  // joined by a bare ","), each chunk of the body then signed in a chain from it.
  signedChunks,
  // aws-chunked with a trailer after the final chunk: "Authorization" as for signedChunks, the
  // chunks and the trailer unsigned.
  unsignedChunksWithTrailer,
  // signedChunks, then a trailer after the final chunk, signed last in the chain.
  signedChunksWithTrailer,
};

// True for the forms whose body is aws-chunked.
bool isAwsChunked(SignatureForm form);

// A request as its operation forms it, before signing: none of the headers the signer sets
// (Host, X-Amz-Date, X-Amz-Content-Sha256, Authorization) may be on it.
struct UnsignedRequest {
  std::string method;  // "GET", "PUT", ...
  std::string query;   // already canonical (canonicalQuery); "" for none
  Headers headers;     // the operation's own and "User-Agent", in the order they are sent
  // The body's SHA-256, kUnsignedPayload, or for an aws-chunked body the name of its form
  // (kStreamingPayload, kStreamingTrailerPayload, kUnsignedTrailerPayload).
  std::string payloadHash;
  SignatureForm form = SignatureForm::authorizationHeader;
};

// What the "Credential" of a signature names: the access key, and the scope (the date of the
// signing time, the region, the service) that the signing key must have been derived for.
struct SigningCredential {
  std::string accessKey;
  std::string region;
  std::chrono::system_clock::time_point time;  // also "X-Amz-Date"
  std::string service = "s3";
};

// The state the aws-chunked body needs to sign its chunks.
struct ChunkSigningContext {
  SigningKey key{};
  std::string amzDate;
  std::string scope;
  std::string seedSignature;  // the request's signature, which the first chunk chains to
};

// The request as it is sent.
struct SignedRequest {
  std::string method;
  std::string query;  // as sent
  // Host first; then the headers that are never signed ("User-Agent"); then X-Amz-Content-Sha256,
  // X-Amz-Date and Authorization; then the rest of the operation's headers, in their order.
  Headers headers;
  // Set for the forms whose chunks are signed: signedChunks, signedChunksWithTrailer.
  std::optional<ChunkSigningContext> chunks;
};

// Signs the request for its address. The key is the one derived for the credential's scope
// (signingKey(), or a SigningKeyCache). A request that already carries one of the headers the
// signer sets is refused (names compare without regard to case).
Result<SignedRequest> sign(const UnsignedRequest& request, const Address& address,
                           const SigningCredential& credential, const SigningKey& key);

// "YYYYMMDDTHHMMSSZ" in UTC, for any instant the clock can hold (before 1970 included).
std::string amzDate(std::chrono::system_clock::time_point t);

// "date8/region/service/aws4_request".
std::string credentialScope(std::string_view date8, std::string_view region,
                            std::string_view service);

// Signing keys change only with the date and the region: each is derived once and kept. Safe for
// use from several threads.
class SigningKeyCache {
 public:
  // The key for the credential's scope.
  SigningKey get(std::string_view secretKey, const SigningCredential& credential);

 private:
  std::mutex mutex_;
  std::string scope_;  // the credential scope of the kept key; empty before the first
  SigningKey key_{};
};

// A presigned request's query string: the operation's own parameters and the signature's
// (X-Amz-Algorithm, X-Amz-Credential, X-Amz-Date, X-Amz-Expires, X-Amz-SignedHeaders "host") in
// canonical order, then "X-Amz-Signature". Only the host is signed and the payload is not, so
// whoever holds the URL can send the request, until it expires, with no credentials of its own.
std::string presignedQuery(std::string_view method, const Address& address,
                           std::vector<std::pair<std::string, std::string>> query,
                           const SigningCredential& credential, const SigningKey& key,
                           std::chrono::seconds expires);

// The signing stages, each visible to tests.

// A request as the canonical request sees it: every header it carries when signed.
struct CanonicalParts {
  std::string method;
  std::string path = "/";  // canonical path, already encoded (encodePath); "" is taken as "/"
  std::string query;       // already canonical; "" for none
  HeaderFields headers;
  std::string payloadHash;  // the value of "X-Amz-Content-Sha256" (or the body's SHA-256)
  SignatureForm form = SignatureForm::authorizationHeader;  // what is left out of the signature
};

// Signed header names: lower case, sorted, joined by ";". Left out: "authorization",
// "user-agent" and "accept-encoding", and for an aws-chunked body "content-type".
std::string signedHeaderNames(const CanonicalParts& parts);
std::string canonicalRequest(const CanonicalParts& parts);
// "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + hex SHA-256 of the canonical request.
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText);
// HMAC chain "AWS4"+secret -> date8 -> region -> service -> "aws4_request".
SigningKey signingKey(std::string_view secretKey, std::string_view date8, std::string_view region,
                      std::string_view service);
// Lower-case hex HMAC-SHA256 of the string to sign: 64 digits.
std::string signature(const SigningKey& key, std::string_view stringToSignText);

// Signature of one chunk (the final, empty chunk included), chained to the previous signature
// (the seed signature for the first chunk). String to sign: "AWS4-HMAC-SHA256-PAYLOAD\n" +
// amzDate + "\n" + scope + "\n" + previous + "\n" + SHA-256("") + "\n" + SHA-256(chunk).
std::string chunkSignature(const SigningKey& key, std::string_view amzDate, std::string_view scope,
                           std::string_view previousSignature, std::string_view chunkBytes);

// Signature of the trailer that follows the final chunk, chained to the final chunk's signature.
// String to sign: "AWS4-HMAC-SHA256-TRAILER\n" + amzDate + "\n" + scope + "\n" + previous + "\n" +
// SHA-256(trailer text), the trailer text being each of its fields as "name:value\n".
std::string trailerSignature(const SigningKey& key, std::string_view amzDate,
                             std::string_view scope, std::string_view previousSignature,
                             std::string_view trailerText);

}  // namespace objectstore
