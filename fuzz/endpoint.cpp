// parseEndpoint on arbitrary text. Success: a non-empty host name that the host contains, the
// host being exactly the host name (bracketed or not) with an optional ":" and the port's digits;
// the provider's fields agree with the host name in lower case. Failure: a non-empty text, either a
// parse error "parse \"http://...\": reason" or an S3 error response "InvalidArgument" with status
// 400.
#include "storage/test/objectstore/endpoint.h"

#include <string>

#include "fuzz/check.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/text.h"

using fuzz::require;
using objectstore::CloudProvider;
using objectstore::Endpoint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  objectstore::Result<Endpoint> parsed = objectstore::parseEndpoint(input);
  if (!parsed) {
    const objectstore::Error& error = parsed.error();
    require(!error.text().empty(), "an endpoint error has a text");
    if (const objectstore::ErrorResponse* response = error.s3Response()) {
      require(response->code == "InvalidArgument", "a failed rule is InvalidArgument");
      require(response->statusCode == 400, "a failed rule has status 400");
    } else {
      require(error.text().starts_with("parse \"http://"), "a parse error names the URL");
    }
    return 0;
  }

  const Endpoint& endpoint = *parsed;
  require(!endpoint.hostname.empty(), "a parsed endpoint has a host name");
  require(endpoint.host.find(endpoint.hostname) != std::string::npos,
          "the host contains the host name");
  require(objectstore::allAsciiDigits(endpoint.port), "the port is digits");

  // host = (hostname | "[" hostname "]") [":" port]
  std::string_view rest = endpoint.host;
  if (rest.starts_with('[') && rest.size() >= endpoint.hostname.size() + 2 &&
      rest.substr(1, endpoint.hostname.size()) == endpoint.hostname &&
      rest[endpoint.hostname.size() + 1] == ']') {
    rest.remove_prefix(endpoint.hostname.size() + 2);
  } else {
    require(rest.starts_with(endpoint.hostname), "the host starts with the host name");
    rest.remove_prefix(endpoint.hostname.size());
  }
  if (endpoint.port.empty()) {
    require(rest.empty() || rest == ":", "nothing but an empty port after the host name");
  } else {
    require(rest.size() == endpoint.port.size() + 1 && rest[0] == ':' &&
                rest.substr(1) == endpoint.port,
            "the port follows the host name after a colon");
  }

  // Host names are compared without regard to case.
  const std::string hostname = objectstore::asciiLower(endpoint.hostname);
  switch (endpoint.provider) {
    case CloudProvider::none:
      require(endpoint.fixedRegion.empty(), "only a provider's host name gives a region");
      break;
    case CloudProvider::amazon:
      require(hostname.find(".amazonaws.com") != std::string::npos,
              "an Amazon endpoint is in Amazon's domain");
      require(hostname.find(endpoint.fixedRegion) != std::string::npos,
              "an Amazon region is read from the host name");
      break;
    case CloudProvider::google:
      require(hostname == "storage.googleapis.com",
              "the Google endpoint is storage.googleapis.com");
      require(endpoint.fixedRegion.empty(), "the Google endpoint has no fixed region");
      break;
  }
  return 0;
}
