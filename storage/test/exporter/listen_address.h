// The address the exporter listens on: "ADDR:PORT", an IPv4 address or an IPv6 one in brackets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace exporter {

// Loopback only unless told otherwise: the exporter's answers name the stores it probes.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:9761";

struct ListenAddress {
  sockaddr_storage address{};
  bool ipv6 = false;
  std::uint16_t port = 0;  // 0: the kernel picks one
};

objectstore::Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace exporter
