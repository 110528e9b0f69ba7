// The multipart upload: create, parts (each streaming-signed like PutObject), complete, abort, and
// the list of the uploads open under a key.
#include <pugixml.hpp>
#include <sstream>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_core.h"
#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/names.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/xml_document.h"

namespace objectstore {

namespace {

// The answers of create and complete are a few hundred bytes.
constexpr std::size_t kAnswerLimit = 64 * 1024;
// A list of open uploads holds at most the store's default of 1,000, each well under a KiB.
constexpr std::size_t kUploadListLimit = 1024 * 1024;

// The bucket is checked before the key, so with both bad the bucket's error is the one returned.
// Each operation below calls this first, and a bad name fails before a request is built.
Status checkNames(std::string_view bucket, std::string_view key) {
  if (Status valid = checkBucketName(bucket, false); !valid) return valid;
  return checkObjectKey(key);
}

// Parses the answer's body into `document`. A store may answer complete with 200 and an error
// document: that is its error response.
Status readAnswerDocument(const Response& answer, std::string_view body, std::string_view bucket,
                          std::string_view key, pugi::xml_document& document) {
  // A body that is not well-formed XML fails with the parser's error, before the root's name can
  // be looked at.
  if (Status parsed = parseXmlDocument(body, document); !parsed) return parsed;
  if (localName(document.document_element()) == "Error") {
    // The status code is passed on as received, so an error formed here can carry 200.
    return Error::fromResponse(formErrorResponse({.statusCode = answer.statusCode,
                                                  .statusText = answer.statusText,
                                                  .headers = &answer.headers,
                                                  .body = body,
                                                  .bucket = bucket,
                                                  .key = key}));
  }
  return ok();
}

// The text of the named child of the answer's root element (`root` names it in errors only: stores
// differ in its name).
Result<std::string> answerField(Response& answer, std::string_view bucket, std::string_view key,
                                std::string_view root, std::string_view field) {
  Result<std::string> body = readUpTo(*answer.body, kAnswerLimit);
  if (!body) return body.error();
  pugi::xml_document document;
  if (Status read = readAnswerDocument(answer, *body, bucket, key, document); !read) {
    return read.error();
  }
  // The first child with the wanted name decides. An element without text gives an empty string,
  // not an error, so a caller that needs a value has to test for it, as createMultipartUpload
  // does.
  for (pugi::xml_node child : document.document_element().children()) {
    std::string joined;
    // The text is copied because `document` and `joined` both end with this function.
    if (localName(child) == field) return std::string(directText(child, joined));
  }
  return Error::plain("the store's " + std::string(root) + " holds no " + std::string(field));
}

// The ids of the uploads of the listing whose key is exactly `key`: the prefix also matches
// longer keys.
Result<std::vector<std::string>> uploadIdsFor(const pugi::xml_document& document,
                                              std::string_view key) {
  // One key can have several uploads open at once, each with its own id; they are returned in the
  // order the store lists them, and no match gives an empty list.
  std::vector<std::string> ids;
  std::string joined;
  for (pugi::xml_node upload : document.document_element().children()) {
    if (upload.type() != pugi::node_element || localName(upload) != "Upload") continue;
    // Both fields are gathered before either is judged, since "UploadId" may come before "Key".
    std::string uploadKey;
    std::string id;
    for (pugi::xml_node field : upload.children()) {
      if (field.type() != pugi::node_element) continue;
      if (localName(field) == "Key") uploadKey.assign(directText(field, joined));
      if (localName(field) == "UploadId") id.assign(directText(field, joined));
    }
    // A listing for "a/b" also holds "a/bc", which is dropped here. The key is compared before the
    // id is tested, so an upload of another key that lacks an id does not fail the call.
    if (uploadKey != key) continue;
    if (id.empty()) return Error::plain("the store lists an upload without an UploadId");
    ids.push_back(std::move(id));
  }
  return ids;
}

// Parts are written in the order given, neither sorted nor checked for duplicates. S3 expects
// ascending part numbers, so the caller has to supply them that way.
std::string completionDocument(const std::vector<UploadedPart>& parts) {
  pugi::xml_document document;
  pugi::xml_node top = document.append_child("CompleteMultipartUpload");
  top.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const UploadedPart& part : parts) {
    pugi::xml_node entry = top.append_child("Part");
    // Setting the text through pugixml escapes characters such as "&" and "<", which would
    // otherwise break the document.
    entry.append_child("ETag").text().set(part.etag.c_str());
    entry.append_child("PartNumber").text().set(part.number);
  }
  std::ostringstream text;
  // Raw format adds no indentation or line breaks, and the XML declaration is left out.
  document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
  return text.str();
}

}  // namespace

// Opens the upload and returns the id that the part, complete and abort calls must be given. The
// content type is set here, as neither uploadPart nor completeMultipartUpload takes one for the
// object.
Result<std::string> Client::createMultipartUpload(std::string_view bucket, std::string_view key,
                                                  std::string_view contentType) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  // The POST has a body of zero bytes, which agrees with the empty-payload hash sent beside it.
  BytesPayload empty{""};
  OperationRequest request{.method = "POST",
                           .bucket = std::string(bucket),
                           .key = std::string(key),
                           .query = {{"uploads", ""}},
                           .payloadHash = std::string(kEmptyPayloadSha256),
                           .body = &empty};
  request.headers.add("Content-Type", std::string(contentType));
  Result<Response> answer = core_->execute(request);
  if (!answer) return answer.error();
  Result<std::string> id =
      answerField(*answer, bucket, key, "InitiateMultipartUploadResult", "UploadId");
  // An "UploadId" element without text passes answerField as an empty string. It is refused here,
  // because later requests would carry a "uploadId" that names no upload.
  if (id && id->empty()) return Error::plain("the store's upload id is empty");
  return id;
}

// Sends one part and returns its ETag. The caller must keep that ETag together with the part
// number, since completionDocument writes the pair for each part. The number is sent as given,
// with no range check here.
Result<std::string> Client::uploadPart(std::string_view bucket, std::string_view key,
                                       std::string_view uploadId, int partNumber, Payload& part) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  OperationRequest request{
      .method = "PUT",
      .bucket = std::string(bucket),
      .key = std::string(key),
      .query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", std::string(uploadId)}},
      .payloadHash = std::string(kStreamingPayload),
      .body = &part,
      .form = SignatureForm::signedChunks};
  // Chunk framing makes the transferred body longer than the data, so the length of the data
  // itself travels in this header.
  request.headers.add("X-Amz-Decoded-Content-Length", std::to_string(part.length()));
  Result<Response> answer = core_->execute(request);
  if (!answer) return answer.error();
  // The result is in the headers, so the body is not parsed.
  discardBody(*answer);
  std::optional<std::string_view> etag = answer->headers.find("ETag");
  // Without an ETag the part could not be named at completion, so the upload of this part counts
  // as failed.
  if (!etag || etag->empty()) {
    return Error::plain("the store's answer to part " + std::to_string(partNumber) +
                        " has no ETag");
  }
  // The view points into the answer's headers, which end with this function, hence the copy.
  return std::string(*etag);
}

// Joins the parts and returns the ETag from the answer's body, not from a header. Because
// answerField looks at the root element first, a 200 that carries an error document comes back as
// an error.
Result<std::string> Client::completeMultipartUpload(std::string_view bucket, std::string_view key,
                                                    std::string_view uploadId,
                                                    const std::vector<UploadedPart>& parts) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  // The document is built once, so that the hash and the body sent cover the same bytes.
  const std::string document = completionDocument(parts);
  BytesPayload body{document};
  OperationRequest request{.method = "POST",
                           .bucket = std::string(bucket),
                           .key = std::string(key),
                           .query = {{"uploadId", std::string(uploadId)}},
                           .payloadHash = sha256Hex(document),
                           .body = &body};
  request.headers.add("Content-Type", "application/xml");
  Result<Response> answer = core_->execute(request);
  if (!answer) return answer.error();
  return answerField(*answer, bucket, key, "CompleteMultipartUploadResult", "ETag");
}

// The store can filter by prefix only, so the key is sent as the prefix and uploadIdsFor then
// keeps the exact matches.
Result<std::vector<std::string>> Client::listMultipartUploads(std::string_view bucket,
                                                              std::string_view key) {
  if (Status valid = checkNames(bucket, key); !valid) return valid.error();
  Result<Response> answer =
      core_->execute({.method = "GET",
                      .bucket = std::string(bucket),
                      .query = {{"prefix", std::string(key)}, {"uploads", ""}},
                      .payloadHash = std::string(kEmptyPayloadSha256)});
  if (!answer) return answer.error();
  // Reading one byte past the limit tells a full list from one that is too long: 1,048,576 bytes
  // pass, while 1,048,577 read means there is at least one too many.
  Result<std::string> body = readUpTo(*answer->body, kUploadListLimit + 1);
  if (!body) return body.error();
  if (body->size() > kUploadListLimit) {
    return Error::plain("list of open uploads larger than " + std::to_string(kUploadListLimit) +
                        " bytes");
  }
  pugi::xml_document document;
  if (Status read = readAnswerDocument(*answer, *body, bucket, key, document); !read) {
    return read.error();
  }
  return uploadIdsFor(document, key);
}

// Gives up an open upload by its id. 204 is the one status listed as accepted, so a 200 does not
// count as success here.
Status Client::abortMultipartUpload(std::string_view bucket, std::string_view key,
                                    std::string_view uploadId) {
  if (Status valid = checkNames(bucket, key); !valid) return valid;
  Result<Response> answer = core_->execute({.method = "DELETE",
                                            .bucket = std::string(bucket),
                                            .key = std::string(key),
                                            .query = {{"uploadId", std::string(uploadId)}},
                                            .payloadHash = std::string(kEmptyPayloadSha256),
                                            .accepted = {204}});
  if (!answer) return answer.error();
  discardBody(*answer);
  return ok();
}

}  // namespace objectstore
