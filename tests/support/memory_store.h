// A small in-memory S3 behind the fake store: enough of the protocol for a whole run (bucket
// lookup, creation and check; streaming upload; download; ListObjectsV2; deletion; status).
// Signatures are not checked; the tests that care check them on the recorded requests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tests/support/fake_store.h"

namespace fakestore {

class MemoryStore {
 public:
  // Answers every request of store that its script does not answer.
  void serve(FakeStore& store);

  void addBucket(const std::string& bucket);
  void putObject(const std::string& bucket, const std::string& key, std::string bytes);
  std::optional<std::string> object(const std::string& bucket, const std::string& key) const;

  Answer answer(const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> buckets_;
  std::map<std::string, std::map<std::string, std::string>> objects_;  // bucket → key → bytes
};

// The payload an aws-chunked body carries (chunk signatures are not checked).
std::string decodeAwsChunked(const std::string& body);

}  // namespace fakestore
