// Where a request goes: the host and the path for a bucket or an object, and the URL sent.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/endpoint.h"

namespace objectstore {

struct Address {
  Scheme scheme = Scheme::http;
  std::string host;  // the "Host" header and the URL's authority
  std::string path;  // encoded, as sent and as signed
};

enum class AddressStyle {
  automatic,  // virtual-host style on the cloud providers' hosts, path style everywhere else
  path,       // always path style (bucket creation, the bucket-region lookup)
};

// The endpoint's host as requests carry it: the scheme's default port ("80" for HTTP, "443" for
// HTTPS) is left out.
std::string requestHost(const Endpoint& endpoint);

// bucket may be empty (no bucket in the path); key is unencoded and may be empty.
Address addressFor(const Endpoint& endpoint, std::string_view bucket, std::string_view key,
                   std::string_view region, AddressStyle style);

// scheme + "://" + host + path, then "?" + query when there is one.
std::string requestUrl(const Address& address, std::string_view query);

}  // namespace objectstore
