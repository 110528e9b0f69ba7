// The HTTP client beneath the object-store client: one method, send a request and get the
// answer's status line and headers (the body then streams), or the failed exchange's error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/trust_anchors.h"

namespace objectstore {

// What libcurl measured of one transfer: the moment each stage ended, counted from the transfer's
// start; a stage the transfer never reached, or skipped on a reused connection, reads 0.
struct TransferTimes {
  std::chrono::microseconds nameLookup{};
  std::chrono::microseconds connect{};
  std::chrono::microseconds tlsHandshake{};   // 0 without TLS
  std::chrono::microseconds preTransfer{};    // the request about to be sent
  std::chrono::microseconds startTransfer{};  // the answer's first byte
  std::chrono::microseconds total{};
};

// Called once a transfer has ended, with the transport's lock held: it must not call the
// transport.
using TransferObserver = std::function<void(const TransferTimes&)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // A failed exchange (no answer) is the Error exchangeFailure(...) of exchange_text.h makes.
  // Returns once the status line and headers have arrived; the body then streams. The Response's
  // body must be read or dropped before the next send: a body read to its end leaves the connection
  // for reuse, one dropped before its end closes it, and one still open at the next send is closed
  // by it.
  virtual Result<Response> send(const Request& request) = 0;
  // From now on, hands observer the times of every transfer once it has ended: failed, or its
  // body read to the end or closed. A transport that measures nothing never calls it.
  virtual void observeTransfers(TransferObserver observer) { (void)observer; }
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
