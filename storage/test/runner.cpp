/*
 * Runs steps one at a time, turning each outcome into an output line, a call to the optional
 * listener and, on failure, an exit request. timed gets its result through runStep, so a throwing
 * step takes the same failure path as one that returns an error.
 */
#include "storage/test/runner.h"

#include <chrono>
#include <exception>

#include "storage/test/lines.h"
#include "storage/test/testdata.h"

namespace smoke {

std::string metricLine(std::string_view op, std::int64_t latencyMs) {
  return std::string(kServiceMetricTag) + " s3." + std::string(op) +
         ".latency_ms=" + std::to_string(latencyMs) + " ms\n";
}

std::string failureLine(std::string_view op, std::string_view errorText) {
  return errorLine("s3." + std::string(op) + " failed bucket=" + std::string(kBucket), errorText);
}

objectstore::Status runStep(const Step& fn) {
  try {
    return fn();
  } catch (const std::exception& thrown) {
    return objectstore::Error::plain(thrown.what());
  } catch (...) {
    return objectstore::Error::plain("unknown failure");
  }
}

// The output, clock and listener are not owned and must outlive the runner.
Runner::Runner(const Output& output, objectstore::MonotonicClock& clock,
               std::function<void(int)> exitProcess, StepListener* listener)
    : output_(output), clock_(clock), exitProcess_(std::move(exitProcess)), listener_(listener) {}

void Runner::timed(std::string_view op, const Step& fn) {
  auto start = clock_.now();
  objectstore::Status result = runStep(fn);
  if (!result) {
    output_.write(failureLine(op, result.error().text()));
    if (listener_ != nullptr) listener_->stepFailed(op, result.error());
    exitProcess_(1);
    // Reached only if exitProcess_ returns; it keeps a failed step from also printing a metric
    // line.
    return;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - start);
  // Whole milliseconds, rounded down: 1,999,999 ns prints as 1, while the listener gets the full
  // nanoseconds.
  output_.write(metricLine(op, elapsed.count() / 1'000'000));
  if (listener_ != nullptr) listener_->stepSucceeded(op, elapsed);
}

}  // namespace smoke
