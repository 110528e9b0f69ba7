// Raw loopback sockets for the tests that play a peer the fake store cannot: the address
// 127.0.0.1:PORT, and a socket bound there at a port the kernel picks.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace smoketest {

// 127.0.0.1:port; port 0 lets the kernel pick one at bind.
sockaddr_in loopbackAddress(std::uint16_t port = 0);

struct BoundSocket {
  int fd = -1;  // -1 when a call failed, errno telling why
  std::uint16_t port = 0;
};

// A close-on-exec TCP socket (with extraFlags, e.g. SOCK_NONBLOCK) bound to 127.0.0.1 at a port
// the kernel picks, listening with backlog; a negative backlog leaves it bound only, so that
// connections to the port are refused while no one else can take it.
BoundSocket bindLoopback(int backlog, int extraFlags = 0);

}  // namespace smoketest
