#include "storage/test/exporter/probe.h"

#include <optional>
#include <utility>
#include <vector>

#include "storage/test/check_leftovers.h"
#include "storage/test/cycle.h"
#include "storage/test/deadline_cleanup.h"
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

// A client of the target held to a deadline: no request goes out after it and every wait ends by
// then. The clock is declared first so that it outlives the client, which pauses on it.
struct HeldClient {
  std::unique_ptr<DeadlineClock> clock;
  std::unique_ptr<objectstore::Client> client;
  const DeadlineTransport* transport = nullptr;  // what the client sent, and its phases
};

std::optional<HeldClient> clientUntil(const TargetConfig& target,
                                      const objectstore::Credentials& credentials,
                                      objectstore::MonotonicClock::TimePoint deadline,
                                      const ProbeSeams& seams) {
  const auto budget = deadline - seams.clock.now();
  std::optional<objectstore::TrustAnchors> anchors;
  if (target.tls) anchors = objectstore::TrustAnchors{target.caFile, ""};
  // The client's run deadline ends every wait and the retry loop at the deadline.
  const objectstore::RunDeadline runDeadline{deadline,
                                             std::chrono::ceil<std::chrono::seconds>(budget)};
  objectstore::TransportLimits limits = limitsWithin(budget);
  limits.deadline = runDeadline;
  auto inner = seams.transport
                   ? seams.transport(limits, std::move(anchors))
                   : objectstore::makeCurlTransport(limits, seams.environment, std::move(anchors));
  auto transport = std::make_unique<DeadlineTransport>(std::move(inner), seams.clock, deadline);
  HeldClient held;
  held.transport = transport.get();
  held.clock = std::make_unique<DeadlineClock>(seams.clock, deadline);

  objectstore::ClientOptions options;
  options.tls = target.tls;
  options.environment = seams.environment;
  options.transport = std::move(transport);
  options.clock = held.clock.get();
  options.deadline = runDeadline;
  options.random = seams.random;
  options.wallClock = seams.wallClock;
  auto created = objectstore::Client::create(target.endpoint, credentials, std::move(options));
  if (!created) return std::nullopt;
  held.client = std::move(created).value();
  return held;
}

// Hands the probe's object and the cut check's leftovers to the target's removal, which removes
// them with a client of its own within the one-shot run's budget for the same work.
void removeAfterTheProbe(const ProbeRequest& request, const ProbeSeams& seams,
                         smoke::CheckLeftovers leftovers) {
  if (request.removal == nullptr) return;
  request.removal->start([target = request.target, credentials = request.credentials,
                          key = request.key, leftovers = std::move(leftovers), seams] {
    const std::optional<HeldClient> cleaner =
        clientUntil(target, credentials, seams.clock.now() + smoke::kCleanupBudget, seams);
    if (cleaner) smoke::removeLeftovers(*cleaner->client, key, leftovers);
  });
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
  std::optional<HeldClient> held =
      clientUntil(request.target, request.credentials, request.deadline, seams);
  if (!held) {
    recorder.startupFailed(smoke::kConnectStep, smoke::reason::endpoint);
    return result;
  }
  objectstore::Client& store = *held->client;
  const DeadlineTransport& counter = *held->transport;

  smoke::TextGenerator generator = smoke::TextGenerator::unpredictable();
  smoke::TestData data = smoke::makeTestData(seams.wallClock(), generator);
  data.key = request.key;

  // What the check that is running may leave in the store.
  smoke::CheckLeftovers leftovers;
  // Past "ensure_bucket", the first step, the store may hold the object: "put" comes next.
  bool objectMayExist = false;
  const std::vector<smoke::CycleStep> steps =
      smoke::cycleSteps({store, data, request.target.checks, generator.seed(),
                         [](const objectstore::ListEntry&) {}, &leftovers});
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
      if (result.record.failure->reason == smoke::reason::deadline && objectMayExist) {
        removeAfterTheProbe(request, seams, std::move(leftovers));
      }
      return result;
    }
    recorder.stepSucceeded(step.name,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    leftovers.clear();  // a check that passed has removed its own
    objectMayExist = true;
  }
  recorder.cycleCompleted();
  return result;
}

}  // namespace exporter
