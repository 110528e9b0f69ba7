// One probe: a whole cycle against one target, in-process, with its own client and connection,
// held to a deadline, collected into a result record instead of printed lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/exporter/config.h"
#include "storage/test/exporter/transfer_phases.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/transport.h"
#include "storage/test/run_record.h"

namespace exporter {

struct StepRequests {
  std::string step;
  int requests = 0;         // every attempt of every request the step sent
  PhaseDurations phases{};  // the phases of those requests, added up
};

struct ProbeResult {
  smoke::RunRecord record;             // durations of the completed steps, the failure and reason
  std::vector<StepRequests> attempts;  // each step that ran, the failed one too
};

// What a probe uses of the outside world. The transport factory makes the libcurl transport in
// production; the clock and random source pace retries (the client's own when null).
struct ProbeSeams {
  objectstore::MonotonicClock& clock;
  objectstore::WallClock wallClock;
  objectstore::EnvironmentLookup environment;  // proxies
  objectstore::RandomSource* random = nullptr;
};

struct ProbeRequest {
  const TargetConfig& target;
  objectstore::Credentials credentials;
  std::string key;  // the object's key, distinct for every probe
  objectstore::MonotonicClock::TimePoint deadline;
};

// "demo/<site>/<unix seconds>-<sequence>.txt": the site keeps the keys of several exporters
// apart, the sequence those of one target's probes within a second.
std::string probeKey(std::string_view site, std::chrono::system_clock::time_point now,
                     std::uint64_t sequence);

ProbeResult runProbe(const ProbeRequest& request, ProbeSeams& seams);

}  // namespace exporter
