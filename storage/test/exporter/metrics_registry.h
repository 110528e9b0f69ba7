// The exporter's own series for /metrics: probes by target and result, probe and step durations
// as histograms per target, and the configuration's reloads. Safe to use from every thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/exporter/probe.h"
#include "storage/test/exporter/text_writer.h"

namespace exporter {

// Bounds in seconds, from a fast store's few milliseconds to the longest probe.
inline constexpr std::array<double, 12> kDurationBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1,    2.5,   5,    10,  30};

class Histogram {
 public:
  void observe(double seconds);
  // The _bucket, _sum and _count samples, each with labels before le.
  void write(TextWriter& writer, std::string_view name, const TextWriter::Labels& labels) const;

 private:
  std::array<std::uint64_t, kDurationBuckets.size()>
      counts_{};  // each bucket alone, not cumulative
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

class ExporterMetrics {
 public:
  // loaded: when the configuration read at start-up was read.
  explicit ExporterMetrics(std::chrono::system_clock::time_point loaded);
  void probed(std::string_view target, const ProbeResult& result);
  // A reload's outcome; time is when it happened.
  void reloaded(bool succeeded, std::chrono::system_clock::time_point time);
  std::string text() const;

 private:
  struct TargetSeries {
    std::uint64_t successes = 0;
    std::uint64_t failures = 0;
    Histogram probeDuration;
    std::map<std::string, Histogram, std::less<>> stepDuration;
  };
  mutable std::mutex mutex_;
  std::map<std::string, TargetSeries, std::less<>> targets_;
  std::uint64_t reloadSuccesses_ = 0;
  std::uint64_t reloadFailures_ = 0;
  bool lastReloadSucceeded_ = true;  // the configuration read at start-up counts as a success
  double lastSuccessfulReload_;
};

}  // namespace exporter
