// The client's options: HTTPS, and the seams (what it uses of the outside world) for tests and
// benchmarks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {

// Each left empty takes the real one.
struct ClientOptions {
  // HTTPS instead of plain HTTP; the trust anchors then come from the environment.
  bool tls = false;
  // When every operation must be over, on the clock below: the retry loop and the real transport
  // end their waits by then. None: each attempt has its full limits.
  std::optional<RunDeadline> deadline;
  EnvironmentLookup environment;         // the process's: proxies and trust anchors
  std::unique_ptr<Transport> transport;  // libcurl with the default limits
  MonotonicClock* clock = nullptr;       // the steady clock: paces retries
  RandomSource* random = nullptr;        // the client's own generator, seeded at creation
  WallClock wallClock;                   // signs requests
};

}  // namespace objectstore
