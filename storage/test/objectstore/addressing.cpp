/*
 * Turns an endpoint, a bucket and a key into a request's host and encoded path, and joins these
 * into a URL. addressFor starts from requestHost's answer and puts the bucket either into the path
 * or in front of the host. requestUrl encodes nothing: path and query go in as they come.
 */
#include "storage/test/objectstore/addressing.h"

#include "storage/test/objectstore/region_names.h"
#include "storage/test/objectstore/uri_encoding.h"

namespace objectstore {

namespace {

// The provider's dual-stack host for a region; regions of the China partition sit under their own
// domain.
std::string amazonDualStackHost(std::string_view region) {
  std::string host = "s3.dualstack.";
  host += region.empty() ? kDefaultRegion : region;
  // Region "cn-north-1" gives "s3.dualstack.cn-north-1.amazonaws.com.cn".
  host += region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  return host;
}

}  // namespace

std::string requestHost(const Endpoint& endpoint) {
  if (endpoint.port.empty() || endpoint.port == defaultPort(endpoint.scheme)) {
    // An IPv6 address keeps its brackets when the port goes.
    bool ipv6 = endpoint.host.starts_with('[');
    return ipv6 ? "[" + endpoint.hostname + "]" : endpoint.hostname;
  }
  return endpoint.host;
}

Address addressFor(const Endpoint& endpoint, std::string_view bucket, std::string_view key,
                   std::string_view region, AddressStyle style) {
  std::string host = requestHost(endpoint);
  bool virtualHost = style == AddressStyle::automatic && !bucket.empty() &&
                     endpoint.provider != CloudProvider::none;
  // Bucket "b" and key "a" give "/b/a", and an empty key leaves "/b/". Without a bucket the path
  // stays "/", whatever the key.
  if (!virtualHost) {
    std::string path = "/";
    if (!bucket.empty()) {
      path += bucket;
      path += '/';
      path += encodePath(key);
    }
    return {endpoint.scheme, std::move(host), std::move(path)};
  }
  // Here the endpoint's own host gives way to the region's; the other providers keep theirs and
  // just gain the bucket in front.
  if (endpoint.provider == CloudProvider::amazon) host = amazonDualStackHost(region);
  return {endpoint.scheme, std::string(bucket) + "." + host, "/" + encodePath(key)};
}

std::string requestUrl(const Address& address, std::string_view query) {
  std::string url = std::string(schemeName(address.scheme)) + "://" + address.host + address.path;
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

}  // namespace objectstore
