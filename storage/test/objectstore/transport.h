// The HTTP client beneath the object-store client: one method, send a request and get the
// answer's status line and headers (the body then streams), or the failed exchange's error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"

namespace objectstore {

class Transport {
 public:
  virtual ~Transport() = default;
  // A failed exchange (no answer) is an Error whose text is exchangeFailureText(...). The
  // Response's body must be read or dropped before the next send.
  virtual Result<Response> send(const Request& request) = 0;
};

struct TransportLimits {
  std::chrono::milliseconds connectTimeout{30'000};  // name resolution and TCP connect
  std::chrono::milliseconds keepAliveInterval{30'000};
  std::chrono::milliseconds headerTimeout{60'000};  // end of request → status line and headers
  std::chrono::milliseconds idleTimeout{60'000};    // idle connection kept in the pool
  long maxIdleConnections = 256;
  long maxIdlePerHost = 16;
};

// Reads an environment variable; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup processEnvironment();

// The libcurl transport: one connection cache and one in-memory cookie store for the run.
std::unique_ptr<Transport> makeCurlTransport(TransportLimits limits, EnvironmentLookup environment);

}  // namespace objectstore
