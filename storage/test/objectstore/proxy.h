// The proxy choice of a request, from the proxy variables of the environment: HTTP_PROXY /
// http_proxy for plain HTTP, HTTPS_PROXY / https_proxy for TLS (through a CONNECT tunnel),
// NO_PROXY / no_proxy, and REQUEST_METHOD (a CGI environment, where a web request can set
// HTTP_PROXY but not HTTPS_PROXY). Pure: the variables are read once into ProxyRules, which then
// decides for every request's host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/endpoint.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {

// What a request does: connect directly (empty proxyUrl) or through the proxy, given to libcurl as
// "scheme://[userinfo@]host:port" with the port always written out (libcurl's own default proxy
// port is 1080 whatever the scheme).
struct ProxyChoice {
  std::string proxyUrl;
  bool direct() const { return proxyUrl.empty(); }
};

class ProxyRules {
 public:
  // Reads the variables of the requests' scheme once; an unset variable and an empty one are
  // alike.
  static ProxyRules fromEnvironment(const EnvironmentLookup& environment,
                                    Scheme scheme = Scheme::http);

  // host: a host name or an IP address (an IPv6 address without brackets); port: its digits,
  // empty for the scheme's default (80, or 443 for HTTPS). An error (refused CGI proxy, invalid
  // proxy value) is the cause of the failed exchange, the same for every request.
  Result<ProxyChoice> choose(std::string_view host, std::string_view port) const;

 private:
  struct Address {
    int family = 0;  // AF_INET or AF_INET6; an IPv4-mapped IPv6 address counts as IPv4
    std::array<std::uint8_t, 16> bytes{};
  };
  struct Entry {
    enum class Kind { range, ip, domain } kind = Kind::domain;
    Address address;                      // range, ip
    std::array<std::uint8_t, 16> mask{};  // range: the bits of the prefix
    std::string domain;                   // domain: lower case, without a leading "." or "*."
    std::string port;                     // ip, domain: empty matches every port
  };

  static std::optional<Address> parseAddress(std::string_view text);
  static std::optional<Entry> readRange(std::string_view address, std::string_view bits);
  static std::optional<Entry> readEntry(std::string_view item);
  static bool isLoopback(std::string_view host, const std::optional<Address>& address);
  static bool covers(const Entry& entry, std::string_view host,
                     const std::optional<Address>& address, std::string_view port);
  bool bypassed(std::string_view host, std::string_view port) const;
  void readNoProxy(std::string_view value);

  std::optional<std::string> failure_;  // the cause every request fails with
  std::string proxyUrl_;                // empty: no proxy configured
  std::string defaultPort_ = "80";
  bool bypassAll_ = false;  // NO_PROXY "*"
  std::vector<Entry> noProxy_;
};

}  // namespace objectstore
