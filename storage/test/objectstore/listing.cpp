// The listing of a bucket: ListObjectsV2 pages one after another (the older ListObjects for a
// bucket whose region is "snowball"), each entry handed on as its page arrives.
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_core.h"
#include "storage/test/objectstore/listing_page.h"
#include "storage/test/objectstore/names.h"
#include "storage/test/objectstore/region_names.h"
#include "storage/test/objectstore/signer.h"

namespace objectstore {

namespace {

// A page of the store's default 1,000 keys is well under a MiB; anything past this bound is no
// listing this client can hold.
constexpr std::size_t kPageLimit = 16 * 1024 * 1024;

Error truncatedWithoutToken() {
  return s3Error({.code = "NotImplemented",
                  .message = "Truncated response should have continuation token set"});
}

Result<ListPage> listPage(ClientCore& core, std::string_view bucket,
                          std::vector<std::pair<std::string, std::string>> query) {
  Result<Response> answer = core.execute({.method = "GET",
                                          .bucket = std::string(bucket),
                                          .query = std::move(query),
                                          .payloadHash = std::string(kEmptyPayloadSha256)});
  if (!answer) return answer.error();
  Result<std::string> body = readUpTo(*answer->body, kPageLimit + 1);
  if (!body) return body.error();
  if (body->size() > kPageLimit) {
    return Error::plain("listing page larger than " + std::to_string(kPageLimit) + " bytes");
  }
  return readListPage(*body);
}

}  // namespace

Status Client::listObjects(std::string_view bucket, std::string_view prefix,
                           const std::function<void(const ListEntry&)>& onEntry) {
  if (Status valid = checkBucketName(bucket, false); !valid) return valid;
  const bool olderForm = core_->cachedRegion(bucket) == kSnowballRegion;
  std::string position;  // the continuation token, or the older form's marker
  for (bool first = true;; first = false) {
    std::vector<std::pair<std::string, std::string>> query = {
        {"delimiter", ""}, {"encoding-type", "url"}, {"prefix", std::string(prefix)}};
    if (olderForm) {
      if (!first) query.emplace_back("marker", position);
    } else {
      query.emplace_back("fetch-owner", "true");
      query.emplace_back("list-type", "2");
      if (!first) query.emplace_back("continuation-token", position);
    }

    Result<ListPage> page = listPage(*core_, bucket, std::move(query));
    if (!page) return page.error();
    if (page->truncated) {
      position = olderForm ? page->nextMarker : page->nextContinuationToken;
      if (olderForm && position.empty() && !page->entries.empty()) {
        position = page->entries.back().key;
      }
      // Without a position the next page would be this one again.
      if (position.empty()) return truncatedWithoutToken();
    }
    for (const ListEntry& entry : page->entries) onEntry(entry);
    if (!page->truncated) return ok();
  }
}

}  // namespace objectstore
