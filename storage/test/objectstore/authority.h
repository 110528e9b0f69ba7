// A URL's authority, "[userinfo@]host[:port]", taken apart: the one split that the endpoint parser,
// the proxy value and the proxy decision for a request URL share. Nothing is decoded or checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace objectstore {

// "host[:port]": a host in square brackets (an IPv6 address) ends at the last "]", any other host
// at the last ":".
struct HostPort {
  std::string_view host;      // as written, with the brackets of a bracketed host
  std::string_view portPart;  // after the host: empty, or ":" and the port; after a "]", anything

  bool bracketed() const { return host.starts_with('['); }
  // A bracketed host whose "]" is missing.
  bool unclosed() const { return bracketed() && !host.ends_with(']'); }
  // The host without the brackets of a bracketed one.
  std::string_view hostname() const;
  // The port's text: what follows the ":", empty without one.
  std::string_view port() const;
};

HostPort splitHostPort(std::string_view text);

struct Authority {
  std::optional<std::string_view> userinfo;  // before the last "@", which it does not hold
  HostPort hostPort;
};

Authority splitAuthority(std::string_view authority);

// The authority of a URL: after "scheme://" (the whole text without a scheme), up to the first
// "/", "?" or "#".
std::string_view urlAuthority(std::string_view url);

struct HostAndPort {
  std::string host;  // without an IPv6 address's brackets
  std::string port;  // empty for the default
};

// "http://host[:port]/path" (or "https://...", or a proxy URL with user information) → the host
// and port that the proxy decision and the dialled address take.
HostAndPort splitUrl(std::string_view url);

}  // namespace objectstore
