#include "storage/test/objectstore/error_response.h"

#include <algorithm>
#include <array>
#include <pugixml.hpp>
#include <utility>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/text.h"
#include "storage/test/objectstore/xml_document.h"

namespace objectstore {

namespace {

// The standard messages of the well-known codes. Lookups happen only on
// error paths, so a linear search is enough.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kStandardMessages{{
    {"AccessDenied", "Access Denied."},
    {"BadDigest", "The Content-Md5 you specified did not match what we received."},
    {"EntityTooSmall", "Your proposed upload is smaller than the minimum allowed object size."},
    {"EntityTooLarge", "Your proposed upload exceeds the maximum allowed object size."},
    {"IncompleteBody",
     "You did not provide the number of bytes specified by the Content-Length HTTP header."},
    {"InternalError", "We encountered an internal error, please try again."},
    {"InvalidAccessKeyId", "The access key ID you provided does not exist in our records."},
    {"InvalidBucketName", "The specified bucket is not valid."},
    {"InvalidDigest", "The Content-Md5 you specified is not valid."},
    {"InvalidRange", "The requested range is not satisfiable"},
    {"MalformedXML",
     "The XML you provided was not well-formed or did not validate against our published schema."},
    {"MissingContentLength", "You must provide the Content-Length HTTP header."},
    {"MissingContentMD5", "Missing required header for this request: Content-Md5."},
    {"MissingRequestBodyError", "Request body is empty."},
    {"NoSuchBucket", "The specified bucket does not exist."},
    {"NoSuchBucketPolicy", "The bucket policy does not exist"},
    {"NoSuchKey", "The specified key does not exist."},
    {"NoSuchUpload",
     "The specified multipart upload does not exist. The upload ID may be invalid, or the upload "
     "may have been aborted or completed."},
    {"NotImplemented", "A header you provided implies functionality that is not implemented"},
    {"PreconditionFailed", "At least one of the pre-conditions you specified did not hold"},
    {"RequestTimeTooSkewed",
     "The difference between the request time and the server's time is too large."},
    {"SignatureDoesNotMatch",
     "The request signature we calculated does not match the signature you provided. Check your "
     "key and signing method."},
    {"MethodNotAllowed", "The specified method is not allowed against this resource."},
    {"InvalidPart", "One or more of the specified parts could not be found."},
    {"InvalidPartOrder",
     "The list of parts was not in ascending order. The parts list must be specified in order by "
     "part number."},
    {"InvalidObjectState", "The operation is not valid for the current state of the object."},
    {"AuthorizationHeaderMalformed", "The authorization header is malformed; the region is wrong."},
    {"MalformedPOSTRequest",
     "The body of your POST request is not well-formed multipart/form-data."},
    {"BucketNotEmpty", "The bucket you tried to delete is not empty"},
    {"AllAccessDisabled", "All access to this bucket has been disabled."},
    {"MalformedPolicy", "Policy has invalid resource."},
    {"MissingFields", "Missing fields in request."},
    {"AuthorizationQueryParametersError",
     "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed; expecting "
     "\"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\"."},
    {"MalformedDate",
     "Invalid date format header, expected to be in ISO8601, RFC1123 or RFC1123Z time format."},
    {"BucketAlreadyOwnedByYou",
     "Your previous request to create the named bucket succeeded and you already own it."},
    {"InvalidDuration", "Duration provided in the request is invalid."},
    {"XAmzContentSHA256Mismatch",
     "The provided 'x-amz-content-sha256' header does not match what was computed."},
    {"NoSuchCORSConfiguration", "The specified bucket does not have a CORS configuration."},
}};

// The longest part of a non-XML error body that becomes the message.
constexpr std::size_t kMessageBodyLimit = 1024;

// Fills the fields of an error response from a body that is an XML document whose root element
// is "Error". The body must parse as XML as a whole; text and elements that pugixml accepts at
// the top level besides the root (such as trailing text) are ignored: the first element is the
// answer. Returns false when the body is no such document, leaving the
// response unchanged.
bool decodeErrorDocument(std::string_view body, ErrorResponse& response) {
  pugi::xml_document document;
  if (!parseXmlDocument(body, document)) return false;
  pugi::xml_node root = document.document_element();
  if (localName(root) != "Error") return false;

  struct Field {
    std::string_view element;
    std::string ErrorResponse::*member;
  };
  static constexpr Field kFields[] = {
      {"Code", &ErrorResponse::code},
      {"Message", &ErrorResponse::message},
      {"BucketName", &ErrorResponse::bucketName},
      {"Key", &ErrorResponse::key},
      {"Resource", &ErrorResponse::resource},
      {"RequestId", &ErrorResponse::requestId},
      {"HostId", &ErrorResponse::hostId},
      {"Region", &ErrorResponse::region},
      {"Server", &ErrorResponse::server},
  };
  // A repeated element replaces the value of an earlier one.
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = localName(child);
    for (const Field& field : kFields) {
      if (name == field.element) {
        std::string joined;
        response.*field.member = std::string(directText(child, joined));
        break;
      }
    }
  }
  return true;
}

// The fields that only the status gives, for a body that is no error document.
ErrorResponse fromStatus(const ErrorAnswer& answer, std::string_view heldBody) {
  ErrorResponse response;
  response.statusCode = answer.statusCode;
  response.bucketName = std::string(answer.bucket);
  switch (answer.statusCode) {
    case 403:
      response.code = "AccessDenied";
      response.message = "Access Denied.";
      response.key = std::string(answer.key);
      break;
    case 404:
      if (!answer.key.empty()) {
        response.code = "NoSuchKey";
        response.message = std::string(standardMessage("NoSuchKey"));
        response.key = std::string(answer.key);
      } else {
        response.code = "NoSuchBucket";
        response.message = std::string(standardMessage("NoSuchBucket"));
      }
      break;
    case 409:
      response.code = "Conflict";
      response.message = "Bucket not empty.";
      break;
    case 412:
      response.code = "PreconditionFailed";
      response.message = std::string(standardMessage("PreconditionFailed"));
      response.key = std::string(answer.key);
      break;
    default:
      response.code = std::string(answer.statusText);
      if (heldBody.empty()) {
        response.message = std::string(answer.statusText);
      } else if (heldBody.size() > kMessageBodyLimit) {
        response.message = std::string(heldBody.substr(0, kMessageBodyLimit)) + "...";
      } else {
        response.message = std::string(heldBody);
      }
      break;
  }
  return response;
}

}  // namespace

std::string_view standardMessage(std::string_view code) {
  for (const auto& [known, message] : kStandardMessages) {
    if (known == code) return message;
  }
  return {};
}

Error Error::fromResponse(ErrorResponse response) {
  std::string text = response.text();
  return Error(std::move(text), ErrorKind::storeAnswer,
               std::make_shared<const ErrorResponse>(std::move(response)));
}

Error s3Error(ClientS3Error error) {
  ErrorResponse response;
  response.code = std::move(error.code);
  response.message = std::move(error.message);
  response.bucketName = std::move(error.bucket);
  response.key = std::move(error.key);
  response.statusCode = error.statusCode;
  return Error::fromResponse(std::move(response));
}

std::string ErrorResponse::text() const {
  if (!message.empty()) return message;
  std::string_view standard = standardMessage(code);
  if (!standard.empty()) return std::string(standard);
  return "Error response code " + code + ".";
}

ErrorResponse formErrorResponse(const ErrorAnswer& answer) {
  static const Headers kNoHeaders;
  const Headers& headers = answer.headers != nullptr ? *answer.headers : kNoHeaders;

  // The Server header and the status first; a body that is an XML error document then fills the
  // fields it holds.
  ErrorResponse response;
  response.statusCode = answer.statusCode;
  response.server = std::string(headers.get("Server"));
  std::string_view body = answer.body.substr(0, std::min(answer.body.size(), kErrorBodyLimit));
  std::string_view heldBody = trimAsciiSpace(body);

  // Any other body: the fields come from the status.
  if (!decodeErrorDocument(heldBody, response)) response = fromStatus(answer, heldBody);
  response.statusCode = answer.statusCode;

  // The store's error headers replace the code and the message; the request ids and the region
  // from the headers fill only what the body left empty.
  if (std::string_view code = headers.get("x-minio-error-code"); !code.empty()) {
    response.code = std::string(code);
  }
  if (std::string_view description = headers.get("x-minio-error-desc"); !description.empty()) {
    response.message = std::string(trimTrailing(trimLeading(description, "\""), "\""));
  }
  if (response.requestId.empty()) response.requestId = std::string(headers.get("x-amz-request-id"));
  if (response.hostId.empty()) response.hostId = std::string(headers.get("x-amz-id-2"));
  if (response.region.empty()) response.region = std::string(headers.get("x-amz-bucket-region"));

  // A region mismatch names the region the store expects (U+2018 and U+2019 around it).
  if (response.code == "InvalidRegion" && !response.region.empty()) {
    response.message =
        "Region does not match, expecting region \xE2\x80\x98" + response.region + "\xE2\x80\x99.";
  }
  return response;
}

}  // namespace objectstore
