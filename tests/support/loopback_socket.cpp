/*
 * Opens IPv4 loopback TCP sockets, accepts clients on one, and relays bytes between two
 * connections. bindLoopback makes the listening socket; LoopbackAcceptor owns it and runs a thread
 * that hands each accepted client to a callback. The callback gets the acceptor's stop flag and
 * can pass it on to relayTo, whose loop also polls in 50 ms steps.
 */
#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <poll.h>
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
  // getsockname runs last and overwrites address, so the port read below is the one the kernel
  // picked.
  if (bind(bound.fd, generic, size) != 0 || (backlog >= 0 && listen(bound.fd, backlog) != 0) ||
      getsockname(bound.fd, generic, &size) != 0) {
    // close may change errno, so the cause of the failure is kept across it.
    int error = errno;
    close(bound.fd);
    errno = error;
    return {};
  }
  bound.port = ntohs(address.sin_port);
  return bound;
}

LoopbackAcceptor::LoopbackAcceptor(OnClient onClient)
    : LoopbackAcceptor(bindLoopback(16), std::move(onClient)) {}

LoopbackAcceptor::LoopbackAcceptor(BoundSocket listening, OnClient onClient)
    : onClient_(std::move(onClient)), fd_(listening.fd), port_(listening.port) {
  if (fd_ >= 0) thread_ = std::thread([this] { accept(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  // The thread polls fd_, so it must be joined before the descriptor is closed.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void LoopbackAcceptor::accept() {
  while (!stopping_) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) != 1) continue;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) onClient_(client, stopping_);
  }
}

void relayTo(int client, std::uint16_t target, const std::atomic<bool>& stopping,
             const RelayFilter& filter) {
  int far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(target);
  bool open = connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  char buffer[16384];
  while (open && !stopping) {
    pollfd ends[2] = {{client, POLLIN, 0}, {far, POLLIN, 0}};
    if (poll(ends, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (ends[i].revents == 0) continue;
      ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      std::string chunk(buffer, static_cast<std::size_t>(n));
      // Only bytes from the far end are filtered; the chunk is still sent when the filter says
      // stop.
      const bool goOn = i == 0 || !filter || filter(chunk);
      int to = ends[1 - i].fd;
      // A short send ends the relay, as a failure does; MSG_NOSIGNAL gives an error in place of
      // SIGPIPE.
      open = send(to, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(chunk.size()) &&
             goOn;
    }
  }
  close(far);
}

void resetAndClose(int fd) {
  // Lingering with a zero timeout makes close drop unsent data and send the reset.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

}  // namespace smoketest
