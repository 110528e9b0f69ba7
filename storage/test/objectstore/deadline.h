// The run's deadline: the moment on the monotonic clock by which a whole run must end. Every wait
// of the client ends by then (connecting, the TLS handshake, the answer, a body, the retry
// pauses), and whatever is in progress fails with the deadline's own error. It is a value handed
// to each client, so that runs with deadlines of their own can share a process.
#pragma once

#include <chrono>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace objectstore {

struct RunDeadline {
  MonotonicClock::TimePoint at;
  std::chrono::seconds length;  // as it was set, for the error's text

  bool passed(MonotonicClock::TimePoint now) const { return now >= at; }
};

// "the run's deadline of 30s passed", of the kind ErrorKind::deadline.
Error deadlinePassed(const RunDeadline& deadline);

}  // namespace objectstore
