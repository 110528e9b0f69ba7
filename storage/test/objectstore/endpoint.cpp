// The endpoint: "http://" (or "https://") + endpoint parsed as a URL (endpoint_url.h), then the
// creation checks: no path, a valid host, and the cloud providers' canonical host names.
#include "storage/test/objectstore/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <utility>

#include "storage/test/objectstore/authority.h"
#include "storage/test/objectstore/endpoint_url.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

Error invalidArgument(std::string message) {
  return s3Error({.code = "InvalidArgument", .message = std::move(message), .statusCode = 400});
}

bool isIpAddress(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool isDomainName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  const char first = name.front();
  const char last = name.back();
  if (first == '-' || first == '_' || first == '.') return false;
  if (last == '-' || last == '_') return false;
  return name.find_first_of("`~!@#$%^&*()+={}[]|\\\"';:><?/") == std::string_view::npos;
}

// Lower-case letters, digits and hyphens, with at least one hyphen: "us-east-1", "cn-north-1".
bool isRegion(std::string_view text) {
  bool hyphen = false;
  for (char c : text) {
    if (c == '-') {
      hyphen = true;
    } else if (!((c >= 'a' && c <= 'z') || isAsciiDigit(c))) {
      return false;
    }
  }
  return hyphen;
}

// For an Amazon S3 host name in lower case, the region that it names ("" for the two global
// names); nothing for any other name in Amazon's domain.
std::optional<std::string> amazonRegion(std::string_view hostname) {
  if (hostname == "s3.amazonaws.com" || hostname == "s3-external-1.amazonaws.com") return "";
  for (std::string_view suffix : {".amazonaws.com", ".amazonaws.com.cn"}) {
    if (!hostname.ends_with(suffix)) continue;
    const std::string_view base = hostname.substr(0, hostname.size() - suffix.size());
    for (std::string_view prefix : {"s3.dualstack.", "s3.", "s3-"}) {
      if (!base.starts_with(prefix)) continue;
      const std::string_view region = base.substr(prefix.size());
      if (isRegion(region)) return std::string(region);
    }
  }
  return std::nullopt;
}

// A host name in a cloud provider's domain must be one of its S3 host names; host names are
// compared without regard to case, and a region read from one is in lower case.
Status checkCloudHost(Endpoint& endpoint) {
  const std::string name = asciiLower(endpoint.hostname);
  if (name.find(".amazonaws.com") != std::string::npos) {
    std::optional<std::string> region = amazonRegion(name);
    if (!region) return invalidArgument("Amazon S3 endpoint should be 's3.amazonaws.com'.");
    endpoint.provider = CloudProvider::amazon;
    endpoint.fixedRegion = std::move(*region);
  }
  if (name.find(".googleapis.com") != std::string::npos) {
    if (name != "storage.googleapis.com") {
      return invalidArgument("Google Cloud Storage endpoint should be 'storage.googleapis.com'.");
    }
    endpoint.provider = CloudProvider::google;
  }
  return ok();
}

}  // namespace

std::string_view schemeName(Scheme scheme) { return scheme == Scheme::https ? "https" : "http"; }

std::string_view defaultPort(Scheme scheme) { return scheme == Scheme::https ? "443" : "80"; }

Result<Endpoint> parseEndpoint(std::string_view endpoint, Scheme scheme) {
  const std::string url = std::string(schemeName(scheme)) + "://" + std::string(endpoint);
  Result<EndpointUrl> parsed = parseEndpointUrl(url);
  if (!parsed)
    return Error::plain("parse " + objectstore::quoted(url) + ": " + parsed.error().text());

  // No path beyond a single "/"; and, by this project's decision, no user information, query or
  // fragment either: the endpoint has none of them, and dropping them would address requests
  // somewhere other than what the operator wrote.
  if ((!parsed->path.empty() && parsed->path != "/") || parsed->hasUserinfo || parsed->hasQuery ||
      parsed->hasFragment) {
    return invalidArgument("Endpoint url cannot have fully qualified paths.");
  }

  Endpoint result;
  result.scheme = scheme;
  result.host = parsed->host;
  const HostPort split = splitHostPort(result.host);
  result.hostname = std::string(split.hostname());
  result.port = std::string(split.port());

  if (!isIpAddress(result.hostname) && !isDomainName(result.hostname)) {
    return invalidArgument("Endpoint: " + result.host +
                           " does not follow ip address or domain name standards.");
  }
  if (Status cloud = checkCloudHost(result); !cloud) return cloud.error();
  return result;
}

}  // namespace objectstore
