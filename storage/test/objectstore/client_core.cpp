/*
 * Takes one request of an operation from its unsigned form to an answer. execute gives the retry
 * loop callbacks that resolve the region, sign and frame the request for it, and send the result,
 * so that a new attempt can carry a new signing time and another region. A bucket's region is kept
 * in a cache that a location lookup fills and a region error corrects; regionsMutex_ guards that
 * cache and is not held while a request is being sent.
 */
#include "storage/test/objectstore/client_core.h"

#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/region_lookup.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/uri_encoding.h"
#include "storage/test/objectstore/user_agent.h"

namespace objectstore {

namespace {

std::uint64_t nanosecondsSinceEpoch() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// clock_ and random_ may refer to this object's own steadyClock_ and generator_, which the class
// declares before them so that they are constructed first. A clock or random source given in the
// options is only referred to, so it must outlive the core.
ClientCore::ClientCore(Endpoint endpoint, Credentials credentials, ClientOptions options)
    : endpoint_(std::move(endpoint)),
      credentials_(std::move(credentials)),
      generator_(nanosecondsSinceEpoch()),
      clock_(options.clock != nullptr ? *options.clock : steadyClock_),
      random_(options.random != nullptr ? *options.random : generator_),
      wallClock_(options.wallClock ? std::move(options.wallClock)
                                   : [] { return std::chrono::system_clock::now(); }),
      deadline_(options.deadline),
      transport_(std::move(options.transport)) {
  prepareCrypto();  // once, here, rather than inside the first request
  prepareFirstSigningKey();
}

// The first request is signed for the endpoint's own region or, lacking one, for the region
// lookup's: its key is derived here rather than inside the first step. Derived for today by the
// system's clock; a client given another wall clock derives its own at its first request, since
// the key is kept for one date and region.
void ClientCore::prepareFirstSigningKey() {
  const std::string_view region =
      endpoint_.fixedRegion.empty() ? kDefaultRegion : std::string_view(endpoint_.fixedRegion);
  // The result is dropped, as the call is made to fill signingKeys_. The access key can stay
  // empty: a Signature Version 4 key is derived from the secret key, date, region and service.
  signingKeys_.get(credentials_.secretKey,
                   {.region = std::string(region), .time = std::chrono::system_clock::now()});
}

std::optional<std::string> ClientCore::cachedRegion(std::string_view bucket) const {
  std::lock_guard lock(regionsMutex_);
  auto entry = regions_.find(bucket);
  if (entry == regions_.end()) return std::nullopt;
  // Copied while the lock is held, so a later change of the entry does not reach the caller.
  return entry->second;
}

void ClientCore::cacheRegion(std::string_view bucket, std::string region) {
  std::lock_guard lock(regionsMutex_);
  regions_.insert_or_assign(std::string(bucket), std::move(region));
}

// The first source with an answer wins, and the network comes last. A fixed region is taken before
// the cache is consulted, so such an endpoint causes no lookup; a request without a bucket has
// nothing to look up and takes the default.
Result<std::string> ClientCore::regionFor(const OperationRequest& request) {
  if (!request.region.empty()) return request.region;
  if (!endpoint_.fixedRegion.empty()) return endpoint_.fixedRegion;
  if (request.bucket.empty()) return std::string(kDefaultRegion);
  if (std::optional<std::string> cached = cachedRegion(request.bucket)) return std::move(*cached);
  return lookupRegion(request.bucket);
}

// GetBucketLocation, signed for the default region. It has no retry loop of its own: it goes out
// while an attempt of the request that needs the region resolves it, so that request's loop
// judges its failure (another attempt for a retryable S3 code, the end of the operation for
// anything else).
Result<std::string> ClientCore::lookupRegion(std::string_view bucket) {
  const OperationRequest lookup{.method = "GET",
                                .bucket = std::string(bucket),
                                .query = {{"location", ""}},
                                .payloadHash = std::string(kEmptyPayloadSha256),
                                .style = AddressStyle::path};
  // Signed directly for the default region: going through execute would first ask regionFor for
  // this bucket's region, which is the very thing being looked up.
  Result<Prepared> prepared = signedRequest(lookup, kDefaultRegion);
  if (!prepared) return prepared.error();
  Result<Response> answer = transport_->send(prepared->request);
  if (!answer) return answer.error();
  Result<std::string> region = regionFromLookupAnswer(*answer, bucket);
  // Only a success is cached, so after a failure the next attempt asks again.
  if (region) cacheRegion(bucket, *region);
  return region;
}

RegionVerdict ClientCore::regionRetry(std::string_view bucket, const ErrorResponse& error) {
  if (!isRegionError(error.code)) return RegionVerdict::notApplicable;
  if (error.region.empty()) return RegionVerdict::endOperation;
  std::lock_guard lock(regionsMutex_);
  auto entry = regions_.find(bucket);
  // With us-east-1 cached, an error naming eu-west-1 rewrites the entry and gives retry; if the
  // same error comes back, the two are equal and the verdict is notApplicable, so a store that
  // keeps naming one region cannot cause endless region retries. A bucket without an entry has
  // nothing to correct.
  if (entry == regions_.end() || entry->second == error.region) return RegionVerdict::notApplicable;
  entry->second = error.region;
  return RegionVerdict::retry;
}

ClientCore::Prepared ClientCore::presignedRequest(const OperationRequest& request,
                                                  std::string_view region) const {
  const Address address = addressFor(endpoint_, request.bucket, request.key, region, request.style);
  // The wall clock is read once, so the key and the query are made for the same time even around
  // midnight.
  const SigningCredential credential{
      .accessKey = credentials_.accessKey, .region = std::string(region), .time = wallClock_()};
  const std::string query =
      presignedQuery(request.method, address, request.query, credential,
                     signingKeys_.get(credentials_.secretKey, credential), *request.presignedFor);
  Prepared prepared;
  prepared.request = {
      .method = request.method, .url = requestUrl(address, query), .body = request.body};
  // These headers are added after the query is signed and are not passed to presignedQuery; a
  // presigned URL is signed without the caller's own headers.
  prepared.request.headers.add("Host", address.host);
  prepared.request.headers.add("User-Agent", std::string(kUserAgent));
  for (const auto& [name, value] : request.headers.fields())
    prepared.request.headers.add(name, value);
  return prepared;
}

Result<ClientCore::Prepared> ClientCore::signedRequest(const OperationRequest& request,
                                                       std::string_view region) const {
  if (request.presignedFor) return presignedRequest(request, region);
  const Address address = addressFor(endpoint_, request.bucket, request.key, region, request.style);
  UnsignedRequest operation{.method = request.method,
                            .query = canonicalQuery(request.query),
                            .headers = request.headers,
                            .payloadHash = request.payloadHash,
                            .form = request.form};
  // Added before sign, which therefore sees this header along with the operation's own.
  operation.headers.add("User-Agent", std::string(kUserAgent));
  const SigningCredential credential{
      .accessKey = credentials_.accessKey, .region = std::string(region), .time = wallClock_()};
  Result<SignedRequest> signed_ =
      sign(operation, address, credential, signingKeys_.get(credentials_.secretKey, credential));
  if (!signed_) return signed_.error();

  Prepared prepared;
  prepared.request = {.method = std::move(signed_->method),
                      .url = requestUrl(address, signed_->query),
                      .headers = std::move(signed_->headers),
                      .body = request.body};
  if (isAwsChunked(request.form)) {
    // An aws-chunked form needs a body, as the pointer is dereferenced unchecked. The framed body
    // reads through this reference, so the caller's payload must stay alive until the send is
    // over.
    Payload& payload = *request.body;
    prepared.framedBody = std::make_unique<ChunkedBody>(
        ChunkFraming{.signing = std::move(signed_->chunks),
                     .trailerChecksum = request.trailerChecksum},
        payload.length(),
        [&payload](char* buffer, std::size_t size) { return payload.read(buffer, size); });
    // Points to the heap object that framedBody owns, so it stays valid when Prepared is moved.
    prepared.request.body = prepared.framedBody.get();
  }
  return prepared;
}

Result<Response> ClientCore::execute(const OperationRequest& request) {
  // Shared by the callbacks: prepare fills it and send reads it, so prepare must succeed before
  // each send. Assigning a new one also frees the framed body of the attempt before.
  Prepared prepared;
  // The body given here is the caller's payload rather than the framed one, whose canRewind() is
  // false; each prepare frames the payload anew.
  RetryableRequest attempts{
      .bucket = request.bucket,
      .key = request.key,
      .body = request.body,
      .resolveRegion = [&] { return regionFor(request); },
      .prepare = [&](std::string_view region) -> Status {
        Result<Prepared> signed_ = signedRequest(request, region);
        if (!signed_) return signed_.error();
        prepared = std::move(signed_).value();
        return ok();
      },
      .send = [&] { return transport_->send(prepared.request); },
      .accepted = request.accepted,
  };
  // With a fixed region regionFor does not consult the cache, so correcting an entry could not
  // change the next attempt.
  if (endpoint_.fixedRegion.empty()) {
    attempts.regionRetry = [&](const ErrorResponse& error) {
      return regionRetry(request.bucket, error);
    };
  }
  return runWithRetries({clock_, random_, deadline_}, attempts);
}

}  // namespace objectstore
