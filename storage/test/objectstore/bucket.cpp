// The bucket operations: the bucket-exists check and bucket creation.
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_core.h"
#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/names.h"
#include "storage/test/objectstore/region_lookup.h"
#include "storage/test/objectstore/signer.h"

namespace objectstore {

namespace {

// An error without an S3 response counts as some other failure, so bucketExists passes it on
// instead of answering false.
bool isNoSuchBucket(const Error& error) {
  const ErrorResponse* response = error.s3Response();
  return response != nullptr && response->code == "NoSuchBucket";
}

std::string createBucketConfiguration(std::string_view region) {
  std::string body =
      "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<LocationConstraint>";
  body += region;
  body += "</LocationConstraint></CreateBucketConfiguration>";
  return body;
}

// Sends one creation request in path style and, on success, remembers the bucket's region in the
// core.
Status createBucketFor(ClientCore& core, std::string_view bucket, std::string_view region) {
  OperationRequest request{.method = "PUT",
                           .bucket = std::string(bucket),
                           .region = std::string(region),
                           .style = AddressStyle::path};
  // request.body is a bare pointer to this payload, so the owner is declared outside the branch
  // and lives until execute has returned.
  std::unique_ptr<BytesPayload> body;
  // The default region is asked for by sending no body; another region has to be named in the XML
  // configuration.
  if (region == kDefaultRegion) {
    request.payloadHash = std::string(kUnsignedPayload);
  } else {
    std::string configuration = createBucketConfiguration(region);
    // Both digests are taken before the configuration is moved into the payload below; afterwards
    // its text is gone.
    request.headers.add("Content-MD5", md5Base64(configuration));
    request.payloadHash = sha256Hex(configuration);
    body = std::make_unique<BytesPayload>(std::move(configuration));
    request.body = body.get();
  }

  Result<Response> answer = core.execute(request);
  if (!answer) return answer.error();
  discardBody(*answer);
  // Reached after a success only, so a refused creation leaves no region cached for the bucket.
  core.cacheRegion(bucket, std::string(region));
  return ok();
}

}  // namespace

Result<bool> Client::bucketExists(std::string_view bucket) {
  if (Status valid = checkBucketName(bucket, false); !valid) return valid.error();
  Result<Response> answer = core_->execute({.method = "HEAD",
                                            .bucket = std::string(bucket),
                                            .payloadHash = std::string(kEmptyPayloadSha256)});
  // Only 200 confirms the bucket; 204 and 206 are errors like any other answer. A lookup that
  // found no bucket ends here too: nothing more is sent.
  if (!answer) return isNoSuchBucket(answer.error()) ? Result<bool>(false) : answer.error();
  return true;
}

Status Client::makeBucket(std::string_view bucket, std::string_view region) {
  if (Status valid = checkBucketName(bucket, true); !valid) return valid;
  std::string requested(region);
  // The caller's region comes first, then the endpoint's fixed one, then the default: an empty
  // argument with a fixedRegion of "eu-west-1" asks for "eu-west-1".
  if (requested.empty()) requested = core_->endpoint().fixedRegion;
  if (requested.empty()) requested = kDefaultRegion;

  Status created = createBucketFor(*core_, bucket, requested);
  // A store in another region says which one in its error: try once more for that region.
  const ErrorResponse* error = created ? nullptr : created.error().s3Response();
  // The test looks at the caller's argument, not at requested, so a region taken from the endpoint
  // can still give way to the one the store names. A caller who named a region other than the
  // default gets the error back instead of a bucket elsewhere.
  if (error != nullptr && error->code == "AuthorizationHeaderMalformed" && !error->region.empty() &&
      (region.empty() || region == kDefaultRegion)) {
    // error points into created, which stays alive through this call. The second attempt's outcome
    // is final, whatever it is.
    return createBucketFor(*core_, bucket, error->region);
  }
  return created;
}

}  // namespace objectstore
