// One probe: a whole cycle against one target, in-process, with its own client and connection,
// held to a deadline, collected into a result record instead of printed lines. A probe that its
// deadline cut hands what it may have left in the store to a removal of its own, which runs
// after the probe has returned, with a client and a budget of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/exporter/config.h"
#include "storage/test/exporter/leftover_removal.h"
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

using TransportFactory = std::function<std::unique_ptr<objectstore::Transport>(
    objectstore::TransportLimits, std::optional<objectstore::TrustAnchors>)>;

// What a probe, and the removal after it, use of the outside world. The transport factory makes
// each client's transport (libcurl's when null); the clock and random source pace retries (the
// client's own when null). They must outlive the removal.
struct ProbeSeams {
  objectstore::MonotonicClock& clock;
  objectstore::WallClock wallClock;
  objectstore::EnvironmentLookup environment;  // proxies
  objectstore::RandomSource* random = nullptr;
  TransportFactory transport;
};

struct ProbeRequest {
  const TargetConfig& target;
  objectstore::Credentials credentials;
  std::string key;  // the object's key, distinct for every probe
  objectstore::MonotonicClock::TimePoint deadline;
  // The target's removals, one at a time; null: a cut probe's leftovers stay in the store.
  LeftoverRemoval* removal = nullptr;
};

// "demo/<site>/<unix seconds>-<sequence>.txt": the site keeps the keys of several exporters
// apart, the sequence those of one target's probes within a second.
std::string probeKey(std::string_view site, std::chrono::system_clock::time_point now,
                     std::uint64_t sequence);

ProbeResult runProbe(const ProbeRequest& request, ProbeSeams& seams);

}  // namespace exporter
