// The exporter served by the real HTTP library on a loopback port, and a client for it: what the
// exporter's HTTP tests share.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/exporter/exporter.h"
#include "storage/test/exporter/http_server.h"
#include "storage/test/exporter/process_metrics.h"
#include "tests/support/loopback_socket.h"

namespace exportertest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One connection to the exporter, written to and read from with bounded waits.
class Connection {
 public:
  // A failed connect is kept for connected() to report, so a test can expect a refusal.
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = smoketest::loopbackAddress(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A single send may take part of the bytes, so the loop drops what was taken and goes on.
  // MSG_NOSIGNAL turns a write to a closed peer into a false result; without it SIGPIPE could end
  // the test process.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the peer closes, or until limit.
  std::string readToEnd(std::chrono::milliseconds limit = 10s) {
    std::string text;
    // One deadline covers the whole read, so a peer that trickles bytes cannot stretch the limit.
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd ready{fd_, POLLIN, 0};
      // The count is checked before poll because a negative timeout would make poll wait without
      // end.
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // An orderly close (0) and an error such as a reset (-1) both count as closed by the peer.
      // Running out of time leaves closedByPeer false, which is how a caller tells the two endings
      // apart.
      if (n <= 0) {
        closedByPeer = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  bool connected() const { return connected_; }
  bool closedByPeer = false;

 private:
  int fd_;
  bool connected_ = false;
};

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// Status stays 0 when the text does not start with an HTTP/1.1 status line. The prefix is nine
// characters long, so the code is the three from index 9. Without a blank line the whole text
// becomes the head and the body stays empty.
inline Answer parse(const std::string& raw) {
  Answer answer;
  if (raw.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(raw.substr(9, 3));
  const std::size_t blank = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, blank);
  if (blank != std::string::npos) answer.body = raw.substr(blank + 4);
  return answer;
}

// Connection: close matters because readToEnd returns at the peer's close or after its ten
// seconds. Extra headers must each end in CRLF, since the last CRLF added here is the blank line
// that ends the head.
inline Answer get(std::uint16_t port, const std::string& target, const std::string& headers = "") {
  Connection connection(port);
  connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  headers + "\r\n");
  return parse(connection.readToEnd());
}

inline exporter::TargetConfig targetAt(const std::string& name, const std::string& endpoint) {
  exporter::TargetConfig target;
  target.name = name;
  target.endpoint = endpoint;
  target.site = "site-" + name;
  target.accessKey.environment = "A";
  target.secretKey.environment = "S";
  return target;
}

inline std::shared_ptr<const exporter::LoadedConfig> configOf(
    std::vector<exporter::TargetConfig> targets) {
  auto loaded = std::make_shared<exporter::LoadedConfig>();
  for (const exporter::TargetConfig& target : targets) {
    // Credentials are filled in before the targets are moved away below; afterwards the vector
    // could no longer be relied on for the names.
    loaded->credentials[target.name] = {"AKIDEXAMPLE", "secret"};
  }
  loaded->config.targets = std::move(targets);
  return loaded;
}

// The exporter on a loopback port the kernel picks, its log lines kept.
struct Served {
  // Members are destroyed in reverse order, so the server goes first, then the app its handler
  // calls, then the log and mutex the app's log function uses. Keep that order when adding
  // members. The lambdas capture this, so the object has to stay where it was built.
  objectstore::SteadyClock clock;
  std::mutex logMutex;
  std::vector<std::string> log;
  std::unique_ptr<exporter::Exporter> app;
  std::unique_ptr<exporter::HttpServer> server;

  Served(std::shared_ptr<const exporter::LoadedConfig> config,
         exporter::ExporterOptions options = {}, exporter::ServerLimits limits = {}) {
    app = std::make_unique<exporter::Exporter>(
        std::move(config), options,
        exporter::ExporterSeams{
            clock,
            [] { return std::chrono::system_clock::now(); },
            [](std::string_view) { return std::nullopt; },
            [this](std::string_view line) {
              // The lock pairs with the one in lines(), which returns a copy so that a test can
              // look through it without holding the mutex.
              std::lock_guard lock(logMutex);
              log.emplace_back(line);
            },
            [] { return exporter::processText(exporter::readProcessFigures()); },
        });
    auto address = exporter::parseListenAddress("127.0.0.1:0");
    // Started after the app exists, because the handler uses the app as soon as a request comes
    // in. Port 0 lets the kernel choose, and port() tells the result.
    auto started = exporter::HttpServer::start(
        address.value(), limits,
        [this](const exporter::HttpRequest& request) { return app->handle(request); });
    server = std::move(started).value();
  }
  std::uint16_t port() const { return server->port(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(logMutex);
    return log;
  }
};

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace exportertest
