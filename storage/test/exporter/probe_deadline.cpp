/*
 * Applies the probe's deadline where requests leave the client, and derives transport limits that
 * fit the time the probe has.
 */
#include "storage/test/exporter/probe_deadline.h"

#include <algorithm>

namespace exporter {

objectstore::Result<objectstore::Response> DeadlineTransport::send(
    const objectstore::Request& request) {
  if (clock_.now() >= deadline_) {
    return objectstore::Error::plain("the probe's deadline has passed",
                                     objectstore::ErrorKind::timeout);
  }
  // Counted before the inner send, so an attempt that fails counts too, while one refused above
  // does not.
  ++sent_;
  return inner_->send(request);
}

objectstore::TransportLimits limitsWithin(std::chrono::nanoseconds budget) {
  const auto cap = [&](std::chrono::milliseconds limit) {
    // At least 1 ms: libcurl reads 0 as "no limit".
    const auto within = std::chrono::ceil<std::chrono::milliseconds>(budget);
    // Rounded up, then held to the minimum: a budget of 2.3 ms gives at most 3 ms, and one already
    // negative gives 1 ms.
    return std::max(std::chrono::milliseconds(1), std::min(limit, within));
  };
  objectstore::TransportLimits limits;
  limits.connectTimeout = cap(limits.connectTimeout);
  limits.headerTimeout = cap(limits.headerTimeout);
  limits.tlsHandshakeTimeout = cap(limits.tlsHandshakeTimeout);
  return limits;
}

}  // namespace exporter
