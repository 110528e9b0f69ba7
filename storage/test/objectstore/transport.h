// The HTTP client beneath the object-store client: one method, send a request and get the
// answer's status line and headers (the body then streams), or the failed exchange's error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/trust_anchors.h"

namespace objectstore {

class Transport {
 public:
  virtual ~Transport() = default;
  // A failed exchange (no answer) is the Error exchangeFailure(...) of exchange_text.h makes.
  // Returns once the status line and headers have arrived; the body then streams. The Response's
  // body must be read or dropped before the next send: a body read to its end leaves the connection
  // for reuse, one dropped before its end closes it, and one still open at the next send is closed
  // by it.
  virtual Result<Response> send(const Request& request) = 0;
};

struct TransportLimits {
  std::chrono::milliseconds connectTimeout{30'000};  // name resolution and TCP connect
  std::chrono::milliseconds keepAliveInterval{30'000};
  std::chrono::milliseconds headerTimeout{60'000};  // end of request → status line and headers
  std::chrono::milliseconds idleTimeout{60'000};    // idle connection kept in the pool
  std::chrono::milliseconds tlsHandshakeTimeout{10'000};  // TCP connected → TLS handshake done
  long maxIdleConnections = 256;
  // The run's deadline on the steady clock: every wait above ends by then, and the exchange or
  // body read in progress fails with deadlinePassed(...), its text without the request's URL.
  std::optional<RunDeadline> deadline;
};

// The libcurl transport: one connection cache and one in-memory cookie store for the run. Without
// trust anchors it sends plain-HTTP requests only; with them, HTTPS requests only, each server
// certificate verified against those anchors (chain, dates, host name or address; TLS 1.2 or
// newer).
std::unique_ptr<Transport> makeCurlTransport(TransportLimits limits, EnvironmentLookup environment,
                                             std::optional<TrustAnchors> tls = std::nullopt);

}  // namespace objectstore
