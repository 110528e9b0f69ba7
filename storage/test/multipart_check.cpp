// The multipart check: an object uploaded in two parts (the first of the smallest size a part
// but the last may have), completed, and read back whole and across the boundary of the parts.
// On any failure before the object stands the upload is aborted, so that no part stays behind, and
// an upload whose id was lost with its creation's answer is found by its key and aborted too.
#include <regex>
#include <string>
#include <vector>

#include "storage/test/check_leftovers.h"
#include "storage/test/check_steps.h"
#include "storage/test/compare_read.h"
#include "storage/test/generated_text.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/testdata.h"

namespace smoke {

namespace {

constexpr std::uint64_t kFirstPartSize = 5 * 1024 * 1024;
constexpr std::uint64_t kSecondPartSize = 1024;
constexpr std::uint64_t kObjectSize = kFirstPartSize + kSecondPartSize;
constexpr std::uint64_t kBoundarySpan = 16;  // bytes read on each side of the boundary

// The parts, uploaded and completed: the object's ETag.
objectstore::Result<std::string> uploadParts(const CheckContext& context, const std::string& key,
                                             const std::string& uploadId) {
  objectstore::Client& client = context.client;
  std::vector<objectstore::UploadedPart> parts;
  GeneratedText first(context.seed, kFirstPartSize);
  GeneratedText second(context.seed, kSecondPartSize, kFirstPartSize);
  int number = 0;
  for (objectstore::Payload* part :
       {static_cast<objectstore::Payload*>(&first), static_cast<objectstore::Payload*>(&second)}) {
    ++number;
    objectstore::Result<std::string> etag =
        client.uploadPart(kBucket, key, uploadId, number, *part);
    if (!etag) return withContext(etag.error(), "part " + std::to_string(number));
    parts.push_back({number, std::move(etag).value()});
  }
  objectstore::Result<std::string> etag =
      client.completeMultipartUpload(kBucket, key, uploadId, parts);
  if (!etag) return withContext(etag.error(), "complete");
  return etag;
}

// Reads the object (a range of it when range is set) and compares it with the generator's text;
// etag, when given, receives the answer's ETag.
objectstore::Status compareWith(const CheckContext& context, const std::string& key,
                                std::uint64_t offset, std::uint64_t length, bool range,
                                std::string* etag = nullptr) {
  objectstore::Headers headers;
  const std::string bytes =
      "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
  if (range) headers.add("Range", bytes);
  auto opened = context.client.getObject(kBucket, key, std::move(headers));
  if (!opened) return opened.error();
  GeneratedText expected(context.seed, length, offset);
  objectstore::Status compared = compareRead(**opened, expected);
  if (etag != nullptr) *etag = (*opened)->headers().get("ETag");
  (*opened)->close();
  if (!compared) return withContext(compared.error(), range ? "range " + bytes : "whole object");
  return objectstore::ok();
}

// The completed object: its bytes whole and across the boundary, and its ETag, as a reader gets
// it, of the multipart form. The completion's answer must name the same ETag, or none: some
// stores leave it empty there.
objectstore::Status verifyObject(const CheckContext& context, const std::string& key,
                                 const std::string& completedEtag) {
  std::string etag;
  if (objectstore::Status whole = compareWith(context, key, 0, kObjectSize, false, &etag); !whole) {
    return whole;
  }
  static const std::regex multipartForm(R"("[0-9a-f]{32}-2")");
  if (!std::regex_match(etag, multipartForm)) {
    return objectstore::Error::plain("the object's ETag " + etag +
                                     " is not of the multipart form \"<32 hex digits>-2\"");
  }
  if (!completedEtag.empty() && completedEtag != etag) {
    return objectstore::Error::plain("complete named the ETag " + completedEtag +
                                     ", the object reads with " + etag);
  }
  return compareWith(context, key, kFirstPartSize - kBoundarySpan, 2 * kBoundarySpan, true);
}

// The parts uploaded under the upload id, completed, and the object verified and removed; on a
// failure before the object stands, the upload aborted.
objectstore::Status completeAndVerify(const CheckContext& context, const std::string& key,
                                      const std::string& uploadId) {
  objectstore::Client& client = context.client;
  mayLeaveObject(context, key);
  objectstore::Result<std::string> etag = uploadParts(context, key, uploadId);
  if (!etag) {
    // A completion whose answer was lost may have made the object, and then there is no upload
    // left to abort: both are cleared.
    objectstore::Status aborted = client.abortMultipartUpload(kBucket, key, uploadId);
    (void)client.removeObject(kBucket, key);
    const objectstore::ErrorResponse* response = aborted ? nullptr : aborted.error().s3Response();
    if (aborted || (response != nullptr && response->code == "NoSuchUpload")) return etag.error();
    return withText(etag.error(),
                    etag.error().text() + "; the abort failed too: " + aborted.error().text());
  }
  objectstore::Status verified = verifyObject(context, key, *etag);
  objectstore::Status removed = client.removeObject(kBucket, key);
  if (!verified) return verified;
  return removed;
}

}  // namespace

objectstore::Status multipartCheck(const CheckContext& context) {
  objectstore::Client& client = context.client;
  const std::string key = checkObjectKey(context.runKey, "multipart");
  mayLeaveUpload(context, key);
  objectstore::Result<std::string> uploadId =
      client.createMultipartUpload(kBucket, key, "text/plain");
  objectstore::Status checked = uploadId ? completeAndVerify(context, key, *uploadId)
                                         : withContext(uploadId.error(), "create");
  // A create whose answer was lost opened an upload whose id never came back, whether the create
  // then failed or a later attempt of it opened another: the store's list of uploads under the
  // fresh key names it. Clearing it is not what the check checks, so its failure is not the
  // check's.
  (void)abortOpenUploads(client, key);
  return checked;
}

}  // namespace smoke
