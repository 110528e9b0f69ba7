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
}

std::optional<std::string> ClientCore::cachedRegion(std::string_view bucket) const {
  std::lock_guard lock(regionsMutex_);
  auto entry = regions_.find(bucket);
  if (entry == regions_.end()) return std::nullopt;
  return entry->second;
}

void ClientCore::cacheRegion(std::string_view bucket, std::string region) {
  std::lock_guard lock(regionsMutex_);
  regions_.insert_or_assign(std::string(bucket), std::move(region));
}

Result<std::string> ClientCore::regionFor(const OperationRequest& request) {
  if (!request.region.empty()) return request.region;
  if (!endpoint_.fixedRegion.empty()) return endpoint_.fixedRegion;
  if (request.bucket.empty()) return std::string(kDefaultRegion);
  if (std::optional<std::string> cached = cachedRegion(request.bucket)) return std::move(*cached);
  return lookupRegion(request.bucket);
}

// GetBucketLocation, signed for the default region and sent once, outside the retry loop.
Result<std::string> ClientCore::lookupRegion(std::string_view bucket) {
  OperationRequest lookup{.method = "GET",
                          .bucket = std::string(bucket),
                          .query = {{"location", ""}},
                          .payloadHash = std::string(kEmptyPayloadSha256),
                          .style = AddressStyle::path};
  Address address = addressFor(endpoint_, bucket, "", kDefaultRegion, AddressStyle::path);
  std::string query = canonicalQuery(lookup.query);
  Result<Response> answer =
      transport_->send(signedRequest(lookup, address, query, kDefaultRegion).request);
  if (!answer) return answer.error();
  Result<std::string> region = regionFromLookupAnswer(*answer, bucket);
  if (region) cacheRegion(bucket, *region);
  return region;
}

RegionVerdict ClientCore::regionRetry(std::string_view bucket, const ErrorResponse& error) {
  if (!isRegionError(error.code)) return RegionVerdict::notApplicable;
  if (error.region.empty()) return RegionVerdict::endOperation;
  std::lock_guard lock(regionsMutex_);
  auto entry = regions_.find(bucket);
  if (entry == regions_.end() || entry->second == error.region) return RegionVerdict::notApplicable;
  entry->second = error.region;
  return RegionVerdict::retry;
}

ClientCore::Prepared ClientCore::signedRequest(const OperationRequest& request,
                                               const Address& address, std::string_view query,
                                               std::string_view region) const {
  const auto now = wallClock_();
  SigningRequest signing{.method = request.method,
                         .path = address.path,
                         .query = std::string(query),
                         .headers = {{"Host", address.host},
                                     {"User-Agent", std::string(kUserAgent)},
                                     {"X-Amz-Content-Sha256", request.payloadHash},
                                     {"X-Amz-Date", amzDate(now)}},
                         .payloadHash = request.payloadHash,
                         .region = std::string(region),
                         .time = now,
                         .accessKey = credentials_.accessKey,
                         .secretKey = credentials_.secretKey,
                         .keys = &signingKeys_};
  const std::size_t commonHeaders = signing.headers.size();
  for (const auto& [name, value] : request.headers.fields())
    signing.headers.emplace_back(name, value);

  Prepared prepared;
  prepared.request = {
      .method = request.method, .url = requestUrl(address, query), .body = request.body};
  std::string authorization;
  if (request.streaming) {
    StreamingSignature signature = signStreaming(signing);
    authorization = std::move(signature.authorization);
    Payload& payload = *request.body;
    prepared.framedBody = std::make_unique<ChunkedBody>(
        std::move(signature.chunks), payload.length(),
        [&payload](char* buffer, std::size_t size) { return payload.read(buffer, size); });
    prepared.request.body = prepared.framedBody.get();
  } else {
    authorization = sign(signing).authorization;
  }
  for (std::size_t i = 0; i < commonHeaders; ++i) {
    prepared.request.headers.add(signing.headers[i].first, signing.headers[i].second);
  }
  prepared.request.headers.add("Authorization", std::move(authorization));
  for (const auto& [name, value] : request.headers.fields())
    prepared.request.headers.add(name, value);
  return prepared;
}

Result<Response> ClientCore::execute(const OperationRequest& request) {
  Prepared prepared;
  RetryableRequest attempts{
      .bucket = request.bucket,
      .key = request.key,
      .rewindable = request.body == nullptr || request.body->canRewind(),
      .resolveRegion = [&] { return regionFor(request); },
      .prepare =
          [&](std::string_view region) {
            Address address =
                addressFor(endpoint_, request.bucket, request.key, region, request.style);
            prepared = signedRequest(request, address, canonicalQuery(request.query), region);
          },
      .send = [&] { return transport_->send(prepared.request); },
      .accepted = request.accepted,
  };
  if (request.body != nullptr) attempts.rewind = [&] { return request.body->rewind(); };
  if (endpoint_.fixedRegion.empty()) {
    attempts.regionRetry = [&](const ErrorResponse& error) {
      return regionRetry(request.bucket, error);
    };
  }
  return runWithRetries({clock_, random_, deadline_}, attempts);
}

}  // namespace objectstore
