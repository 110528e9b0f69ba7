// TCP keep-alive on the transport's connections, read from the client's own socket: the test runs
// in the same process as the transport, so it finds the connection among its open descriptors
// after an exchange has left it in the pool.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "storage/test/objectstore/transport.h"
#include "tests/support/fake_store.h"

namespace objectstore {
namespace {

using fakestore::FakeStore;
using fakestore::respond;
using std::chrono::milliseconds;

// The descriptors of this process whose TCP peer is 127.0.0.1:port: the client ends of the
// connections to a store listening there.
std::vector<int> connectionsTo(std::uint16_t port) {
  std::vector<int> found;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return found;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
        ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) {
      found.push_back(fd);
    }
  }
  closedir(directory);
  return found;
}

int option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

TEST(KeepAlive, TheConnectionProbesAfterTheIntervalAndBetweenProbes) {
  const struct {
    const char* name;
    std::optional<milliseconds> interval;  // none: the default
    int seconds;
  } cases[] = {
      {"default", std::nullopt, 30},
      {"seven seconds", milliseconds(7000), 7},
      {"fractions cut", milliseconds(2900), 2},
      {"under a second", milliseconds(300), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    store.enqueue(respond(200, "OK"));
    TransportLimits limits;
    limits.connectTimeout = milliseconds(2000);
    limits.headerTimeout = milliseconds(2000);
    if (c.interval) limits.keepAliveInterval = *c.interval;
    auto transport = makeCurlTransport(limits, [](std::string_view) { return std::nullopt; });
    Request request;
    request.method = "GET";
    request.url = "http://" + store.endpoint() + "/crud-test/";
    request.headers.add("Host", store.endpoint());
    auto answer = transport->send(request);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    discardBody(*answer);

    std::vector<int> sockets = connectionsTo(store.port());
    ASSERT_EQ(sockets.size(), 1u) << "the kept-alive connection";
    EXPECT_EQ(option(sockets[0], SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(sockets[0], IPPROTO_TCP, TCP_KEEPIDLE), c.seconds);
    EXPECT_EQ(option(sockets[0], IPPROTO_TCP, TCP_KEEPINTVL), c.seconds);
  }
}

}  // namespace
}  // namespace objectstore
