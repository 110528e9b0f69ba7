#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace smoketest {

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

BoundSocket bindLoopback(int backlog, int extraFlags) {
  BoundSocket bound;
  bound.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
  if (bound.fd < 0) return bound;
  sockaddr_in address = loopbackAddress();
  socklen_t size = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (bind(bound.fd, generic, size) != 0 || (backlog >= 0 && listen(bound.fd, backlog) != 0) ||
      getsockname(bound.fd, generic, &size) != 0) {
    int error = errno;
    close(bound.fd);
    errno = error;
    return {};
  }
  bound.port = ntohs(address.sin_port);
  return bound;
}

}  // namespace smoketest
