/*
 * Cuts a URL down to its authority, then to user information, host and port. The pieces are views
 * into the caller's text, which must outlive them; splitUrl alone returns copies.
 */
#include "storage/test/objectstore/authority.h"

namespace objectstore {

std::string_view HostPort::hostname() const {
  if (!bracketed()) return host;
  return unclosed() ? host.substr(1) : host.substr(1, host.size() - 2);
}

std::string_view HostPort::port() const {
  return portPart.starts_with(':') ? portPart.substr(1) : std::string_view();
}

HostPort splitHostPort(std::string_view text) {
  // "[::1]:9000" is cut after the bracket, into "[::1]" and ":9000", so the colons inside the
  // address don't count. With no "]" the whole text becomes the host.
  const std::size_t end = text.starts_with('[') ? text.rfind(']') : text.rfind(':');
  if (end == std::string_view::npos) return {text, {}};
  const std::size_t hostEnd = text[end] == ']' ? end + 1 : end;
  return {text.substr(0, hostEnd), text.substr(hostEnd)};
}

Authority splitAuthority(std::string_view authority) {
  // Searching from the end lets the user information itself hold an "@".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {std::nullopt, splitHostPort(authority)};
  return {authority.substr(0, at), splitHostPort(authority.substr(at + 1))};
}

std::string_view urlAuthority(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  return url.substr(0, url.find_first_of("/?#"));
}

HostAndPort splitUrl(std::string_view url) {
  const HostPort split = splitAuthority(urlAuthority(url)).hostPort;
  return {std::string(split.hostname()), std::string(split.port())};
}

}  // namespace objectstore
