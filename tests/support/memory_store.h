// A small in-memory S3 behind the fake store: enough of the protocol for a whole run (bucket
// lookup, creation and check; streaming upload; download; ListObjectsV2; deletion; status) and
// for the checks (checksums kept from the headers or an aws-chunked body's trailer and returned in
// checksum mode, multipart uploads and the list of the open ones, byte ranges).
// Signatures are not checked; the tests that care check them on the recorded requests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/fake_store.h"

namespace fakestore {

class MemoryStore {
 public:
  // Answers every request of store that its script does not answer.
  void serve(FakeStore& store);

  void addBucket(const std::string& bucket);
  void putObject(const std::string& bucket, const std::string& key, std::string bytes);
  std::optional<std::string> object(const std::string& bucket, const std::string& key) const;
  // The keys the bucket holds, in order.
  std::vector<std::string> keys(const std::string& bucket) const;

  Answer answer(const RecordedRequest& request);
  // Multipart uploads begun and neither completed nor aborted, and the parts they hold.
  std::size_t openUploads() const;
  std::size_t openParts() const;

 private:
  struct Stored {
    std::string bytes;
    std::string etag;
    std::vector<std::pair<std::string, std::string>> checksums;  // x-amz-checksum-* as uploaded
  };
  struct Upload {
    std::string bucket;
    std::string key;
    std::map<int, std::string> parts;  // by part number
  };
  // ListMultipartUploads: the open uploads of the bucket whose keys begin with prefix.
  Answer uploadsAnswer(const std::string& bucket, const std::string& prefix) const;
  Answer objectAnswer(const RecordedRequest& request, const std::string& bucket,
                      const std::string& key);
  Answer multipartAnswer(const RecordedRequest& request, const std::string& bucket,
                         const std::string& key, std::string_view query);

  mutable std::mutex mutex_;
  std::set<std::string> buckets_;
  std::map<std::string, std::map<std::string, Stored>> objects_;  // bucket → key → object
  std::map<std::string, Upload> uploads_;                         // by upload id
  int nextUpload_ = 1;
};

// The payload an aws-chunked body carries, its chunks signed or not (signatures are not checked).
std::string decodeAwsChunked(const std::string& body);

}  // namespace fakestore
