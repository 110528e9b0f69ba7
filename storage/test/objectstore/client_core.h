// What the operations are built on: one request of an operation taken through region resolution,
// addressing, signing and the retry loop, and the region cache. Internal to the client.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/objectstore/addressing.h"
#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_options.h"
#include "storage/test/objectstore/endpoint.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/retry.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {

// One request of an operation, before it is addressed, region-resolved and signed.
struct OperationRequest {
  std::string method;
  std::string bucket;
  std::string key;
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;          // the operation's own headers, signed
  std::string payloadHash;  // "X-Amz-Content-Sha256"
  Payload* body = nullptr;
  std::string region;  // named by the operation; otherwise the bucket's region
  AddressStyle style = AddressStyle::automatic;
  // With an aws-chunked form the body goes framed in chunks (each signed, for the signed forms).
  SignatureForm form = SignatureForm::authorizationHeader;
  // For the forms with a trailer: the checksum of the payload that it carries.
  std::optional<ChecksumAlgorithm> trailerChecksum;
  // The success statuses the operation takes; any other answer ends it with its error response.
  std::vector<int> accepted = {200};
  // Set: the request goes to a URL presigned for this long, its signature in the query and no
  // Authorization header; the payload is not signed (payloadHash is not used).
  std::optional<std::chrono::seconds> presignedFor;
};

class ClientCore {
 public:
  // The options' transport is set: Client::create makes the real one when none is given.
  ClientCore(Endpoint endpoint, Credentials credentials, ClientOptions options);

  // Sends one request through the retry loop: an answer with a status the request takes, or the
  // failure (an error answer's S3 error response among them).
  Result<Response> execute(const OperationRequest& request);

  const Endpoint& endpoint() const { return endpoint_; }
  std::optional<std::string> cachedRegion(std::string_view bucket) const;
  void cacheRegion(std::string_view bucket, std::string region);

 private:
  Result<std::string> regionFor(const OperationRequest& request);
  void prepareFirstSigningKey();
  Result<std::string> lookupRegion(std::string_view bucket);
  RegionVerdict regionRetry(std::string_view bucket, const ErrorResponse& error);
  // A request ready to send; an aws-chunked upload also holds the framed body the request reads.
  struct Prepared {
    Request request;
    std::unique_ptr<Payload> framedBody;
  };
  // Addresses and signs the request for region, with the time of the wall clock.
  Result<Prepared> signedRequest(const OperationRequest& request, std::string_view region) const;
  Prepared presignedRequest(const OperationRequest& request, std::string_view region) const;

  Endpoint endpoint_;
  Credentials credentials_;
  LockedGenerator generator_;
  SteadyClock steadyClock_;
  MonotonicClock& clock_;
  RandomSource& random_;
  WallClock wallClock_;
  std::optional<RunDeadline> deadline_;
  std::unique_ptr<Transport> transport_;
  mutable SigningKeyCache signingKeys_;

  mutable std::mutex regionsMutex_;
  std::map<std::string, std::string, std::less<>> regions_;  // the region cache, by bucket
};

}  // namespace objectstore
