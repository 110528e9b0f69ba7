// Raw loopback sockets for the tests that play a peer the fake store cannot: the address
// 127.0.0.1:PORT, a socket bound there at a port the kernel picks, a thread that accepts on one,
// and a relay of one connection to another port.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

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

// A thread that accepts connections on a loopback port and hands each to onClient, which closes
// it; stopping tells onClient to give up. Stops and joins when destroyed.
class LoopbackAcceptor {
 public:
  using OnClient = std::function<void(int client, const std::atomic<bool>& stopping)>;
  explicit LoopbackAcceptor(OnClient onClient);
  // Accepts on listening (a bound, listening socket it then owns) instead of a port of its own.
  LoopbackAcceptor(BoundSocket listening, OnClient onClient);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void accept();

  OnClient onClient_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// What a relay passes on from the far end: the filter may change each chunk as it came before it
// is passed on, and returns false to end the relay once it is.
using RelayFilter = std::function<bool(std::string& fromFar)>;

// Connects to 127.0.0.1:target and passes bytes both ways between client and it, through filter
// from the far end, until either closes, filter ends it, or stopping is set. Closes neither.
void relayTo(int client, std::uint16_t target, const std::atomic<bool>& stopping,
             const RelayFilter& filter = {});

// Closes fd with a reset (RST) in place of an orderly close.
void resetAndClose(int fd);

}  // namespace smoketest
