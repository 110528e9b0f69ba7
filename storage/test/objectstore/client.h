// The object-store client: created once at start-up, used by every step for the whole run.
#pragma once

#include <chrono>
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
#include "storage/test/objectstore/endpoint.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/listing_page.h"
#include "storage/test/objectstore/retry.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {

// Static credentials: they never expire, so every request signs with the same values.
struct Credentials {
  std::string accessKey;
  std::string secretKey;
};

// What the client uses of the outside world; each left empty takes the real one.
struct ClientOptions {
  // HTTPS instead of plain HTTP; the trust anchors then come from the environment.
  bool tls = false;
  EnvironmentLookup environment;         // the process's: proxies and trust anchors
  std::unique_ptr<Transport> transport;  // libcurl with the default limits
  MonotonicClock* clock = nullptr;       // the steady clock: paces retries
  RandomSource* random = nullptr;        // the client's own generator, seeded at creation
  std::function<std::chrono::system_clock::time_point()> wallClock;  // signs requests
};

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
  // The body goes aws-chunked, each chunk signed in a chain from the seed signature.
  bool streaming = false;
  // The success statuses the operation takes; any other answer ends it with its error response.
  std::vector<int> accepted = {200};
};

class ObjectReader;

class Client {
 public:
  // Checks the endpoint's form and, with TLS, that the named trust anchors can be read: creation
  // sends nothing, resolves nothing, connects nowhere.
  static Result<std::unique_ptr<Client>> create(std::string_view endpoint, Credentials credentials,
                                                ClientOptions options = {});

  // True when the store confirms the bucket with 200, false when it says "NoSuchBucket".
  Result<bool> bucketExists(std::string_view bucket);
  // Creates the bucket, for region or (when empty) the client's default region.
  Status makeBucket(std::string_view bucket, std::string_view region);

  // Uploads the payload as one streaming-signed PutObject; a payload that can rewind is sent again
  // from its first byte on a new attempt.
  Status putObject(std::string_view bucket, std::string_view key, Payload& payload,
                   std::string_view contentType);
  // Checks the names and sends nothing: the first read of the handle sends the GetObject.
  Result<std::unique_ptr<ObjectReader>> getObject(std::string_view bucket, std::string_view key);

  // Lists the objects under prefix, recursively, handing on each entry as its page arrives; a
  // page is dropped before the next one is asked for. The error ends the listing.
  Status listObjects(std::string_view bucket, std::string_view prefix,
                     const std::function<void(const ListEntry&)>& onEntry);

  // DeleteObject: only 204 is success.
  Status removeObject(std::string_view bucket, std::string_view key);
  // HeadObject: success when the store has the object and its headers can be read.
  Status statObject(std::string_view bucket, std::string_view key);

  const Endpoint& endpoint() const { return endpoint_; }
  std::optional<std::string> cachedRegion(std::string_view bucket) const;

  // Sends one request through the retry loop: an answer with a status the request takes, or the
  // failure (an error answer's S3 error response among them).
  Result<Response> execute(const OperationRequest& request);

 private:
  Client(Endpoint endpoint, Credentials credentials, ClientOptions options);

  Result<std::string> regionFor(const OperationRequest& request);
  Result<std::string> lookupRegion(std::string_view bucket);
  void cacheRegion(std::string_view bucket, std::string region);
  RegionVerdict regionRetry(std::string_view bucket, const ErrorResponse& error);
  // A request ready to send; a streaming upload also holds the framed body the request reads.
  struct Prepared {
    Request request;
    std::unique_ptr<Payload> framedBody;
  };
  Prepared signedRequest(const OperationRequest& request, const Address& address,
                         std::string_view query, std::string_view region) const;
  Status createBucketFor(std::string_view bucket, std::string_view region);
  Result<ListPage> listPage(std::string_view bucket,
                            std::vector<std::pair<std::string, std::string>> query);

  Endpoint endpoint_;
  Credentials credentials_;
  LockedGenerator generator_;
  SteadyClock steadyClock_;
  MonotonicClock& clock_;
  RandomSource& random_;
  std::function<std::chrono::system_clock::time_point()> wallClock_;
  std::unique_ptr<Transport> transport_;
  mutable SigningKeyCache signingKeys_;

  mutable std::mutex regionsMutex_;
  std::map<std::string, std::string, std::less<>> regions_;  // the region cache, by bucket
};

}  // namespace objectstore
