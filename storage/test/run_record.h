// What one run did, for the metrics file: when it ended, how long it and each completed step
// took, and after a failure which step failed and why, as a name from a small fixed set (never
// the error's text, which may hold anything the store sent).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace smoke {

// The reasons a run fails for. Start-up has two of its own; a step's come from its error.
namespace reason {
inline constexpr std::string_view config = "config";      // credentials missing
inline constexpr std::string_view endpoint = "endpoint";  // the endpoint is malformed
inline constexpr std::string_view connection = "connection";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view deadline = "deadline";  // the run's deadline passed
inline constexpr std::string_view tls = "tls";  // a certificate refused, or a plain-HTTP port
inline constexpr std::string_view auth = "auth";
inline constexpr std::string_view clockSkew = "clock_skew";
inline constexpr std::string_view storeError = "store_error";
inline constexpr std::string_view invalidAnswer = "invalid_answer";
inline constexpr std::string_view readBackMismatch = "read_back_mismatch";
inline constexpr std::string_view stillExists = "still_exists";
// The store does not have what a check asks for: it answered NotImplemented or 501, or dropped
// what it was asked to keep.
inline constexpr std::string_view notImplemented = "not_implemented";
}  // namespace reason

// The reason of a failed step: from the error's kind, and for a store's answer from its S3 code.
std::string_view failureReason(const objectstore::Error& error);

// The two start-up "steps" of the failure series, beside the six of the cycle.
inline constexpr std::string_view kConfigStep = "config";
inline constexpr std::string_view kConnectStep = "connect";

struct StepDuration {
  std::string step;
  std::chrono::nanoseconds took;
};

struct RunFailure {
  std::string step;
  std::string_view reason;  // one of the reason:: names
};

struct RunRecord {
  std::string endpoint;
  std::string site;  // S3SMOKE_SITE when it is a valid name; empty: no site label
  std::chrono::system_clock::time_point ended;
  std::chrono::nanoseconds duration{0};
  std::vector<StepDuration> steps;  // the steps that completed, in order
  std::optional<RunFailure> failure;

  bool succeeded() const { return !failure.has_value(); }
};

// Told of each step's outcome by the runner, once the step's line is written.
class StepListener {
 public:
  virtual ~StepListener() = default;
  virtual void stepSucceeded(std::string_view op, std::chrono::nanoseconds elapsed) = 0;
  virtual void stepFailed(std::string_view op, const objectstore::Error& error) = 0;
};

// Collects one run into a RunRecord and hands it to `finished` when the run ends, whichever way
// it ends. The run's duration counts from the recorder's creation.
class RunRecorder final : public StepListener {
 public:
  using Finished = std::function<void(const RunRecord&)>;
  RunRecorder(std::string endpoint, std::string site, objectstore::MonotonicClock& clock,
              objectstore::WallClock wallClock, Finished finished);

  void stepSucceeded(std::string_view op, std::chrono::nanoseconds elapsed) override;
  void stepFailed(std::string_view op, const objectstore::Error& error) override;
  void startupFailed(std::string_view step, std::string_view why);
  void cycleCompleted();

 private:
  void finish(std::optional<RunFailure> failure);

  objectstore::MonotonicClock& clock_;
  objectstore::WallClock wallClock_;
  Finished finished_;
  objectstore::MonotonicClock::TimePoint started_;
  RunRecord record_;
};

}  // namespace smoke
