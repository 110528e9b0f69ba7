#include <algorithm>
#include <string>

#include "storage/test/objectstore/client.h"
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace smoke {

objectstore::Status upload(objectstore::Client& client, std::string_view key,
                           std::string_view payload) {
  objectstore::BytesPayload source{std::string(payload)};
  return client.putObject(kBucket, key, source, "text/plain");
}

objectstore::Status readBack(objectstore::Client& client, std::string_view key,
                             std::string_view original) {
  auto opened = client.getObject(kBucket, key);
  if (!opened) return opened.error();
  objectstore::ObjectReader& object = **opened;

  // Compare while reading: only the count of bytes past the original is kept, so a store that
  // sends far more than it should costs no memory.
  std::uint64_t got = 0;
  bool same = true;
  char buffer[16 * 1024];
  for (;;) {
    objectstore::Result<std::size_t> n = object.read(buffer, sizeof buffer);
    if (!n) {
      object.close();
      return n.error();
    }
    if (*n == 0) break;
    if (got < original.size()) {
      std::size_t overlap = std::min<std::uint64_t>(*n, original.size() - got);
      same = same && std::equal(buffer, buffer + overlap, original.begin() + got);
    }
    got += *n;
  }
  object.close();
  if (same && got == original.size()) return objectstore::ok();
  return objectstore::Error::plain("read-back mismatch: want " + std::to_string(original.size()) +
                                       " bytes, got " + std::to_string(got),
                                   objectstore::ErrorKind::readBackMismatch);
}

}  // namespace smoke
