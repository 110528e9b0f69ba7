// The store's endpoint: parsed and checked once at client creation, with no network access.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

enum class CloudProvider { none, amazon, google };

// Plain HTTP, or HTTPS when TLS is turned on for the run.
enum class Scheme { http, https };

// "http" or "https".
std::string_view schemeName(Scheme scheme);

// The port of an endpoint or a URL that names none: "80", or "443" for HTTPS.
std::string_view defaultPort(Scheme scheme);

struct Endpoint {
  Scheme scheme = Scheme::http;
  std::string host;      // the URL's host with its port as given: "localhost:9000", "[::1]:9000"
  std::string hostname;  // without the port and without an IPv6 address's brackets
  std::string port;      // the port's digits; empty when the endpoint names none
  CloudProvider provider = CloudProvider::none;
  std::string fixedRegion;  // read from a provider's regional host name, in lower case; else empty
};

// Forms scheme + "://" + endpoint, parses it as a URL and checks it for creation. A parse failure
// is a plain error "parse \"URL\": reason" (the URL quoted as `quoted` writes it, the reason
// naming the first fault found). A failed check is an S3 error response with status 400 and code
// "InvalidArgument": a path other than "/" (by this project's decision, user information ("@"), a
// query ("?") or a fragment ("#") too), a host that is neither an IP address nor a domain name,
// or a name in a cloud provider's domain (in any case) that is not one of its S3 host names.
Result<Endpoint> parseEndpoint(std::string_view endpoint, Scheme scheme = Scheme::http);

}  // namespace objectstore
