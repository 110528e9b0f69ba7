// The endpoint's URL, "http://" (or "https://") + the endpoint, parsed by the rules of RFC 3986
// as the system reads them: what the creation checks of the endpoint look at, or the first fault.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

struct EndpointUrl {
  std::string host;  // unescaped, with its port and an IPv6 address's brackets
  std::string path;  // unescaped
  bool hasUserinfo = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Parses "scheme://" + endpoint. A failure's text is the reason of the first fault found, without
// the URL: "invalid port \":abc\" after host".
Result<EndpointUrl> parseEndpointUrl(std::string_view url);

// Empty, or ":" followed by nothing but digits.
bool validOptionalPort(std::string_view colonPort);

}  // namespace objectstore
