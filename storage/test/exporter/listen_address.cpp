/*
 * Turns the text of --listen into a socket address: splits it at the last colon, checks the port,
 * then reads the host as IPv6 when it stands in brackets and as IPv4 otherwise. Host names are
 * refused, since inet_pton takes numeric addresses only.
 */
#include "storage/test/exporter/listen_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace exporter {

objectstore::Result<ListenAddress> parseListenAddress(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return objectstore::Error::plain("--listen " + std::string(text) + ": " + std::string(why));
  };
  // The last colon, because an IPv6 host has colons of its own: "[::1]:9761" splits into "[::1]"
  // and "9761".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return refuse("must be ADDRESS:PORT");
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  // One to five digits and nothing else, so that std::stoul below can neither throw nor overflow;
  // 70000 still gets through here and is caught by the range check.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string_view::npos) {
    return refuse("the port must be a number from 0 to 65535");
  }
  const unsigned long port = std::stoul(std::string(portText));
  if (port > 65535) return refuse("the port must be a number from 0 to 65535");

  ListenAddress listen;
  listen.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&listen.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(listen.port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) {
      return refuse("not an IPv6 address in brackets");
    }
    listen.ipv6 = true;
    return listen;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&listen.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(listen.port);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
    return refuse("not an IPv4 address (an IPv6 one goes in brackets)");
  }
  return listen;
}

}  // namespace exporter
