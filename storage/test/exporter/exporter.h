// The exporter: answers /probe, /metrics and /, holds the configuration in use (replaced whole by
// a reload), and keeps probes within their limits: one at a time per target, a fixed number at
// once in all, each within its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/test/exporter/config_file.h"
#include "storage/test/exporter/http_server.h"
#include "storage/test/exporter/leftover_removal.h"
#include "storage/test/exporter/metrics_registry.h"
#include "storage/test/exporter/probe.h"
#include "storage/test/objectstore/seams.h"

namespace exporter {

struct ExporterOptions {
  int maxConcurrentProbes = 16;  // beyond: 503 at once
  std::chrono::nanoseconds timeoutOffset = std::chrono::milliseconds(500);
};

// What the exporter uses of the outside world; the probe's seams among them.
struct ExporterSeams {
  objectstore::MonotonicClock& clock;
  objectstore::WallClock wallClock;
  objectstore::EnvironmentLookup environment;
  std::function<void(std::string_view line)> log;  // one line, without its line feed
  std::function<std::string()> processText;        // the process_* series
  TransportFactory transport;                      // each client's transport: libcurl's when null
};

class Exporter {
 public:
  Exporter(std::shared_ptr<const LoadedConfig> config, ExporterOptions options,
           ExporterSeams seams);

  HttpResponse handle(const HttpRequest& request);

  // Takes a newly loaded configuration, or keeps the one in use when loading failed; either way
  // says so in one log line and in the reload series.
  void reload(const objectstore::Result<std::shared_ptr<const LoadedConfig>>& loaded);

 private:
  struct TargetState {
    std::timed_mutex busy;  // held for the whole of a probe: probes of a target never overlap
    std::uint64_t sequence = 0;
    std::mutex lastMutex;
    std::optional<ProbeResult> last;
    // What a probe that its deadline cut left, removed after its answer; destroying the exporter
    // waits for the removal running.
    LeftoverRemoval removal;
  };

  HttpResponse probe(const HttpRequest& request);
  HttpResponse metrics();
  HttpResponse statusPage();
  std::shared_ptr<const LoadedConfig> config() const;
  std::shared_ptr<TargetState> stateOf(std::string_view target);
  void logProbe(std::string_view target, const ProbeResult& result);

  ExporterOptions options_;
  ExporterSeams seams_;
  ExporterMetrics metrics_;

  mutable std::mutex configMutex_;
  std::shared_ptr<const LoadedConfig> config_;
  std::map<std::string, std::shared_ptr<TargetState>, std::less<>> states_;

  std::mutex runningMutex_;
  int running_ = 0;
};

}  // namespace exporter
