// The object-store client: created once at start-up, used by every step for the whole run. This
// header is what the steps see: the operations and what they return.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/checksum.h"
#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/list_entry.h"
#include "storage/test/objectstore/payload.h"

namespace objectstore {

// Static credentials: they never expire, so every request signs with the same values.
struct Credentials {
  std::string accessKey;
  std::string secretKey;
};

// How an upload's aws-chunked body is signed when a trailer after its final chunk carries the
// payload's checksum: only the request ("STREAMING-UNSIGNED-PAYLOAD-TRAILER"), or also each chunk
// and the trailer, in a chain ("STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER").
enum class TrailerSigning { unsignedChunks, signedChunks };

// A part of a multipart upload, as its completion names it.
struct UploadedPart {
  int number = 0;
  std::string etag;  // as the store gave it, quotes included
};

// What the program chooses for a client.
struct ClientSettings {
  // HTTPS instead of plain HTTP; the trust anchors then come from the environment.
  bool tls = false;
  // When every operation must be over: the retry loop and the transport end their waits by then.
  // None: each attempt has its full limits.
  std::optional<RunDeadline> deadline;
};

// The settings and what the client uses of the outside world, for tests and benchmarks
// (client_options.h).
struct ClientOptions;
class ClientCore;

// A download. Reads deliver the object's bytes in order, then 0 for the end of data. The
// GetObject goes out at the first read; close ends the exchange, abandoning whatever is still in
// flight.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  virtual void close() = 0;
  // The answer's headers, once a read has had the answer; none before.
  virtual const Headers& headers() const = 0;
};

class Client {
 public:
  // Checks the endpoint's form and, with TLS, that the named trust anchors can be read: creation
  // sends nothing, resolves nothing, connects nowhere.
  static Result<std::unique_ptr<Client>> create(std::string_view endpoint, Credentials credentials,
                                                ClientSettings settings = {});
  // The same with seams in place of the outside world.
  static Result<std::unique_ptr<Client>> create(std::string_view endpoint, Credentials credentials,
                                                ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // True when the store confirms the bucket with 200, false when it says "NoSuchBucket".
  Result<bool> bucketExists(std::string_view bucket);
  // Creates the bucket, for region or (when empty) the client's default region.
  Status makeBucket(std::string_view bucket, std::string_view region);

  // Uploads the payload as one streaming-signed PutObject; a payload that can rewind is sent again
  // from its first byte on a new attempt.
  Status putObject(std::string_view bucket, std::string_view key, Payload& payload,
                   std::string_view contentType);
  // Uploads the payload as one aws-chunked PutObject whose trailer carries its checksum, computed
  // as the chunks are sent, and names the algorithm in x-amz-sdk-checksum-algorithm. As above, a
  // payload that can rewind is sent again on a new attempt.
  Status putObjectWithTrailer(std::string_view bucket, std::string_view key, Payload& payload,
                              std::string_view contentType, ChecksumAlgorithm algorithm,
                              TrailerSigning signing);
  // Uploads bytes held in memory as one PutObject signed over their SHA-256, without chunk
  // framing, with the caller's headers besides (a checksum, say). Returns the answer's headers.
  Result<Headers> putObject(std::string_view bucket, std::string_view key, std::string_view bytes,
                            std::string_view contentType, const Headers& extra);
  // Checks the names and sends nothing: the first read of the handle sends the GetObject, with
  // the caller's headers when given (a range, a checksum mode).
  Result<std::unique_ptr<ObjectReader>> getObject(std::string_view bucket, std::string_view key,
                                                  Headers extra = {});

  // Lists the objects under prefix, recursively, handing on each entry as its page arrives; a
  // page is dropped before the next one is asked for. The error ends the listing.
  Status listObjects(std::string_view bucket, std::string_view prefix,
                     const std::function<void(const ListEntry&)>& onEntry);

  // The download, or an upload of bytes held in memory, through a URL presigned for `expires`:
  // the signature in the query, no Authorization header, the payload unsigned.
  Result<std::unique_ptr<ObjectReader>> getObjectPresigned(std::string_view bucket,
                                                           std::string_view key,
                                                           std::chrono::seconds expires);
  Status putObjectPresigned(std::string_view bucket, std::string_view key, std::string_view bytes,
                            std::string_view contentType, std::chrono::seconds expires);

  // A multipart upload: create gives its upload id; each part (streaming-signed, as PutObject)
  // gives its ETag; complete names the parts and gives the object's ETag; abort (204) removes
  // the upload and every part it holds.
  Result<std::string> createMultipartUpload(std::string_view bucket, std::string_view key,
                                            std::string_view contentType);
  Result<std::string> uploadPart(std::string_view bucket, std::string_view key,
                                 std::string_view uploadId, int partNumber, Payload& part);
  Result<std::string> completeMultipartUpload(std::string_view bucket, std::string_view key,
                                              std::string_view uploadId,
                                              const std::vector<UploadedPart>& parts);
  Status abortMultipartUpload(std::string_view bucket, std::string_view key,
                              std::string_view uploadId);
  // ListMultipartUploads under the key: the ids of the uploads begun under exactly that key and
  // neither completed nor aborted, from one answer (the store's first 1,000 uploads at most).
  Result<std::vector<std::string>> listMultipartUploads(std::string_view bucket,
                                                        std::string_view key);

  // DeleteObject: only 204 is success.
  Status removeObject(std::string_view bucket, std::string_view key);
  // HeadObject: success when the store has the object and its headers can be read.
  Status statObject(std::string_view bucket, std::string_view key);

  // The region the client holds for the bucket, once a lookup or a creation has told it.
  std::optional<std::string> cachedRegion(std::string_view bucket) const;

 private:
  explicit Client(std::unique_ptr<ClientCore> core);

  std::unique_ptr<ClientCore> core_;
};

}  // namespace objectstore
