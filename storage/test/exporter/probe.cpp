#include "storage/test/exporter/probe.h"

#include <optional>
#include <utility>
#include <vector>

#include "storage/test/cycle.h"
#include "storage/test/exporter/probe_deadline.h"
#include "storage/test/objectstore/client_options.h"
#include "storage/test/runner.h"
#include "storage/test/testdata.h"

namespace exporter {

namespace {

// A failure for want of time: a time-out or a lost connection once the deadline has passed.
bool cutByDeadline(std::string_view reason, objectstore::MonotonicClock& clock,
                   objectstore::MonotonicClock::TimePoint deadline) {
  return (reason == smoke::reason::timeout || reason == smoke::reason::connection) &&
         clock.now() >= deadline;
}

}  // namespace

std::string probeKey(std::string_view site, std::chrono::system_clock::time_point now,
                     std::uint64_t sequence) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::string(smoke::kObjectPrefix) + std::string(site) + "/" + std::to_string(seconds) +
         "-" + std::to_string(sequence) + ".txt";
}

ProbeResult runProbe(const ProbeRequest& request, ProbeSeams& seams) {
  ProbeResult result;
  smoke::RunRecorder recorder(request.target.endpoint, request.target.site, seams.clock,
                              seams.wallClock,
                              [&](const smoke::RunRecord& record) { result.record = record; });
  const auto budget = request.deadline - seams.clock.now();

  std::optional<objectstore::TrustAnchors> anchors;
  if (request.target.tls) anchors = objectstore::TrustAnchors{request.target.caFile, ""};
  // The client's run deadline ends every wait and the retry loop at the probe's deadline.
  const objectstore::RunDeadline runDeadline{request.deadline,
                                             std::chrono::ceil<std::chrono::seconds>(budget)};
  objectstore::TransportLimits limits = limitsWithin(budget);
  limits.deadline = runDeadline;
  auto transport = std::make_unique<DeadlineTransport>(
      objectstore::makeCurlTransport(limits, seams.environment, std::move(anchors)), seams.clock,
      request.deadline);
  const DeadlineTransport& counter = *transport;
  DeadlineClock clock(seams.clock, request.deadline);

  objectstore::ClientOptions options;
  options.tls = request.target.tls;
  options.environment = seams.environment;
  options.transport = std::move(transport);
  options.clock = &clock;
  options.deadline = runDeadline;
  options.random = seams.random;
  options.wallClock = seams.wallClock;
  auto created =
      objectstore::Client::create(request.target.endpoint, request.credentials, std::move(options));
  if (!created) {
    recorder.startupFailed(smoke::kConnectStep, smoke::reason::endpoint);
    return result;
  }
  objectstore::Client& store = **created;

  smoke::TextGenerator generator = smoke::TextGenerator::unpredictable();
  smoke::TestData data = smoke::makeTestData(seams.wallClock(), generator);
  data.key = request.key;

  const std::vector<smoke::CycleStep> steps = smoke::cycleSteps(
      {store, data, request.target.checks, generator.seed(), [](const objectstore::ListEntry&) {}});
  for (const smoke::CycleStep& step : steps) {
    const int sentBefore = counter.sent();
    const PhaseDurations phasesBefore = counter.phases();
    const auto start = seams.clock.now();
    const objectstore::Status status = smoke::runStep(step.run);
    const auto elapsed = seams.clock.now() - start;
    result.attempts.push_back(
        {std::string(step.name), counter.sent() - sentBefore, counter.phases() - phasesBefore});
    if (!status) {
      recorder.stepFailed(step.name, status.error());
      if (cutByDeadline(result.record.failure->reason, seams.clock, request.deadline)) {
        result.record.failure->reason = smoke::reason::deadline;
      }
      return result;
    }
    recorder.stepSucceeded(step.name,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  }
  recorder.cycleCompleted();
  return result;
}

}  // namespace exporter
