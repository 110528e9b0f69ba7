// The client's options: its settings, and the seams (what it uses of the outside world) for tests
// and benchmarks.
#pragma once

#include <memory>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {

// Each left empty takes the real one.
// The settings (client.h) too; the deadline is on the clock below.
struct ClientOptions : ClientSettings {
  EnvironmentLookup environment;         // the process's: proxies and trust anchors
  std::unique_ptr<Transport> transport;  // libcurl with the default limits
  MonotonicClock* clock = nullptr;       // the steady clock: paces retries
  RandomSource* random = nullptr;        // the client's own generator, seeded at creation
  WallClock wallClock;                   // signs requests
};

}  // namespace objectstore
