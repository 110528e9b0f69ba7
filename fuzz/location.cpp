// regionFromLookupAnswer on an answer whose body (a HeldBody) is the input after two bytes: the
// first gives the status (200 below 0x80, else one of the error statuses), the second a few
// headers of the kind that the lookup's table looks at ("Server", "x-amz-bucket-region",
// "x-minio-error-code").
//
// Properties: a region given is never empty, and a 200 answer never gives "EU" (it is
// "eu-west-1"); a failure has a text; for any other status the outcome is the lookup's answer table
// applied to the S3 error response formed from the same answer.
#include <array>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/region_lookup.h"

using fuzz::require;
using objectstore::Response;

namespace {

constexpr std::string_view kBucket = "crud-test";
constexpr std::array<int, 8> kErrorStatuses{301, 400, 403, 404, 409, 500, 501, 503};
constexpr std::array<std::string_view, 4> kServers{"", "cloudflare", "AmazonSnowball",
                                                   "ExampleStore/1.0"};
constexpr std::array<std::string_view, 4> kHeaderCodes{"", "AccessDenied", "NotImplemented",
                                                       "NoSuchBucket"};

Response answerOf(int status, std::uint8_t headerFlags, std::string_view body) {
  Response answer;
  answer.statusCode = status;
  answer.statusText = std::to_string(status) + (status == 200 ? " OK" : " Fuzzed");
  if (const std::string_view server = kServers[headerFlags & 3]; !server.empty()) {
    answer.headers.add("Server", std::string(server));
  }
  if ((headerFlags & 4) != 0) answer.headers.add("x-amz-bucket-region", "eu-central-1");
  if (const std::string_view code = kHeaderCodes[(headerFlags >> 3) & 3]; !code.empty()) {
    answer.headers.add("x-minio-error-code", std::string(code));
  }
  answer.body = std::make_unique<objectstore::HeldBody>(std::string(body));
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = data[0] < 0x80 ? 200 : kErrorStatuses[data[0] % kErrorStatuses.size()];
  const std::string_view body = fuzz::text(data + 2, size - 2);

  Response answer = answerOf(status, data[1], body);
  objectstore::Result<std::string> region = objectstore::regionFromLookupAnswer(answer, kBucket);
  if (region) {
    require(!region->empty(), "a region given is never empty");
  } else {
    require(!region.error().text().empty(), "a failed lookup has a text");
  }
  if (status == 200) {
    if (region) require(*region != "EU", "\"EU\" is eu-west-1");
    return 0;
  }

  // The lookup's answer table over the error response of the same answer.
  Response same = answerOf(status, data[1], body);
  const objectstore::ErrorResponse error =
      objectstore::formErrorResponse({.statusCode = same.statusCode,
                                      .statusText = same.statusText,
                                      .headers = &same.headers,
                                      .body = body,
                                      .bucket = kBucket,
                                      .key = {}});
  if (error.code == "AccessDenied" || error.code == "InvalidRegion" ||
      error.code == "AuthorizationHeaderMalformed") {
    require(region.ok() && *region == (error.region.empty() ? "us-east-1" : error.region),
            "a region error gives the region it names, else us-east-1");
  } else if (error.code == "NotImplemented" && error.server == "cloudflare") {
    require(region.ok() && *region == "us-east-1", "cloudflare's NotImplemented is us-east-1");
  } else if (error.code == "NotImplemented" && error.server == "AmazonSnowball") {
    require(region.ok() && *region == "snowball", "a Snowball's NotImplemented is snowball");
  } else {
    require(!region.ok(), "any other answer fails the lookup");
    const objectstore::ErrorResponse* failed = region.error().s3Response();
    require(failed != nullptr && failed->code == error.code && failed->statusCode == status,
            "the lookup fails with the answer's S3 error response");
    require(region.error().text() == error.text(), "with the error response's text");
  }
  return 0;
}
