// The embedded HTTP server (GNU libmicrohttpd): one thread per connection, within limits on
// connections, the size of a request's head and idle time. Every request goes to one handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/exporter/listen_address.h"
#include "storage/test/objectstore/error.h"

namespace exporter {

struct HttpRequest {
  std::string method;
  std::string path;      // the target before '?', as sent (not decoded)
  std::string rawQuery;  // after '?', as sent; empty without one
  std::function<std::optional<std::string>(std::string_view name)> header;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

struct ServerLimits {
  unsigned connections = 64;             // open at once; more are closed at once
  std::chrono::seconds idleTimeout{10};  // a connection that sends nothing for this long is closed
  std::size_t requestHeadBytes = 8192;   // request line and headers; more gets 414 or 431
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// Requests from their first line until their answer has been sent (or the connection dropped).
class RequestsInFlight {
 public:
  void begin();
  void end();
  // True once none is in flight; false when limit came first.
  bool waitForNone(std::chrono::steady_clock::time_point limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class HttpServer {
 public:
  static objectstore::Result<std::unique_ptr<HttpServer>> start(const ListenAddress& address,
                                                                const ServerLimits& limits,
                                                                Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listening socket: new connections are refused, open ones go on.
  void stopAccepting();
  // Returns once every request begun has had its answer sent, or at limit.
  bool waitForRequests(std::chrono::steady_clock::time_point limit) {
    return inFlight_.waitForNone(limit);
  }

 private:
  HttpServer() = default;
  struct Daemon;
  RequestsInFlight inFlight_;  // declared before the daemon, which it outlives
  std::unique_ptr<Daemon> daemon_;
  Handler handler_;
  std::uint16_t port_ = 0;
};

// Line breaks and other control bytes replaced, so that a text is one line.
std::string oneLine(std::string_view text);

}  // namespace exporter
