/*
 * Maps a bucket-location answer to a region name: a 200 answer is parsed as XML, while another
 * status becomes an error response whose code, region and server decide. What matches no rule is
 * returned as that S3 error.
 */
#include "storage/test/objectstore/region_lookup.h"

#include <pugixml.hpp>

#include "storage/test/objectstore/error_answer.h"
#include "storage/test/objectstore/xml_document.h"

namespace objectstore {

namespace {

// The text of the LocationConstraint document's root element (its name is not tested).
Result<std::string> readLocationConstraint(const std::string& body) {
  pugi::xml_document document;
  if (Status parsed = parseXmlDocument(body, document); !parsed) return parsed.error();
  std::string joined;
  std::string region(directText(document.document_element(), joined));
  if (region.empty()) return std::string(kDefaultRegion);
  // EU is a legacy constraint value for eu-west-1, the name requests are signed with.
  if (region == "EU") return std::string("eu-west-1");
  return region;
}

}  // namespace

bool isRegionError(std::string_view code) {
  return code == "AuthorizationHeaderMalformed" || code == "InvalidRegion" ||
         code == "AccessDenied";
}

Result<std::string> regionFromLookupAnswer(Response& answer, std::string_view bucket) {
  if (answer.statusCode == 200) {
    Result<std::string> body = readUpTo(*answer.body, kErrorBodyLimit);
    if (!body) return body.error();
    return readLocationConstraint(*body);
  }

  Result<ErrorResponse> formed = readErrorResponse(answer, bucket, "");
  if (!formed) return formed.error();
  ErrorResponse& error = formed.value();
  // AccessDenied counts here too, so a denied lookup still yields a region: the one the error
  // names, or us-east-1.
  if (isRegionError(error.code)) {
    return error.region.empty() ? std::string(kDefaultRegion) : error.region;
  }
  // The code alone does not decide: NotImplemented from another server falls through to the error.
  if (error.code == "NotImplemented" && error.server == "cloudflare") {
    return std::string(kDefaultRegion);
  }
  if (error.code == "NotImplemented" && error.server == "AmazonSnowball") {
    return std::string(kSnowballRegion);
  }
  return Error::fromResponse(std::move(error));
}

}  // namespace objectstore
